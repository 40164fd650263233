// What a command run needs around the operation core: the selection as a
// host for the protocol routines, the port, and the cancel that Ctrl-C and
// SIGTERM ask for.
#ifndef ORVANE_CLI_SESSION_H
#define ORVANE_CLI_SESSION_H

#include "protocol/snapshothost.h"

#include <string>

namespace cli {

// SIGINT and SIGTERM ask for the cancel instead of ending the program.
void InstallCancelHandlers();
// True once either signal has come; it is never taken back.
bool CancelAsked();

// The protocol routines' host: the command line's selection, and a cancel
// that a routine clearing the flag on entry cannot lose.
class CliHost : public protocol::SnapshotHost {
public:
    using protocol::SnapshotHost::SnapshotHost;
    bool AbortRequested() const override;
};

// A port as the command line names it: COM1 to COM4 (KESTRIN_COMn applies)
// or a device path, which is opened as COM1.
struct PortName {
    std::string text;   // as given
    int index = 0;      // item of the port list
    std::string device; // the device path it stands for
};
// False for a name that is neither.
bool ParsePortName(const std::string& text, PortName& port);

// Opens the port at `baud`. Empty on success, else the one-line message
// naming the port and why (missing, no permission, held by another program).
std::string OpenPort(const PortName& port, int baud);
void ClosePort();

} // namespace cli

#endif
