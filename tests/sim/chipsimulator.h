// ChipSimulator: the serial boot loader of a Philips 80C51 flash chip. It
// autobauds on 'U' ('f' for the XA chip, type code 20), echoes what it hears
// and answers ASCII records in Intel HEX form: 00 data, 02 oscillator,
// 03 erase (chip, block, 4 KB block), 04 display and blank check (followed by
// a '.' that it takes without echo), 05 byte read.
//
// Answers after the echo:
//   00, 02     ".\r\n"
//   03         nothing at once; '.' when the erase is done (after the erase delay)
//   04 display "\r\nAAAA=" and the data as hex pairs per 16 bytes, then "\r\n"
//   04 blank   '.' when blank, else the first used address as four hex digits
//   05         the byte as a hex pair, ".\r\n"
// A refusal ('X' for a bad record checksum, 'R' for anything the loader will
// not do) stands where the answer begins and keeps the accepted answer's
// length, so that a host reading a fixed length sees it.
#ifndef ORVANE_SIM_CHIPSIMULATOR_H
#define ORVANE_SIM_CHIPSIMULATOR_H

#include "ptysimulator.h"

namespace sim {

namespace chip {
constexpr int kXaTypeCode = 20;
// Memory of a boot-loader type code.
std::size_t memorySizeForType(int typeCode);
// A record with its checksum: ':', count, address, type, data, checksum.
std::string record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data);
} // namespace chip

class ChipSimulator final : public PtySimulator {
public:
    explicit ChipSimulator(int typeCode = 13);
    ~ChipSimulator() override;

    int typeCode() const { return typeCode_; }
    // A fresh chip waits for its autobaud character and ignores everything else.
    void setSynced(bool on);
    bool synced() const;
    // Autobaud characters heard, whether or not they synchronised.
    int syncCount() const;
    // How long an erase keeps the chip busy (and deaf) before its '.'.
    void setEraseDelay(int ms);
    // The last frequency an oscillator record gave, 0 before any.
    int oscillatorMHz() const;
    // The bytes that record 05 reports for the indexes 0, 1, 2, ...
    void setMiscBytes(const std::vector<std::uint8_t>& bytes);
    // Flash semantics: programming can only clear bits. Off by default.
    void setFlashProgramming(bool on);
    // The blank answer '.' is one character where a host reads four, so the
    // host waits out its whole time-out. When set, "\r\n " follows the '.',
    // for tests that must not wait that long.
    void setFillBlankAnswer(bool on);

private:
    void onByte(std::uint8_t byte, SimClock::time_point at, int baud) override;
    void idleByte(std::uint8_t byte);
    void echo(char c, std::size_t position);
    void handleRecord(int baud, SimClock::time_point at);
    // Carries out a whole record with a good checksum and returns its answer;
    // `refusal` is 0 when accepted, else the status character to send.
    std::string execute(const std::vector<std::uint8_t>& bytes, char& refusal, SimClock::time_point at);
    // Length of the accepted answer to a record, which a refusal keeps.
    static std::size_t answerLength(const std::vector<std::uint8_t>& bytes);

    const int typeCode_;
    const char syncChar_;
    bool synced_ = false;
    int syncCount_ = 0;
    int eraseDelayMs_ = 50;
    int oscMHz_ = 0;
    bool flash_ = false;
    bool fillBlank_ = false;
    std::vector<std::uint8_t> misc_{0x15, 0xDD, 0x00};

    std::string record_;
    std::size_t expected_ = 0;
    std::optional<Fault> fault_;
    bool swallowDot_ = false;
    SimClock::time_point lastByte_{};
    SimClock::time_point busyUntil_{};
};

} // namespace sim

#endif
