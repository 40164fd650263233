#include "ptysimulator.h"

#include "linespeed.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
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

SimClock::duration PtySimulator::lateTime() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return late_;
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
        out_.push_back({bytes, std::max(notBefore, heardAt_)});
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

SimClock::duration PtySimulator::lineTime(int baud, std::size_t chars)
{
    if (baud <= 0)
        return SimClock::duration::zero();
    // In nanoseconds: whole microseconds would make 57600 baud 0.35 % fast.
    const auto ns = static_cast<long long>(chars) * kBitsPerChar * 1000000000LL / baud;
    return std::chrono::duration_cast<SimClock::duration>(std::chrono::nanoseconds(ns));
}

void PtySimulator::serve()
{
    // A character time at 115200 baud is 87 us: the default timer slack of
    // 50 us would make most wake-ups late by a good part of one.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    for (;;) {
        deliverDue(SimClock::now());
        auto next = flushDue(SimClock::now());
        if (!in_.empty())
            next = std::min(next, in_.front().lineEnd);
        timespec ts{};
        timespec* timeout = nullptr;
        if (next != SimClock::time_point::max()) {
            const auto left = std::max(next - SimClock::now(), SimClock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = static_cast<time_t>(ns / 1000000000LL);
            ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
            timeout = &ts;
        }
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::ppoll(fds, 2, timeout, nullptr) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (fds[0].revents & POLLIN) {
            takeInput(SimClock::now());
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Cannot happen while slave_ is open; avoid spinning if it does.
            ::usleep(10000);
        }
    }
}

void PtySimulator::takeInput(SimClock::time_point now)
{
    std::uint8_t buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0)
        return;
    const int baud = lineSpeedOf(master_);
    const auto ct = lineTime(baud, 1);
    // The host wrote these at `now` at the latest; they cross the line one
    // after another behind whatever is still crossing it.
    auto t = std::max(now, inputFree_);
    for (ssize_t i = 0; i < n; ++i) {
        t += ct;
        in_.push_back({buf[i], t, baud});
    }
    inputFree_ = t;
}

void PtySimulator::deliverDue(SimClock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    while (!in_.empty() && (!pacing_ || in_.front().lineEnd <= now)) {
        const Incoming c = in_.front();
        in_.pop_front();
        // Paced, the device hears the character when it has crossed the line
        // (the schedule, not the wake-up), and nothing it says in return can
        // leave before that.
        heardAt_ = pacing_ ? c.lineEnd : SimClock::now();
        if (!silent_ && (answerBaud_ == 0 || answerBaud_ == c.baud))
            onByte(c.byte, heardAt_, c.baud);
    }
    heardAt_ = SimClock::time_point::min();
}

SimClock::time_point PtySimulator::flushDue(SimClock::time_point now)
{
    const auto ct = lineTime(lineSpeedOf(master_), 1);
    std::vector<std::uint8_t> batch;
    auto next = SimClock::time_point::max();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!out_.empty()) {
            Pending& p = out_.front();
            if (!pacing_ || ct == SimClock::duration::zero()) {
                if (p.notBefore > now) {
                    next = p.notBefore;
                    break;
                }
                batch.insert(batch.end(), p.bytes.begin() + static_cast<std::ptrdiff_t>(p.sent),
                             p.bytes.end());
                out_.pop_front();
                continue;
            }
            // A character starts once the line is free and it may begin; the
            // host has it one character time later, and it is written then.
            const auto due = std::max(p.notBefore, outputFree_) + ct;
            if (due > now) {
                next = due;
                break;
            }
            // Late by less than a character: keep the schedule. Later than
            // that the line stood idle meanwhile, and it cannot catch up.
            if (now - due < ct) {
                outputFree_ = due;
            } else {
                outputFree_ = now;
                late_ += now - due;
            }
            batch.push_back(p.bytes[p.sent++]);
            if (p.sent == p.bytes.size())
                out_.pop_front();
        }
    }
    if (!batch.empty())
        writeAll(batch.data(), batch.size());
    return next;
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
