// DebuggerHost: what the serial debugger uses of the main window: the owner
// of its window, the port and baud-rate lists it copies in and out, the run
// state of the target and the end of the program. The main window installs
// its host; the debugger never reaches into the window itself.
#ifndef ORVANE_DEBUGGER_DEBUGGERHOST_H
#define ORVANE_DEBUGGER_DEBUGGERHOST_H

class QWidget;

class DebuggerHost {
public:
    virtual ~DebuggerHost() = default;

    // The owner of the debugger window.
    virtual QWidget* window() = 0;
    // The main window's port and baud-rate lists (ComboBox_port, ComboBox_rate).
    virtual int PortIndex() = 0;
    virtual int RateIndex() = 0;
    virtual void SetPortIndex(int index) = 0;
    virtual void SetRateIndex(int index) = 0;
    // The user program runs (the run button's Tag is 1).
    virtual bool UserProgramRunning() = 0;
    // The run button's click (Button_runClick).
    virtual void ClickRunButton() = 0;
    // Closes the main window.
    virtual void CloseWindow() = 0;
    // Asks main() not to run the message loop.
    virtual void EndProgram() = 0;
};

// The host in force: the main window's.
DebuggerHost& debuggerHost();
// Installs `host`. Returns the previous one.
DebuggerHost* setDebuggerHost(DebuggerHost* host);

#endif
