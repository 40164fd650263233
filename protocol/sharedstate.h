// SharedState: the fields through which the main window, the operation
// dialogs, their workers and the serial debugger coordinate. The main window
// owns the one instance and puts it in force while it exists; the layers
// above this one reach it through sharedState() and never through the window.
//
// Each atomic field is read and written as one value of its width, without
// locks; no ordering between different fields is relied on. The hooks belong
// to the user-interface thread.
#ifndef ORVANE_PROTOCOL_SHAREDSTATE_H
#define ORVANE_PROTOCOL_SHAREDSTATE_H

#include <atomic>
#include <cstdint>
#include <functional>

namespace protocol {

class SharedState {
public:
    std::atomic<bool> DebugReceiveOn{false};
    std::atomic<bool> DebugThreadRun{false};
    std::atomic<bool> DebugClearRequest{false};
    std::atomic<int> BlankCheckMode{0};
    std::atomic<bool> BlankCheckBusy{false};
    std::atomic<bool> BlankCheckDialogOpen{false};
    // Last handle reported by GetCommHandle; 0 = port not open.
    std::atomic<std::uintptr_t> CommHandle{0};
    std::atomic<bool> EraseBusy{false};
    std::atomic<bool> EraseDialogOpen{false};
    std::atomic<int> EraseBlockIndex{0};
    std::atomic<bool> AbortRequested{false};
    std::atomic<int> DeviceTypeCode{0};

    // Set by the erase dialog while it is open: shows block `blockIndex` in
    // blink phase `phase` (0 = marked busy, 1 = back to normal); false when
    // the index names no block of the dialog.
    std::function<bool(int blockIndex, int phase)> EraseBlockBlink;
    // Set by the owner: switches its blink timer (Timer1) on or off.
    std::function<void(bool on)> Timer1Switch;

    void StartTimer1()
    {
        if (Timer1Switch)
            Timer1Switch(true);
    }
    void StopTimer1()
    {
        if (Timer1Switch)
            Timer1Switch(false);
    }
};

// The state in force: the main window's while one exists, otherwise null.
SharedState* sharedState();
// Puts `state` in force (nullptr: none). Returns the previous one.
SharedState* setSharedState(SharedState* state);

} // namespace protocol

#endif
