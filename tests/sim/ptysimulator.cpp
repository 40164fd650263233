#include "ptysimulator.h"

#include "devicethread.h"
#include "linespeed.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/prctl.h>
#include <stdexcept>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {

// How long the device waits for room in the pty before it drops the rest of
// an answer: a real line transmits whether or not anyone listens.
constexpr int kWriteStallMs = 50;
// How often a held answer looks whether the host waits for it, and how long
// at the most it waits for the host.
constexpr auto kListenerPoll = std::chrono::microseconds(100);
constexpr auto kListenerPollMost = std::chrono::milliseconds(2);
constexpr auto kListenerWait = std::chrono::seconds(2);
// Bits per character on an 8N1 line.
constexpr long kBitsPerChar = 10;
// Adapter packets: data bytes per USB packet (FTDI's 64 less its two status
// bytes), and how long the CH340 and CP2102 wait for the line to go quiet.
constexpr std::size_t kFtdiPacket = 62;
constexpr std::size_t kCh340Packet = 32;
constexpr std::size_t kCp2102Packet = 64;
constexpr auto kCh340Quiet = std::chrono::milliseconds(3);
constexpr auto kCp2102Quiet = std::chrono::microseconds(1500);

} // namespace

std::string adapterName(const Adapter& adapter)
{
    switch (adapter.kind) {
    case AdapterKind::Ftdi:
        return "ftdi-" + std::to_string(adapter.latencyMs) + "ms";
    case AdapterKind::Ch340:
        return "ch340";
    case AdapterKind::Cp2102:
        return "cp2102";
    default:
        return "plain";
    }
}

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

std::uint64_t PtySimulator::lateWakeups() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lateWakeups_;
}

void PtySimulator::holdBack(SimClock::duration time)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::this_thread::sleep_for(time);
}

void PtySimulator::setAdapter(const Adapter& adapter)
{
    std::lock_guard<std::mutex> lock(mutex_);
    adapter_ = adapter;
    adapter_.latencyMs = std::max(adapter_.latencyMs, 1);
    lastRelease_ = SimClock::now();
}

void PtySimulator::setAnswerDelay(int minMs, int maxMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A minute at most: the pause is kept in microseconds.
    constexpr int kLongestMs = 60000;
    answerDelayMinUs_ = std::clamp(minMs, 0, kLongestMs) * 1000;
    answerDelayMaxUs_ = std::max(std::clamp(maxMs, 0, kLongestMs) * 1000, answerDelayMinUs_);
}

SimClock::duration PtySimulator::answerDelay()
{
    const int span = answerDelayMaxUs_ - answerDelayMinUs_;
    int us = answerDelayMinUs_;
    if (span > 0) {
        // xorshift64: the same sequence of pauses in every run.
        answerRandom_ ^= answerRandom_ << 13;
        answerRandom_ ^= answerRandom_ >> 7;
        answerRandom_ ^= answerRandom_ << 17;
        us += static_cast<int>(answerRandom_ % static_cast<std::uint64_t>(span + 1));
    }
    return std::chrono::microseconds(us);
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

void PtySimulator::emitToListeningHost(const std::vector<std::uint8_t>& bytes, SimClock::time_point notBefore)
{
    emit(bytes, notBefore);
    if (!bytes.empty())
        out_.back().forListener = true;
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
    RunAsDevice();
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
        // The host wrote again without waiting for a held answer: its
        // discard before the write would have taken it.
        out_.erase(std::remove_if(out_.begin(), out_.end(),
                                  [](const Pending& p) { return p.forListener && p.sent == 0; }),
                   out_.end());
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
        const bool line = pacing_ && ct > SimClock::duration::zero();
        newestRelease_ = SimClock::time_point::min();
        SimClock::time_point oldest = SimClock::time_point::max();
        while (!out_.empty()) {
            Pending& p = out_.front();
            // A character starts once the line is free and it may begin, and
            // has crossed it one character time later. Every character whose
            // time has passed goes now, together, as from the UART's FIFO;
            // the schedule stays as it was.
            auto end = line ? std::max(p.notBefore, outputFree_) + ct : p.notBefore;
            if (end > now) {
                next = end;
                break;
            }
            if (p.forListener) {
                if (p.heldSince == SimClock::time_point::max())
                    p.heldSince = now;
                if (!hostReady() && now - p.heldSince < kListenerWait) {
                    // Looked at often at first, then less: a host busy
                    // elsewhere costs this thread little.
                    next = now
                           + std::clamp<SimClock::duration>((now - p.heldSince) / 4, kListenerPoll,
                                                            kListenerPollMost);
                    break;
                }
                p.forListener = false;
                // The answer begins now: a wait for the host is no lateness
                // of this thread.
                if (now - p.heldSince > SimClock::duration::zero()) {
                    p.notBefore = now;
                    end = line ? std::max(p.notBefore, outputFree_) + ct : p.notBefore;
                    if (end > now) {
                        next = end;
                        break;
                    }
                }
            }
            const auto arrived = line ? end : now;
            if (line) {
                outputFree_ = end;
                oldest = std::min(oldest, end);
            }
            adapterTake(p.bytes[p.sent++], arrived, batch);
            if (p.sent == p.bytes.size())
                out_.pop_front();
        }
        adapterRelease(now, batch);
        next = std::min(next, adapterReleaseTime());
        if (line && !batch.empty()) {
            if (oldest != SimClock::time_point::max() && now - oldest > ct)
                ++lateWakeups_;
            if (newestRelease_ != SimClock::time_point::min() && now - newestRelease_ > ct)
                late_ += now - newestRelease_;
        }
    }
    if (!batch.empty())
        writeAll(batch.data(), batch.size());
    return next;
}

