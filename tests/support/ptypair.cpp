/*
 * Plays a serial device at the master end of a pseudo-terminal, so a test can drive code that
 * opens the slave end by its path. The constructor publishes that path in an environment variable
 * and the destructor puts the variable back. The byte transfers work on a non-blocking master
 * descriptor: they try the transfer first and poll only when nothing moved. A scripted exchange
 * runs on a single device thread, which play() starts and join() waits for; the request it read is
 * handed back through request_ under mutex_.
 */
#include "tests/support/ptypair.h"

#include "devicethread.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Drops fractions of a millisecond and stops at 0, because poll() takes a negative timeout as
// "wait forever". A deadline 0.6 ms away already gives 0.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void pause(int ms)
{
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

} // namespace

PtyPair::PtyPair(int comNumber) : variable_("KESTRIN_COM" + std::to_string(comNumber))
{
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    path_ = name;
    // The master is the device's end of the cable: raw bytes, nothing added.
    // The slave stays as openpty made it (cooked, with echo), as a fresh
    // serial port is: making it raw is the library's job.
    termios t{};
    ::tcgetattr(master_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);

    if (const char* old = std::getenv(variable_.c_str())) {
        // The value is copied before the setenv below, which may invalidate the pointer that
        // getenv returned.
        hadPrevious_ = true;
        previous_ = old;
    }
    ::setenv(variable_.c_str(), path_.c_str(), 1);
}

PtyPair::~PtyPair()
{
    // The script thread uses the descriptors and members of this object, so it has to end before
    // anything is closed or destroyed.
    join();
    if (hadPrevious_) {
        ::setenv(variable_.c_str(), previous_.c_str(), 1);
    } else {
        ::unsetenv(variable_.c_str());
    }
    if (master_ >= 0) {
        ::close(master_);
    }
    if (slave_ >= 0) {
        ::close(slave_);
    }
}

Bytes PtyPair::read(std::size_t n, int timeoutMs)
{
    Bytes out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
        unsigned char chunk[4096];
        // Asks for no more than is still missing, so bytes past n stay in the pty for the next
        // read.
        const std::size_t want = std::min(sizeof chunk, n - out.size());
        const ssize_t r = ::read(master_, chunk, want);
        if (r > 0) {
            out.insert(out.end(), chunk, chunk + r);
            continue;
        }
        pollfd p{master_, POLLIN, 0};
        // One deadline covers the whole call. A timeout, a poll error or a hang-up without data
        // ends the loop, and the caller gets what was gathered so far.
        if (::poll(&p, 1, msLeft(deadline)) <= 0 || !(p.revents & POLLIN)) {
            break;
        }
    }
    return out;
}

Bytes PtyPair::readUntilQuiet(int quietMs, int maxMs)
{
    Bytes out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(maxMs);
    for (;;) {
        unsigned char chunk[4096];
        const ssize_t r = ::read(master_, chunk, sizeof chunk);
        if (r > 0) {
            out.insert(out.end(), chunk, chunk + r);
            continue;
        }
        pollfd p{master_, POLLIN, 0};
        // Each arrival starts a new quiet period, cut to what is left of maxMs: with quietMs 20
        // and 5 ms left, the wait is 5 ms.
        const int wait = std::min(quietMs, msLeft(deadline));
        if (wait <= 0 || ::poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN)) {
            return out;
        }
    }
}

bool PtyPair::write(const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        pollfd p{master_, POLLOUT, 0};
        // The 1000 ms limit applies to each stall, not to the whole transfer, so false can follow
        // a partial send.
        if (::poll(&p, 1, 1000) <= 0) {
            return false;
        }
    }
    return true;
}

int PtyPair::queuedAtLibrary() const
{
    int n = 0;
    // A failed ioctl gives -1, which waitQueuedAtLibrary sees as "not enough yet" for any n from 0
    // up, and so it runs into its timeout.
    return ::ioctl(slave_, FIONREAD, &n) == 0 ? n : -1;
}

bool PtyPair::waitQueuedAtLibrary(int n, int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (queuedAtLibrary() < n) {
        if (Clock::now() >= deadline) {
            return false;
        }
        pause(1);
    }
    return true;
}

void PtyPair::play(std::function<void(PtyPair&)> script)
{
    // Assigning to a std::thread that is still joinable terminates the program, so an earlier
    // script is waited for first.
    join();
    device_ = std::thread([this, script = std::move(script)] {
        sim::RunAsDevice();
        script(*this);
    });
}

void PtyPair::join()
{
    if (device_.joinable()) {
        device_.join();
    }
}

long PtyPair::currentThread()
{
    return static_cast<long>(::syscall(SYS_gettid));
}

bool PtyPair::waitUntilListening(long thread, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (sim::CurrentCall(thread).polls()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

void PtyPair::answer(std::size_t requestLen, Answer shape)
{
    // Taken on the thread that calls answer(); inside the script, currentThread() would name the
    // device thread instead.
    const long caller = currentThread();
    play([requestLen, caller, shape = std::move(shape)](PtyPair& pty) {
        Bytes got = pty.read(requestLen);
        {
            std::lock_guard<std::mutex> lock(pty.mutex_);
            // Stored before the length check, so request() also shows a request that was cut
            // short.
            pty.request_ = got;
        }
        if (got.size() < requestLen) {
            return; // no whole request: a device would not answer
        }
        waitUntilListening(caller);
        pause(shape.delayMs);
        if (!shape.noise.empty()) {
            pty.write(shape.noise);
        }
        // A 10-byte reply with pieceSize 4 goes out as 4, 4 and 2 bytes with two gaps between
        // them. For an empty reply the step can be 0, but then the loop body never runs.
        const std::size_t piece = shape.pieceSize ? shape.pieceSize : shape.reply.size();
        for (std::size_t at = 0; at < shape.reply.size(); at += piece) {
            if (at > 0) {
                pause(shape.pieceGapMs);
            }
            const auto end = shape.reply.begin() + std::min(shape.reply.size(), at + piece);
            pty.write(Bytes(shape.reply.begin() + at, end));
        }
    });
}

Bytes PtyPair::request() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return request_;
}
