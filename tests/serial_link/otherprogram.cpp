/*
 * Probes a path from a forked child, whose exit status carries the outcome of its open back to the
 * waiting test.
 */
#include "tests/serial_link/kestrintest.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

} // namespace

int openAsAnotherProgram(const std::string& path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: after setuid gives up root, setgid would be refused.
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(kCouldNotDropRoot);
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        // Negative, so it can't be mistaken for an exit status, which is 0 to 255.
        return -1;
    }
    return WEXITSTATUS(status);
}
