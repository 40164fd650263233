// ITargetHost: what the protocol routines need from the main window. The
// main window implements it on the user-interface thread; a worker thread
// implements it with a snapshot of the selection taken before it starts and
// hands the icon and rate-list changes over to the user-interface thread.
// Tests implement it with plain values.
#ifndef ORVANE_PROTOCOL_TARGETHOST_H
#define ORVANE_PROTOCOL_TARGETHOST_H

#include <string>

namespace protocol {

class ITargetHost {
public:
    virtual ~ITargetHost() = default;

    // Selection. Read only; on a worker these come from the snapshot.
    virtual int DeviceTypeCode() const = 0;
    virtual std::string FamilyText() const = 0;     // ComboBox_sort text
    virtual std::string OscillatorText() const = 0; // ComboBox_osc text

    // Baud-rate list (ComboBox_rate). SetRateIndex must not raise the list's
    // change handler.
    virtual std::string RateText() const = 0;
    virtual void SetRateIndex(int index) = 0;

    // Link icons: ShowLinkGood = Image_red hidden, Image_green shown;
    // ShowLinkFailed the opposite.
    virtual void ShowLinkGood() = 0;
    virtual void ShowLinkFailed() = 0;

    // The cancel flag that the dialogs' exit buttons set.
    virtual bool AbortRequested() const = 0;
    virtual void SetAbortRequested(bool on) = 0;
    // Lets pending window messages run (processEvents on the UI thread).
    virtual void ProcessMessages() = 0;
};

} // namespace protocol

#endif
