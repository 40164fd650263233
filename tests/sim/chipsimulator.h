// ChipSimulator: the serial boot loader of a Philips 80C51 flash chip. It
// autobauds on 'U' ('f' for the XA chip, type code 20), echoes what it hears
// and answers ASCII records in Intel HEX form: 00 data, 02 oscillator,
// 03 erase (chip, block, 4 KB block), 04 display and blank check (followed by
// a '.' that it takes without echo), 05 byte read.
//
// Answers after the echo:
//   00, 02     ".\r\n"
//   03         erase: nothing at once; '.' when the erase is done (after the
//              erase delay); configuration write (04, 05, 06): '.' at once
//   04 display "\r\nAAAA=" and the data as hex pairs per 16 bytes, then "\r\n"
//   04 blank   '.' when blank, else the first used address as four hex digits
//   05         the byte as a hex pair, ".\r\n" (00 ss: the misc bytes; 07 ss:
//              security bits, status byte, boot vector)
// A refusal ('X' for a bad record checksum, 'R' for anything the loader will
// not do) stands where the answer begins and keeps the accepted answer's
// length, so that a host reading a fixed length sees it.
#ifndef ORVANE_SIM_CHIPSIMULATOR_H
#define ORVANE_SIM_CHIPSIMULATOR_H

#include "ptysimulator.h"

#include <functional>
#include <map>
#include <utility>

namespace sim {

namespace chip {
constexpr int kXaTypeCode = 20;
// The configuration bytes as a fresh or fully erased chip holds them: the
// loader runs at reset, from FC00h.
constexpr std::uint8_t kDefaultStatus = 0xFF;
constexpr std::uint8_t kDefaultVector = 0xFC;

// What the chip does with one configuration-write record it was told to fail.
enum class ConfigFault {
    Refuse, // answers 'R' and changes nothing
    Silent, // echoes, then says nothing and changes nothing
    Ignore, // answers '.' and changes nothing
};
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

    // Configuration bytes. Programming them only clears bits (always);
    // security bit n (1 to 3) is bit n of the security byte, 1 = programmed.
    void setConfig(std::uint8_t status, std::uint8_t vector, std::uint8_t security);
    std::uint8_t statusByte() const;
    std::uint8_t bootVector() const;
    std::uint8_t securityByte() const;
    // Where execution starts after a reset: 0000h with status 00, else the
    // boot vector's page.
    unsigned resetAddress() const;
    // Every configuration write with this function and selection code (the
    // first two data bytes) fails as told, until cleared.
    void failConfigWrite(std::uint8_t function, std::uint8_t select, chip::ConfigFault how);
    void clearConfigFaults();
    // The blank answer '.' is one character where a host reads four, so the
    // host waits out its whole time-out. When set, "\r\n " follows the '.',
    // for tests that must not wait that long.
    void setFillBlankAnswer(bool on);
    // While set, every answer (what follows the echo, a refusal included)
    // goes through `edit` with the record as heard, and what it returns goes
    // on the line: characters lost, added or changed there. Runs on the
    // simulator's thread with its state locked; pass nullptr to end it.
    using AnswerEdit = std::function<std::string(const std::string& record, const std::string& answer)>;
    void setAnswerEdit(AnswerEdit edit);

private:
    void onByte(std::uint8_t byte, SimClock::time_point at, int baud) override;
    void idleByte(std::uint8_t byte, SimClock::time_point at);
    void echo(char c, std::size_t position);
    void handleRecord(int baud, SimClock::time_point at);
    // Carries out a whole record with a good checksum and returns its answer;
    // `refusal` is 0 when accepted, else the status character to send.
    std::string execute(const std::vector<std::uint8_t>& bytes, char& refusal, SimClock::time_point at);
    // Length of the accepted answer to a record, which a refusal keeps.
    static std::size_t answerLength(const std::vector<std::uint8_t>& bytes);
    // Misc write functions 04, 05 and 06; `silent` when no answer is to go.
    std::string configWrite(const std::uint8_t* data, std::size_t count, char& refusal, bool& silent);

    const int typeCode_;
    const char syncChar_;
    bool synced_ = false;
    int syncCount_ = 0;
    int eraseDelayMs_ = 50;
    int oscMHz_ = 0;
    bool flash_ = false;
    bool fillBlank_ = false;
    std::vector<std::uint8_t> misc_{0x15, 0xDD, 0x00};
    std::uint8_t status_ = chip::kDefaultStatus;
    std::uint8_t vector_ = chip::kDefaultVector;
    std::uint8_t security_ = 0;
    std::map<std::pair<std::uint8_t, std::uint8_t>, chip::ConfigFault> configFaults_;
    AnswerEdit answerEdit_;

    std::string record_;
    std::size_t expected_ = 0;
    std::optional<Fault> fault_;
    bool swallowDot_ = false;
    SimClock::time_point lastByte_{};
    SimClock::time_point busyUntil_{};
};

} // namespace sim

#endif
