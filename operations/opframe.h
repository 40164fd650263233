// What the read, blank-check, program, erase and verify dialogs share that
// needs no window: address entry and validation, the BANK and BLOCK captions,
// the log prefixes and error texts and the way a transfer result is
// reported. The banks, blocks and segments themselves are protocol/memorymap.h.
#ifndef ORVANE_OPERATIONS_OPFRAME_H
#define ORVANE_OPERATIONS_OPFRAME_H

#include <QString>

#include <cstdint>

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

QString bankCaption(int bank);
QString blockCaption(int block);

// Five upper-case, zero-padded hex digits, as the log records show addresses.
QString hex5(std::uint32_t value);

// A board range with an end in a bank's I/O map is refused with this status;
// `operation` is the dialog's verb ("编程", ...).
QString ioMapRefusal(const QString& operation);

// How one protocol::TransferResult is reported. Any value outside 0..3 is
// reported as a communication error, never as success.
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
