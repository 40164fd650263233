/*
 * Turns address text, device codes and transfer results into plain values for the dialogs. A range
 * check trims and parses both texts, passes the two numbers to opcore::CheckRange and translates
 * its verdict into this namespace's RangeError. The functions keep no state between calls, so they
 * can be called in any order.
 */
#include "operations/opframe.h"

#include "opcore/opcore.h"
#include "protocol/devicemodel.h"
#include "protocol/isprecords.h"
#include "protocol/memorymap.h"
#include "protocol/transferresult.h"

namespace opframe {

int addressMaxLength(OpKind kind, int deviceTypeCode)
{
    switch (kind) {
    case OpKind::Erase:
        return 5;
    case OpKind::Verify:
        return 4;
    default:
        return opcore::AddressDigits(deviceTypeCode);
    }
}

bool acceptAddressKey(QChar ch, int textLength, bool hasSelection, int maxLength)
{
    // Code 8 is backspace; it is tested before the length so that a full edit can still be
    // corrected.
    if (ch.unicode() == 8)
        return true;
    if (!protocol::IsHexDigit(ch.unicode()))
        return false;
    // A typed character replaces a selection, so a full edit still takes one: with a limit of 4,
    // "12AB" refuses a fifth digit unless part of it is selected.
    return hasSelection || textLength != maxLength;
}

bool parseHexAddress(const QString& text, int maxDigits, std::uint32_t& value)
{
    const QString t = text.trimmed();
    // Seven digits give at most 0xFFFFFFF, so the 32-bit sum below cannot overflow.
    if (t.isEmpty() || t.size() > maxDigits || maxDigits > 7)
        return false;
    std::uint32_t v = 0;
    for (QChar c : t) {
        const int nibble = protocol::HexDigitValue(c.unicode());
        if (nibble < 0)
            return false;
        // "1F0" grows as 1, 31, 496.
        v = v * 16 + std::uint32_t(nibble);
    }
    value = v;
    return true;
}

Range validateRange(const QString& startText, const QString& endText, std::uint32_t bufferSize, int maxDigits)
{
    Range r;
    // Blank text is caught first because the parser fails on it too, which would turn Incomplete
    // into TooLarge.
    if (startText.trimmed().isEmpty() || endText.trimmed().isEmpty()) {
        r.error = RangeError::Incomplete;
        return r;
    }
    if (!parseHexAddress(startText, maxDigits, r.start) || !parseHexAddress(endText, maxDigits, r.end)) {
        r.error = RangeError::TooLarge;
        return r;
    }
    switch (opcore::CheckRange(r.start, r.end, bufferSize)) {
    case opcore::RangeError::None:
        break;
    case opcore::RangeError::TooLarge:
        r.error = RangeError::TooLarge;
        break;
    case opcore::RangeError::EndBeforeStart:
        r.error = RangeError::EndBeforeStart;
        break;
    }
    return r;
}

QString bankCaption(int bank)
{
    return QStringLiteral("BANK %1 (0x%2-0x%3)")
        .arg(bank)
        .arg(hex5(protocol::BankFirst(bank)), hex5(protocol::BankLast(bank)));
}

QString blockCaption(int index)
{
    const protocol::Block& b = protocol::BlockAt(index);
    const auto hex4 = [](std::uint32_t v) {
        return QString::number(v, 16).rightJustified(4, QLatin1Char('0')).toUpper();
    };
    return QStringLiteral("BLOCK %1 (0x%2-0x%3)").arg(index).arg(hex4(b.first), hex4(b.last));
}

QString hex5(std::uint32_t value)
{
    // Padding only widens: 1F becomes 0001F, while a longer number keeps all its digits.
    return QString::number(value, 16).rightJustified(5, QLatin1Char('0')).toUpper();
}

QString ioMapRefusal(const QString& operation)
{
    return QStringLiteral("地址范围已经延伸到I/O映射区(F000H-FFFFH),") + operation + QStringLiteral("无效");
}

Outcome outcomeFor(int transferResult)
{
    Outcome o;
    switch (transferResult) {
    case protocol::TransferDone:
        o.beeps = 1;
        o.successText = true;
        o.log = true;
        o.closeIfAsked = true;
        break;
    case protocol::TransferRefused:
        o.beeps = 3;
        o.failureText = true;
        o.log = true;
        break;
    case protocol::TransferCancelled:
        o.closeAlways = true;
        break;
    default:
        o.beeps = 3;
        o.commError = true;
        o.log = true;
        break;
    }
    return o;
}

} // namespace opframe
