// Runs orvane-cli as a child process, as a Makefile or a shell loop does:
// its standard output and error go to files (or standard error to a
// terminal), its environment is the test's with a few names changed.
#ifndef ORVANE_TESTS_CLI_CLIRUN_H
#define ORVANE_TESTS_CLI_CLIRUN_H

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace clitest {

struct CliResult {
    int status = -1; // exit status; -1 when the child did not exit by itself
    int signal = 0;  // the signal that ended it
    std::string out;
    std::string err;
};

class CliChild {
public:
    // Starts orvane-cli with `args`; `env` is added to the environment
    // (an empty value removes the name). With `errTerminal` standard error is
    // the slave of a new pseudo-terminal.
    CliChild(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
             bool errTerminal = false);
    ~CliChild();
    CliChild(const CliChild&) = delete;
    CliChild& operator=(const CliChild&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the end, at most `limitMs` (a guard against a hang, not a
    // measure): then the child is killed and the result says so.
    CliResult Wait(int limitMs = 60000);

private:
    pid_t pid_ = -1;
    std::string dir_;
    int ptyMaster_ = -1;
    std::string terminalText_;
};

CliResult RunCli(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});

} // namespace clitest

#endif
