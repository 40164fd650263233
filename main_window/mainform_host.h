// The main window as the protocol routines' host on the user-interface
// thread: the selection comes from the lists, icon and rate changes go to
// the window at once.
#ifndef ORVANE_MAIN_WINDOW_MAINFORM_HOST_H
#define ORVANE_MAIN_WINDOW_MAINFORM_HOST_H

#include "main_window/mainform.h"

class TMain_form::MainHost : public protocol::ITargetHost {
public:
    explicit MainHost(TMain_form& form) : form_(form) {}

    int DeviceTypeCode() const override;
    std::string FamilyText() const override;
    std::string OscillatorText() const override;
    std::string RateText() const override;
    void SetRateIndex(int index) override;
    void ShowLinkGood() override;
    void ShowLinkFailed() override;
    bool AbortRequested() const override;
    void SetAbortRequested(bool on) override;
    void ProcessMessages() override;

private:
    TMain_form& form_;
};

#endif
