// orvane-cli: the command line's own part. It parses and checks what it was
// given, opens the port, runs the command through the operation core and
// reports; every device step is the core's.
#ifndef ORVANE_CLI_COMMANDS_H
#define ORVANE_CLI_COMMANDS_H

#include <QStringList>

namespace cli {

// Runs one command line (arguments[0] is the program) and returns its exit status.
int Run(const QStringList& arguments);

} // namespace cli

#endif