void PtySimulator::adapterTake(std::uint8_t byte, SimClock::time_point arrived,
                               std::vector<std::uint8_t>& batch)
{
    std::size_t packet = 1;
    switch (adapter_.kind) {
    case AdapterKind::Ftdi:
        packet = kFtdiPacket;
        break;
    case AdapterKind::Ch340:
        packet = kCh340Packet;
        break;
    case AdapterKind::Cp2102:
        packet = kCp2102Packet;
        break;
    default:
        break;
    }
    adapterRelease(arrived, batch);
    held_.push_back({byte, arrived});
    if (held_.size() >= packet)
        releaseHeld(arrived, batch);
}

void PtySimulator::adapterRelease(SimClock::time_point t, std::vector<std::uint8_t>& batch)
{
    const auto at = adapterReleaseTime();
    if (at <= t)
        releaseHeld(at, batch);
}

SimClock::time_point PtySimulator::adapterReleaseTime() const
{
    if (held_.empty())
        return SimClock::time_point::max();
    switch (adapter_.kind) {
    case AdapterKind::Ftdi: {
        // The latency timer runs out every latencyMs from the last packet,
        // whether or not there is anything to send.
        const SimClock::duration period = std::chrono::milliseconds(adapter_.latencyMs);
        const auto ticks = (held_.front().arrived - lastRelease_) / period + 1;
        return lastRelease_ + ticks * period;
    }
    case AdapterKind::Ch340:
        return held_.back().arrived + kCh340Quiet;
    case AdapterKind::Cp2102:
        return held_.back().arrived + kCp2102Quiet;
    default:
        return held_.front().arrived;
    }
}

void PtySimulator::releaseHeld(SimClock::time_point at, std::vector<std::uint8_t>& batch)
{
    for (const Held& h : held_)
        batch.push_back(h.byte);
    held_.clear();
    lastRelease_ = at;
    newestRelease_ = at;
}

bool PtySimulator::hostReady() const
{
    struct stat slave {};
    if (::fstat(slave_, &slave) != 0)
        return true;
    // The host's own descriptors on the slave.
    std::vector<int> hostFds;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(fds)) {
            char* endp = nullptr;
            const long fd = std::strtol(e->d_name, &endp, 10);
            struct stat st {};
            if (endp == e->d_name || *endp != '\0' || fd == slave_ || fd == master_ || fd == ::dirfd(fds))
                continue;
            if (::fstat(static_cast<int>(fd), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == slave.st_rdev)
                hostFds.push_back(static_cast<int>(fd));
        }
        ::closedir(fds);
    }
    if (hostFds.empty())
        return true;
    // A thread asleep in poll() shows the pollfd array and its length, which
    // stay put while the call lasts and are read without touching them. One
    // asleep inside a write or an ioctl counts as running.
    const long self = ::syscall(SYS_gettid);
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return true;
    bool listening = false;
    bool running = false;
    while (!listening) {
        const dirent* e = ::readdir(tasks);
        if (!e)
            break;
        const long tid = std::strtol(e->d_name, nullptr, 10);
        if (tid <= 0 || tid == self)
            continue;
        const ThreadCall call = CurrentCall(tid);
        // In the kernel in no call, or inside a write or an ioctl, which is
        // where a host is between its write and its discard.
        if (call.state == ThreadCall::Running
            || (call.state == ThreadCall::Asleep
                && (call.number < 0 || call.number == SYS_write || call.number == SYS_writev
                    || call.number == SYS_ioctl)))
            running = true;
        if (!call.polls())
            continue;
        const unsigned long count = std::min(call.args[1], 16UL);
        pollfd waits[16];
        iovec local{waits, count * sizeof(pollfd)};
        iovec remote{reinterpret_cast<void*>(call.args[0]), count * sizeof(pollfd)};
        if (count == 0
            || ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0)
                   != static_cast<ssize_t>(count * sizeof(pollfd)))
            continue;
        for (unsigned long i = 0; i < count && !listening; ++i)
            listening = (waits[i].events & POLLIN)
                        && std::find(hostFds.begin(), hostFds.end(), waits[i].fd) != hostFds.end();
    }
    ::closedir(tasks);
    return listening || !running;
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
