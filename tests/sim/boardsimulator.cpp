#include "boardsimulator.h"

#include <algorithm>

namespace sim {

namespace {

// A pause this long inside a frame means the host gave up on it.
constexpr auto kFrameGap = std::chrono::milliseconds(100);
// The longest frame the board takes: a page write announces 261.
constexpr std::size_t kMaxLength = 0x0105;
constexpr std::size_t kHeaderSize = 4;
// Every payload carries this constant after the bank (before it for 0x26).
constexpr std::uint8_t kPayloadMark = 0x10;
// The answer's pause when no line is modelled and none was set (see answer()).
constexpr int kUnpacedTurnaroundMs = 10;

} // namespace

namespace board {

std::size_t memorySizeForType(int typeCode)
{
    return typeCode == 2 ? 0x10000 : 0x80000;
}

std::vector<std::uint8_t> frame(std::uint8_t command, const std::vector<std::uint8_t>& payload)
{
    const std::size_t length = payload.size() + 1;
    std::vector<std::uint8_t> f{kHead, command, static_cast<std::uint8_t>(length >> 8),
                                static_cast<std::uint8_t>(length & 0xFF)};
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(checksum8(f.data(), f.size()));
    return f;
}

} // namespace board

BoardSimulator::BoardSimulator(int typeCode)
    : PtySimulator(board::memorySizeForType(typeCode)), typeCode_(typeCode)
{
    start();
}

BoardSimulator::~BoardSimulator()
{
    stop();
}

void BoardSimulator::setIoWindowValue(std::uint8_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ioValue_ = value;
}

void BoardSimulator::setDeviceId(const std::array<std::uint8_t, 4>& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    id_ = id;
}

void BoardSimulator::setFlashProgramming(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    flash_ = on;
}

void BoardSimulator::setTurnaroundMs(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    turnaroundMs_ = ms;
}

void BoardSimulator::onByte(std::uint8_t byte, SimClock::time_point at, int baud)
{
    if (!frame_.empty() && at - lastByte_ > kFrameGap)
        frame_.clear();
    lastByte_ = at;
    if (frame_.empty() && byte != board::kHead)
        return;
    frame_.push_back(byte);
    if (frame_.size() < kHeaderSize)
        return;
    const std::size_t length = (std::size_t(frame_[2]) << 8) | frame_[3];
    if (length == 0 || length > kMaxLength) {
        frame_.clear();
        return;
    }
    if (frame_.size() == kHeaderSize + length)
        handleFrame(baud, at);
}

void BoardSimulator::handleFrame(int baud, SimClock::time_point at)
{
    std::vector<std::uint8_t> f;
    f.swap(frame_);
    const auto fault = nextFault();
    logRequest(f, baud);
    std::uint8_t status = board::kStatusRefused;
    std::vector<std::uint8_t> data;
    const bool intact = checksum8(f.data(), f.size() - 1) == f.back();
    if (intact && !(fault && fault->kind == FaultKind::Refuse))
        data = execute(f[1], f.data() + kHeaderSize, f.size() - kHeaderSize - 1, status);
    if (fault && fault->kind == FaultKind::Refuse && fault->param >= 0)
        status = static_cast<std::uint8_t>(fault->param);
    answer(status, data, fault, at);
}

std::vector<std::uint8_t> BoardSimulator::execute(std::uint8_t command, const std::uint8_t* p, std::size_t n,
                                                  std::uint8_t& status)
{
    status = board::kStatusRefused;
    if (command == board::kDeviceId) {
        if (n != 5 || p[0] != kPayloadMark)
            return {};
        status = board::kStatusDone;
        return {id_.begin(), id_.end()};
    }
    if (n < 6 || p[1] != kPayloadMark)
        return {};
    const std::size_t bank = p[0];
    const std::size_t address = (bank << 16) | (std::size_t(p[2]) << 8) | p[3];

    switch (command) {
    case board::kRead: {
        const std::size_t count = (std::size_t(p[4]) << 8) | p[5];
        if (n != 6 || count == 0 || count > board::kPageSize || address + count > memory_.size())
            return {};
        std::vector<std::uint8_t> data(count);
        for (std::size_t i = 0; i < count; ++i)
            data[i] = inIoWindow(address + i) ? ioValue_ : memory_[address + i];
        status = board::kStatusDone;
        return data;
    }
    case board::kWrite: {
        if (n != 4 + board::kPageSize || address + board::kPageSize > memory_.size())
            return {};
        for (std::size_t i = 0; i < board::kPageSize; ++i) {
            // The I/O window is not flash: writes there change nothing.
            if (inIoWindow(address + i))
                continue;
            memory_[address + i] = flash_ ? (memory_[address + i] & p[4 + i]) : p[4 + i];
        }
        touchImage();
        status = board::kStatusDone;
        return {};
    }
    case board::kErase: {
        if (n != 6)
            return {};
        if (bank == board::kEraseAll) {
            std::fill(memory_.begin(), memory_.end(), 0xFF);
        } else {
            const std::size_t first = bank * board::kBankSize;
            if (first + board::kBankSize > memory_.size())
                return {};
            std::fill(memory_.begin() + first, memory_.begin() + first + board::kBankSize, 0xFF);
        }
        touchImage();
        status = board::kStatusDone;
        return {};
    }
    case board::kBlankCheck: {
        const std::size_t first = bank * board::kBankSize;
        if (n != 6 || first + board::kBankSize > memory_.size())
            return {};
        for (std::size_t off = 0; off < board::kIoWindowStart; ++off) {
            if (memory_[first + off] != 0xFF) {
                status = board::kStatusNotBlank;
                return {static_cast<std::uint8_t>(off >> 8), static_cast<std::uint8_t>(off & 0xFF)};
            }
        }
        status = board::kStatusDone;
        return {};
    }
    default:
        return {};
    }
}

void BoardSimulator::answer(std::uint8_t status, const std::vector<std::uint8_t>& data,
                            const std::optional<Fault>& fault, SimClock::time_point heardAt)
{
    std::vector<std::uint8_t> reply = board::frame(status, data);
    // The host discards its receive queue right after writing a frame. A real
    // board cannot answer before the frame's last byte has crossed the line,
    // which is after that discard: paced, `heardAt` is that moment. Unpaced,
    // the write ends at once on a pty, and a busy machine (sanitizers,
    // parallel tests) may hold the host back a few milliseconds before the
    // discard, so the answer waits that long.
    const int turnaround = turnaroundMs_ >= 0 ? turnaroundMs_ : paced() ? 0 : kUnpacedTurnaroundMs;
    auto at = heardAt + std::chrono::milliseconds(turnaround) + answerDelay();
    if (fault) {
        const int param = fault->param;
        switch (fault->kind) {
        case FaultKind::Silence:
            return;
        case FaultKind::Noise: {
            // Anything but the head byte, or the host's head hunt would stop on it.
            const std::vector<std::uint8_t> noise(param < 0 ? 2 : param, 0xE7);
            reply.insert(reply.begin(), noise.begin(), noise.end());
            break;
        }
        case FaultKind::BadChecksum:
            reply.back() = static_cast<std::uint8_t>(reply.back() + 1);
            break;
        case FaultKind::ShortReply: {
            const std::size_t cut = std::min<std::size_t>(param < 0 ? 1 : param, reply.size());
            reply.resize(reply.size() - cut);
            break;
        }
        case FaultKind::OversizedLength: {
            const int length = param < 0 ? 0xFFFF : param;
            reply[2] = static_cast<std::uint8_t>(length >> 8);
            reply[3] = static_cast<std::uint8_t>(length & 0xFF);
            break;
        }
        case FaultKind::Delay:
            at += std::chrono::milliseconds(param < 0 ? 0 : param);
            break;
        default:
            break;
        }
    }
    // Every frame goes through SendOrder, which discards what came during
    // its write only after the write.
    emitToListeningHost(reply, at);
}

} // namespace sim
