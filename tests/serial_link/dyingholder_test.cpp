// A program that holds the port and is ended by a signal, or crashes, gives
// the tty's exclusive mode up on its way out: the other end of a pty (a
// simulator) or a console keeps the tty open, and the next start must still
// open it. The holder runs as a fresh process through the real library.
#include "tests/serial_link/dyingholder.h"
#include "tests/serial_link/kestrintest.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Long enough for any machine; only a holder that swallowed its signal
// waits it out.
constexpr auto kEndWait = std::chrono::seconds(60);

struct Holder {
    pid_t pid = -1;
    int out = -1; // what it writes to its standard output
};

Holder startHolder(int sig, const char* how, const char* before)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return {};
    }
    const std::string sigText = std::to_string(sig);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::execl(KESTRIN_DYING_HOLDER, KESTRIN_DYING_HOLDER, sigText.c_str(), how, before,
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    return {pid, pipeFds[0]};
}

// The next byte the holder says; 0 when it ended without saying one.
char nextWord(const Holder& h)
{
    char byte = 0;
    while (::read(h.out, &byte, 1) < 0 && errno == EINTR) {
    }
    return byte;
}

// The holder's wait status; -1 when it was still running after kEndWait and
// had to be killed.
int waitForEnd(Holder& h)
{
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kEndWait;
    while (::waitpid(h.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(h.pid, SIGKILL);
            ::waitpid(h.pid, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(h.out);
    h.pid = -1;
    return status;
}

class DyingHolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.isOpen());
        // Anyone may open the pty, so that only the exclusive mode refuses.
        ASSERT_EQ(0, ::chmod(pty.slavePath().c_str(), 0666));
        const int free = openAsAnotherProgram(pty.slavePath());
        if (free == kCouldNotDropRoot) {
            GTEST_SKIP() << "cannot run a child as an unprivileged user";
        }
        ASSERT_EQ(0, free);
    }

    // The test keeps both ends of the pty open, as a simulator keeps its end.
    PtyPair pty{1};
};

TEST_F(DyingHolder, ASignalThatEndsTheProgramReleasesTheTerminal)
{
    const struct {
        int sig;
        const char* how;
    } cases[] = {
        {SIGTERM, "kill"},  {SIGINT, "kill"},  {SIGHUP, "kill"},  {SIGQUIT, "kill"}, {SIGABRT, "abort"},
        {SIGSEGV, "fault"}, {SIGBUS, "fault"}, {SIGFPE, "raise"}, {SIGILL, "raise"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(::strsignal(c.sig)) + " by " + c.how);
        Holder h = startHolder(c.sig, c.how, "default");
        ASSERT_GT(h.pid, 0);
        ASSERT_EQ(kOpenedByte, nextWord(h));
        if (std::string(c.how) == "kill") {
            EXPECT_EQ(EBUSY, openAsAnotherProgram(pty.slavePath()));
            ::kill(h.pid, c.sig);
        }
        // It still dies as it would have, by its signal.
        const int status = waitForEnd(h);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
        EXPECT_EQ(0, openAsAnotherProgram(pty.slavePath()));
    }
}

TEST_F(DyingHolder, AHandlerThatWasThereBeforeStillRuns)
{
    for (const auto& [sig, how] : {std::pair{SIGSEGV, "fault"}, std::pair{SIGTERM, "kill"}}) {
        SCOPED_TRACE(::strsignal(sig));
        Holder h = startHolder(sig, how, "handler");
        ASSERT_GT(h.pid, 0);
        ASSERT_EQ(kOpenedByte, nextWord(h));
        if (sig == SIGTERM) {
            ::kill(h.pid, sig);
        }
        const int status = waitForEnd(h);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kPreviousHandlerRan) << status;
        EXPECT_EQ(0, openAsAnotherProgram(pty.slavePath()));
    }
}

TEST_F(DyingHolder, AnIgnoredSignalEndsNothingAndKeepsThePortExclusive)
{
    Holder h = startHolder(SIGHUP, "raise", "ignored");
    ASSERT_GT(h.pid, 0);
    ASSERT_EQ(kOpenedByte, nextWord(h));
    ASSERT_EQ(kSurvivedByte, nextWord(h));
    EXPECT_EQ(EBUSY, openAsAnotherProgram(pty.slavePath()));
    ::kill(h.pid, SIGTERM);
    const int status = waitForEnd(h);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(0, openAsAnotherProgram(pty.slavePath()));
}

} // namespace
