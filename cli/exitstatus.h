// The exit statuses of orvane-cli: one per kind of outcome, stable, so that
// a script branches on them (the sysexits numbers for usage, data and I/O).
#ifndef ORVANE_CLI_EXITSTATUS_H
#define ORVANE_CLI_EXITSTATUS_H

namespace cli {

enum ExitStatus : int {
    ExitDone = 0,          // blank: the range is blank; verify: equal
    ExitRefused = 1,       // the device refused, blank found data, verify found a difference
    ExitComm = 2,          // no answer, the port cannot be opened or another program holds it
    ExitCancelled = 3,     // Ctrl-C or SIGTERM
    ExitUsage = 64,        // EX_USAGE
    ExitDataError = 65,    // EX_DATAERR: not valid Intel HEX, or does not fit the device
    ExitNoInput = 66,      // EX_NOINPUT: the input file cannot be read
    ExitCannotCreate = 73, // EX_CANTCREAT: the output cannot be written
};

} // namespace cli

#endif
