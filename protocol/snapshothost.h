// A host for protocol routines that run away from the main window: the
// selection is a copy taken before the routine starts, and every change the
// routine makes to the window (icons, rate list) goes through a hook that
// the owner supplies, e.g. a blocking hand-over to the user-interface
// thread. Used by one thread at a time.
#ifndef ORVANE_PROTOCOL_SNAPSHOTHOST_H
#define ORVANE_PROTOCOL_SNAPSHOTHOST_H

#include "protocol/targethost.h"

#include <atomic>
#include <functional>
#include <string>

namespace protocol {

struct HostSelection {
    int typeCode = 0;
    std::string familyText;
    std::string oscillatorText;
    std::string rateText;
};

class SnapshotHost : public ITargetHost {
public:
    explicit SnapshotHost(HostSelection selection = HostSelection());

    // Hooks; an empty hook does nothing.
    std::function<void()> onLinkGood;
    std::function<void()> onLinkFailed;
    std::function<void(int)> onRateIndex;
    std::function<void()> onProcessMessages;

    int DeviceTypeCode() const override;
    std::string FamilyText() const override;
    std::string OscillatorText() const override;
    // Follows SetRateIndex, as the rate list would.
    std::string RateText() const override;
    void SetRateIndex(int index) override;
    void ShowLinkGood() override;
    void ShowLinkFailed() override;
    bool AbortRequested() const override;
    void SetAbortRequested(bool on) override;
    void ProcessMessages() override;

    HostSelection& selection() { return selection_; }

private:
    HostSelection selection_;
    std::atomic<bool> abort_{false};
};

} // namespace protocol

#endif
