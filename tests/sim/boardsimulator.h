// BoardSimulator: a download board of the KX family. It answers the binary
// command frames (head 0x52, command, 16-bit big-endian length, payload,
// checksum): 0x22 read, 0x23 write a 256-byte page, 0x24 erase a bank or the
// whole chip, 0x25 blank-check a bank, 0x26 device ID.
#ifndef ORVANE_SIM_BOARDSIMULATOR_H
#define ORVANE_SIM_BOARDSIMULATOR_H

#include "ptysimulator.h"

#include <array>

namespace sim {

namespace board {
constexpr std::uint8_t kHead = 0x52;
constexpr std::uint8_t kRead = 0x22;
constexpr std::uint8_t kWrite = 0x23;
constexpr std::uint8_t kErase = 0x24;
constexpr std::uint8_t kBlankCheck = 0x25;
constexpr std::uint8_t kDeviceId = 0x26;
constexpr std::uint8_t kStatusDone = 0xA0;
constexpr std::uint8_t kStatusNotBlank = 0xA1;
// The board's answer to a frame it will not carry out (bad checksum, unknown
// command, address beyond its memory).
constexpr std::uint8_t kStatusRefused = 0xA2;
constexpr std::uint8_t kEraseAll = 0xFF;
constexpr std::size_t kBankSize = 0x10000;
constexpr std::size_t kIoWindowStart = 0xF000; // to the end of each bank
constexpr std::size_t kPageSize = 256;

// Memory of a board type code: 64 KB for "KX-30" (2), 512 KB otherwise.
std::size_t memorySizeForType(int typeCode);

// A request frame with its checksum: head, command, length, payload.
std::vector<std::uint8_t> frame(std::uint8_t command, const std::vector<std::uint8_t>& payload);
} // namespace board

class BoardSimulator final : public PtySimulator {
public:
    explicit BoardSimulator(int typeCode = 0);
    ~BoardSimulator() override;

    int typeCode() const { return typeCode_; }
    // What reads of the I/O window (0xF000-0xFFFF of each bank) give.
    void setIoWindowValue(std::uint8_t value);
    void setDeviceId(const std::array<std::uint8_t, 4>& id);
    // Flash semantics: a page write can only clear bits (new = old AND data).
    // Off by default: a write stores the data as given.
    void setFlashProgramming(bool on);
    // Pause between the end of a frame and the start of its reply. By default
    // none when paced (the reply follows the frame's last byte across the
    // line) and 10 ms when not (the host's discard after its write must come
    // first).
    void setTurnaroundMs(int ms);

private:
    void onByte(std::uint8_t byte, SimClock::time_point at, int baud) override;
    void handleFrame(int baud, SimClock::time_point at);
    std::vector<std::uint8_t> execute(std::uint8_t command, const std::uint8_t* payload, std::size_t n,
                                      std::uint8_t& status);
    void answer(std::uint8_t status, const std::vector<std::uint8_t>& data, const std::optional<Fault>& fault,
                SimClock::time_point heardAt);
    bool inIoWindow(std::size_t address) const { return (address & 0xFFFF) >= board::kIoWindowStart; }

    const int typeCode_;
    std::uint8_t ioValue_ = 0xFF;
    std::array<std::uint8_t, 4> id_{{0x4B, 0x58, 0x10, 0x01}};
    bool flash_ = false;
    int turnaroundMs_ = -1; // -1: the default
    std::vector<std::uint8_t> frame_;
    SimClock::time_point lastByte_{};
};

} // namespace sim

#endif
