// The rules shared by the read, blank-check, program, erase and verify
// dialogs that need no window: address entry and validation, the BANK and
// BLOCK tables, the board range split into bank segments, gauge units, the
// log prefixes and error texts and the way a transfer result is reported.
#ifndef ORVANE_OPERATIONS_OPFRAME_H
#define ORVANE_OPERATIONS_OPFRAME_H

#include <QString>

#include <cstdint>
#include <vector>

namespace opframe {

// Prefixes of the log records: the download boards' and the boot-loader
// chips'.
inline const QString kBoardLog = QStringLiteral("KX下载仪系列: ");
inline const QString kChipLog = QStringLiteral("PHILIPS MCU: ");

// The error texts every operation shows alike: communication error in the
// status bar and in its box, the buffer refusing a copy (plain, with the
// full-width mark of the read command, with the mark of the range erase), no
// device chosen.
inline const QString kCommErrorText = QStringLiteral("通信出错");
inline const QString kCommErrorBox = QStringLiteral("通信出错!");
inline const QString kAppError = QStringLiteral("应用程序出错");
inline const QString kAppErrorFull = QStringLiteral("应用程序出错！");
inline const QString kAppErrorBox = QStringLiteral("应用程序出错!");
inline const QString kNoSuchDevice = QStringLiteral("没有这种芯片类型");

enum class OpKind { Read, BlankCheck, Program, Erase, Verify };

enum class Family { Board, Isp, None };

// 0..3 download boards (frames), 4..20 boot-loader chips (records), else none.
Family familyOf(int deviceTypeCode);

// The longest address text the key filter lets the user type.
int addressMaxLength(OpKind kind, int deviceTypeCode);

// Key filter of the address edits: may the typed character `ch` enter an
// edit whose text is `textLength` long? Backspace is always accepted.
bool acceptAddressKey(QChar ch, int textLength, bool hasSelection, int maxLength);

// Hexadecimal address text, at most `maxDigits` digits, no sign or prefix.
// Fails (false) on anything else, so no text can give a negative address.
bool parseHexAddress(const QString& text, int maxDigits, std::uint32_t& value);

enum class RangeError { None, Incomplete, TooLarge, EndBeforeStart };

struct Range {
    RangeError error = RangeError::None;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

// The address-range check of the action button. Text that is not a short
// enough hexadecimal number (only reachable by pasting) counts as too large.
Range validateRange(const QString& startText, const QString& endText, std::uint32_t bufferSize,
                    int maxDigits);

constexpr int kBankCount = 8;
constexpr std::uint32_t kBankSize = 0x10000;
constexpr int kBlockCount = 5;
// Bytes per board read request and per boot-loader display record.
constexpr std::uint32_t kBoardUnitBytes = 256;
constexpr std::uint32_t kIspUnitBytes = 16;

struct Block {
    std::uint32_t first;
    std::uint32_t last;
    int units;
};

const Block& block(int index);
QString bankCaption(int bank);
QString blockCaption(int block);
std::uint32_t bankFirst(int bank);
std::uint32_t bankLast(int bank);

// BLOCK boxes offered for a device: the blocks its memory reaches.
int blocksOffered(int deviceTypeCode);

// Units of a run over [first, last]: 256-byte requests or 16-byte records.
int boardUnits(std::uint32_t first, std::uint32_t last);
int ispUnits(std::uint32_t first, std::uint32_t last);

// A board range read asks for whole 256-byte requests around [start, end].
void boardWindow(std::uint32_t start, std::uint32_t end, std::uint32_t& first, std::uint32_t& last);

// Five upper-case, zero-padded hex digits, as the log records show addresses.
QString hex5(std::uint32_t value);

// A board range with an end in a bank's I/O map is refused with this status;
// `operation` is the dialog's verb ("编程", ...).
QString ioMapRefusal(const QString& operation);

struct Segment {
    std::uint32_t first;
    std::uint32_t last;
};

// The pages a board write of [start, end] covers: whole 256-byte pages
// around the range, one segment per bank, each stopping below its bank's
// I/O map except the last. More than one segment means the range crosses
// banks.
std::vector<Segment> boardSegments(std::uint32_t start, std::uint32_t end);

// TransferResult values of the protocol routines.
enum TransferCode { kDone = 0, kRefused = 1, kCommError = 2, kCancelled = 3 };

// How one transfer result is reported. Any value outside 0..3 is reported as
// a communication error, never as success.
struct Outcome {
    int beeps = 0;             // when the sound box is ticked
    bool successText = false;  // status: the operation's success text
    bool failureText = false;  // status: the operation's failure text
    bool commError = false;    // status and box "通信出错", red link icon
    bool log = false;          // a log record (success, failure or communication)
    bool closeAlways = false;  // cancelled: the dialog closes without a report
    bool closeIfAsked = false; // success: closes when close-after-success is ticked
};

Outcome outcomeFor(int transferResult);

} // namespace opframe

#endif
