#include "operations/opframe.h"

#include "protocol/boardframes.h"
#include "protocol/isprecords.h"

namespace opframe {

namespace {

const Block kBlocks[kBlockCount] = {
    {0x0000, 0x1FFF, 512},  {0x2000, 0x3FFF, 512},  {0x4000, 0x7FFF, 1024},
    {0x8000, 0xBFFF, 1024}, {0xC000, 0xFFFF, 1024},
};

} // namespace

Family familyOf(int deviceTypeCode)
{
    if (deviceTypeCode >= 0 && deviceTypeCode <= 3)
        return Family::Board;
    if (deviceTypeCode >= 4 && deviceTypeCode <= 20)
        return Family::Isp;
    return Family::None;
}

int addressMaxLength(OpKind kind, int deviceTypeCode)
{
    switch (kind) {
    case OpKind::Erase:
        return 5;
    case OpKind::Verify:
        return 4;
    default:
        // Signed comparison: the no-device code 10000 gets 4 digits too.
        return deviceTypeCode <= 3 ? 5 : 4;
    }
}

bool acceptAddressKey(QChar ch, int textLength, bool hasSelection, int maxLength)
{
    if (ch.unicode() == 8)
        return true;
    if (!protocol::IsHexDigit(ch.unicode()))
        return false;
    return hasSelection || textLength != maxLength;
}

bool parseHexAddress(const QString& text, int maxDigits, std::uint32_t& value)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > maxDigits || maxDigits > 7)
        return false;
    std::uint32_t v = 0;
    for (QChar c : t) {
        const int nibble = protocol::HexDigitValue(c.unicode());
        if (nibble < 0)
            return false;
        v = v * 16 + std::uint32_t(nibble);
    }
    value = v;
    return true;
}

Range validateRange(const QString& startText, const QString& endText, std::uint32_t bufferSize, int maxDigits)
{
    Range r;
    if (startText.trimmed().isEmpty() || endText.trimmed().isEmpty()) {
        r.error = RangeError::Incomplete;
        return r;
    }
    if (!parseHexAddress(startText, maxDigits, r.start) || !parseHexAddress(endText, maxDigits, r.end)
        || bufferSize == 0 || r.start > bufferSize - 1 || r.end > bufferSize - 1) {
        r.error = RangeError::TooLarge;
        return r;
    }
    if (r.end < r.start)
        r.error = RangeError::EndBeforeStart;
    return r;
}

const Block& block(int index)
{
    return kBlocks[index];
}

QString bankCaption(int bank)
{
    return QStringLiteral("BANK %1 (0x%2-0x%3)").arg(bank).arg(hex5(bankFirst(bank)), hex5(bankLast(bank)));
}

QString blockCaption(int index)
{
    const Block& b = kBlocks[index];
    const auto hex4 = [](std::uint32_t v) {
        return QString::number(v, 16).rightJustified(4, QLatin1Char('0')).toUpper();
    };
    return QStringLiteral("BLOCK %1 (0x%2-0x%3)").arg(index).arg(hex4(b.first), hex4(b.last));
}

std::uint32_t bankFirst(int bank)
{
    return static_cast<std::uint32_t>(bank) * kBankSize;
}

std::uint32_t bankLast(int bank)
{
    return bankFirst(bank) + kBankSize - 1;
}

int blocksOffered(int deviceTypeCode)
{
    switch (deviceTypeCode) {
    case 16:
        return 1;
    case 4:
    case 5:
    case 10:
    case 17:
        return 2;
    case 6:
    case 7:
    case 11:
    case 18:
        return 3;
    default:
        return kBlockCount;
    }
}

int boardUnits(std::uint32_t first, std::uint32_t last)
{
    if (last < first)
        return 0;
    const std::uint64_t n = std::uint64_t(last) - first + 1;
    return static_cast<int>((n + kBoardUnitBytes - 1) / kBoardUnitBytes);
}

int ispUnits(std::uint32_t first, std::uint32_t last)
{
    if (last < first)
        return 0;
    const std::uint64_t n = std::uint64_t(last) - first + 1;
    return static_cast<int>((n + kIspUnitBytes - 1) / kIspUnitBytes);
}

void boardWindow(std::uint32_t start, std::uint32_t end, std::uint32_t& first, std::uint32_t& last)
{
    first = start & ~std::uint32_t(0xFF);
    last = first + kBoardUnitBytes * static_cast<std::uint32_t>(boardUnits(first, end)) - 1;
}

QString hex5(std::uint32_t value)
{
    return QString::number(value, 16).rightJustified(5, QLatin1Char('0')).toUpper();
}

QString ioMapRefusal(const QString& operation)
{
    return QStringLiteral("地址范围已经延伸到I/O映射区(F000H-FFFFH),") + operation + QStringLiteral("无效");
}

std::vector<Segment> boardSegments(std::uint32_t start, std::uint32_t end)
{
    const std::uint32_t pageMask = kBoardUnitBytes - 1;
    const std::uint32_t windowStart = start & ~pageMask;
    const std::uint32_t windowEnd = end | pageMask;
    const std::uint32_t firstBank = windowStart / kBankSize;
    const std::uint32_t lastBank = windowEnd / kBankSize;
    const std::uint32_t belowIoMap = std::uint32_t(protocol::kBoardIoMapStart) - 1;
    std::vector<Segment> segments;
    for (std::uint32_t b = firstBank; b <= lastBank; ++b) {
        const std::uint32_t base = b * kBankSize;
        segments.push_back(
            {b == firstBank ? windowStart : base, b == lastBank ? windowEnd : base + belowIoMap});
    }
    return segments;
}

Outcome outcomeFor(int transferResult)
{
    Outcome o;
    switch (transferResult) {
    case kDone:
        o.beeps = 1;
        o.successText = true;
        o.log = true;
        o.closeIfAsked = true;
        break;
    case kRefused:
        o.beeps = 3;
        o.failureText = true;
        o.log = true;
        break;
    case kCancelled:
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
