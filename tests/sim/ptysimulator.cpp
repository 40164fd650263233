#include "ptysimulator.h"

#include "linespeed.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

// How long the device waits for room in the pty before it drops the rest of
// an answer: a real line transmits whether or not anyone listens.
constexpr int kWriteStallMs = 50;
// Bits per character on an 8N1 line.
constexpr long kBitsPerChar = 10;

int msUntil(SimClock::time_point t)
{
    const auto now = SimClock::now();
    if (t <= now)
        return 0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - now).count();
    return static_cast<int>((us + 999) / 1000);
}

} // namespace

std::uint8_t checksum8(const std::uint8_t* data, std::size_t n)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += data[i];
    return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

PtySimulator::PtySimulator(std::size_t memorySize) : memory_(memorySize, 0xFF)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("cannot create a pseudo-terminal");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0)
        throw std::runtime_error("cannot name the pseudo-terminal");
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        throw std::runtime_error("cannot open the pseudo-terminal's slave side");
    // A fresh tty echoes and edits lines: the device's answers would come back
    // to it before the host has put the line into raw mode.
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&t, B57600);
    tcsetattr(slave_, TCSANOW, &t);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot create the wake-up pipe");
}

PtySimulator::~PtySimulator()
{
    stop();
    for (int fd : {master_, slave_, wake_[0], wake_[1]})
        if (fd >= 0)
            ::close(fd);
}

void PtySimulator::start()
{
    thread_ = std::thread([this] { serve(); });
}

void PtySimulator::stop()
{
    if (!thread_.joinable())
        return;
    const char c = 'q';
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
}

int PtySimulator::lineBaud() const
{
    return lineSpeedOf(master_);
}

void PtySimulator::setAnswerBaud(int baud)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answerBaud_ = baud;
}

void PtySimulator::setPacing(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pacing_ = on;
}

void PtySimulator::scheduleFault(Fault fault, int count, int skip)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t first = requestIndex_ + static_cast<std::uint64_t>(std::max(skip, 0));
    for (int i = 0; i < count; ++i)
        faults_[first + static_cast<std::uint64_t>(i)] = fault;
}

void PtySimulator::clearFaults()
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

void PtySimulator::setSilent(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = on;
}

std::vector<Request> PtySimulator::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

std::size_t PtySimulator::requestCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return log_.size();
}

void PtySimulator::clearRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

std::size_t PtySimulator::memorySize() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return memory_.size();
}

std::vector<std::uint8_t> PtySimulator::image() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return memory_;
}

std::vector<std::uint8_t> PtySimulator::bytesAt(std::size_t address, std::size_t count) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < count && address + i < memory_.size(); ++i)
        out.push_back(memory_[address + i]);
    return out;
}

void PtySimulator::setBytes(std::size_t address, const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < bytes.size() && address + i < memory_.size(); ++i)
        memory_[address + i] = bytes[i];
    ++generation_;
}

void PtySimulator::fill(std::uint8_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::fill(memory_.begin(), memory_.end(), value);
    ++generation_;
}

std::uint64_t PtySimulator::imageGeneration() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

void PtySimulator::emit(const std::vector<std::uint8_t>& bytes, SimClock::time_point notBefore)
{
    if (!bytes.empty())
        out_.push_back({bytes, notBefore});
}

void PtySimulator::emit(const std::string& text, SimClock::time_point notBefore)
{
    emit(std::vector<std::uint8_t>(text.begin(), text.end()), notBefore);
}

void PtySimulator::logRequest(std::vector<std::uint8_t> bytes, int baud)
{
    log_.push_back({std::move(bytes), baud});
}

std::optional<Fault> PtySimulator::nextFault()
{
    const std::uint64_t index = requestIndex_++;
    const auto it = faults_.find(index);
    if (it == faults_.end())
        return std::nullopt;
    const Fault f = it->second;
    faults_.erase(it);
    return f;
}

SimClock::duration PtySimulator::charTime(int baud) const
{
    if (baud <= 0)
        return SimClock::duration::zero();
    return std::chrono::microseconds(kBitsPerChar * 1000000 / baud);
}

void PtySimulator::serve()
{
    std::uint8_t buf[4096];
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!out_.empty())
                timeout = msUntil(out_.front().notBefore);
        }
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                const int baud = lineSpeedOf(master_);
                bool pacing;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    pacing = pacing_;
                }
                for (ssize_t i = 0; i < n; ++i) {
                    if (pacing) {
                        // The line hands over a character one character time
                        // after the previous one at the earliest.
                        const auto start = std::max(SimClock::now(), inputFree_);
                        inputFree_ = start + charTime(baud);
                        if (!pauseUntil(inputFree_))
                            return;
                    }
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        if (!silent_ && (answerBaud_ == 0 || answerBaud_ == baud))
                            onByte(buf[i], SimClock::now(), baud);
                    }
                    flushDue();
                }
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Cannot happen while slave_ is open; avoid spinning if it does.
            ::usleep(10000);
        }
        flushDue();
    }
}

void PtySimulator::flushDue()
{
    for (;;) {
        Pending p;
        bool pacing;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (out_.empty() || out_.front().notBefore > SimClock::now())
                return;
            p = std::move(out_.front());
            out_.pop_front();
            pacing = pacing_;
        }
        if (!pacing) {
            writeAll(p.bytes.data(), p.bytes.size());
            continue;
        }
        const auto ct = charTime(lineSpeedOf(master_));
        for (std::uint8_t b : p.bytes) {
            const auto done = std::max(SimClock::now(), outputFree_) + ct;
            outputFree_ = done;
            if (!pauseUntil(done))
                return;
            writeAll(&b, 1);
        }
    }
}

bool PtySimulator::pauseUntil(SimClock::time_point t)
{
    for (;;) {
        const auto now = SimClock::now();
        if (t <= now)
            return true;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count();
        if (ms == 0) {
            // Character times at high rates are below a millisecond.
            std::this_thread::sleep_until(t);
            return true;
        }
        pollfd w{wake_[0], POLLIN, 0};
        if (::poll(&w, 1, static_cast<int>(ms)) > 0)
            return false;
    }
}

bool PtySimulator::writeAll(const std::uint8_t* data, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(master_, data, n);
        if (w > 0) {
            data += w;
            n -= static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN)
            return false;
        pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, kWriteStallMs) <= 0 || fds[1].revents)
            return false;
    }
    return true;
}

} // namespace sim
