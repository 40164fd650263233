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
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Long enough for any machine; only a holder that swallowed its signal
// waits it out.
constexpr auto kEndWait = std::chrono::seconds(60);

struct Holder {
    pid_t pid = -1;
    int out = -1; // what it writes to its standard output
};

// A terminal the holder can have as its controlling one: what the test types
// on the master side reaches the slave's line discipline, which turns the
// interrupt character into SIGINT for the terminal's foreground process group.
struct Terminal {
    Terminal()
    {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            master = slave = -1;
            return;
        }
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        termios t{};
        ::tcgetattr(slave, &t);
        t.c_lflag |= ISIG;
        t.c_cc[VINTR] = kInterrupt;
        ::tcsetattr(slave, TCSANOW, &t);
    }
    ~Terminal()
    {
        if (master >= 0) {
            ::close(master);
            ::close(slave);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool typeInterrupt() const { return ::write(master, &kInterrupt, 1) == 1; }

    static constexpr char kInterrupt = '\x03'; // Ctrl-C
    int master = -1;
    int slave = -1;
};

// `controllingTerminal`, a terminal's slave side, becomes the holder's
// controlling terminal in a session of its own, with the holder in its
// foreground; -1: the holder has none.
Holder startHolder(int sig, const char* how, const char* before, int controllingTerminal = -1)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return {};
    }
    const std::string sigText = std::to_string(sig);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (controllingTerminal >= 0 && (::setsid() < 0 || ::ioctl(controllingTerminal, TIOCSCTTY, 0) != 0)) {
            ::_exit(126);
        }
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
    // "kill", "terminal" and "reopen": the test sends the signal, with kill()
    // or as Ctrl-C on the holder's controlling terminal. The last rows: a
    // fault signal that was sent, not a fault, which no instruction running
    // again brings back; SIGINT sent by the kernel, as a fault is, yet no
    // fault; and a port closed and opened again, whose second open must not
    // take the release handler for the one that was there before.
    const struct {
        int sig;
        const char* how;
    } cases[] = {
        {SIGTERM, "kill"},  {SIGINT, "kill"},     {SIGHUP, "kill"},    {SIGQUIT, "kill"}, {SIGABRT, "abort"},
        {SIGSEGV, "fault"}, {SIGBUS, "fault"},    {SIGFPE, "raise"},   {SIGILL, "raise"}, {SIGSEGV, "kill"},
        {SIGBUS, "kill"},   {SIGINT, "terminal"}, {SIGTERM, "reopen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(::strsignal(c.sig)) + " by " + c.how);
        const std::string how = c.how;
        Terminal terminal;
        if (how == "terminal") {
            ASSERT_GE(terminal.slave, 0);
        }
        Holder h = startHolder(c.sig, c.how, "default", how == "terminal" ? terminal.slave : -1);
        ASSERT_GT(h.pid, 0);
        ASSERT_EQ(kOpenedByte, nextWord(h));
        if (how == "kill" || how == "terminal" || how == "reopen") {
            EXPECT_EQ(EBUSY, openAsAnotherProgram(pty.slavePath()));
            if (how == "terminal") {
                EXPECT_TRUE(terminal.typeInterrupt());
            } else {
                ::kill(h.pid, c.sig);
            }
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
