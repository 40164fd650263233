// Intel HEX reader and writer, free of Qt so that the fuzzer can drive the
// reader directly.
#include "controls/hexedit_model.h"

#include <algorithm>
#include <cstring>

namespace hexedit {
namespace {

constexpr int kTypeData = 0x00;
constexpr int kTypeEnd = 0x01;
constexpr int kTypeSegment = 0x02;
constexpr int kTypeStartSegment = 0x03;
constexpr int kTypeLinear = 0x04;
constexpr int kTypeStartLinear = 0x05;
constexpr char kDosEof = 0x1A;
constexpr std::size_t kMaxRecordBytes = 255 + 5;
constexpr std::uint64_t kSegment = 0x10000;

// Value of each character as a hex digit, -1 for every other character.
struct DigitTable {
    std::int8_t value[256];
    constexpr DigitTable() : value()
    {
        for (int c = 0; c < 256; ++c) {
            value[c] = -1;
        }
        for (int d = 0; d < 10; ++d) {
            value['0' + d] = static_cast<std::int8_t>(d);
        }
        for (int d = 0; d < 6; ++d) {
            value['A' + d] = static_cast<std::int8_t>(10 + d);
            value['a' + d] = static_cast<std::int8_t>(10 + d);
        }
    }
};
constexpr DigitTable kDigitValues;

int DigitValue(char c)
{
    return kDigitValues.value[static_cast<unsigned char>(c)];
}

bool IsLineSpace(char c)
{
    return c == ' ' || c == '\t';
}
bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// The two upper-case hex digits of every byte value.
struct PairTable {
    char text[256][2];
    constexpr PairTable() : text()
    {
        const char digits[] = "0123456789ABCDEF";
        for (int v = 0; v < 256; ++v) {
            text[v][0] = digits[v >> 4];
            text[v][1] = digits[v & 0x0F];
        }
    }
};
constexpr PairTable kPairs;

// Longest record line: mark, count, address, type, 255 data bytes, sum, CR LF.
constexpr std::size_t kMaxRecordChars = 1 + 2 * (4 + 255 + 1) + 2;

char* PutByte(char* out, unsigned value, unsigned& sum)
{
    value &= 0xFF;
    out[0] = kPairs.text[value][0];
    out[1] = kPairs.text[value][1];
    sum += value;
    return out + 2;
}

void AppendRecord(std::string& out, unsigned type, unsigned address, const std::uint8_t* data,
                  std::size_t count)
{
    char line[kMaxRecordChars];
    char* p = line;
    unsigned sum = 0;
    *p++ = ':';
    p = PutByte(p, static_cast<unsigned>(count), sum);
    p = PutByte(p, address >> 8, sum);
    p = PutByte(p, address, sum);
    p = PutByte(p, type, sum);
    for (std::size_t i = 0; i < count; ++i) {
        p = PutByte(p, data[i], sum);
    }
    unsigned ignored = 0;
    p = PutByte(p, (0x100 - (sum & 0xFF)) & 0xFF, ignored);
    *p++ = '\r';
    *p++ = '\n';
    out.append(line, static_cast<std::size_t>(p - line));
}

// True when two data records give one address different values. Runs are
// visited in address order; the run reaching furthest so far starts at or
// before the current one, so it covers the whole overlap, and agreeing with
// it means agreeing with every earlier run there.
bool RunsContradict(const HexParseResult& parsed)
{
    const std::vector<HexDataRun>& runs = parsed.runs;
    const auto lower = [](const HexDataRun& a, const HexDataRun& b) { return a.address < b.address; };
    // Files are nearly always written in address order; only others are sorted.
    std::vector<HexDataRun> sorted;
    const std::vector<HexDataRun>* inOrder = &runs;
    if (!std::is_sorted(runs.begin(), runs.end(), lower)) {
        sorted = runs;
        std::stable_sort(sorted.begin(), sorted.end(), lower);
        inOrder = &sorted;
    }
    const HexDataRun* reach = nullptr;
    for (const HexDataRun& run : *inOrder) {
        if (reach != nullptr && run.address < reach->address + reach->length) {
            const std::uint64_t overlapEnd =
                std::min(run.address + run.length, reach->address + reach->length);
            const std::uint8_t* mine = parsed.bytes.data() + run.offset;
            const std::uint8_t* theirs = parsed.bytes.data() + reach->offset + (run.address - reach->address);
            if (std::memcmp(mine, theirs, static_cast<std::size_t>(overlapEnd - run.address)) != 0) {
                return true;
            }
        }
        if (reach == nullptr || run.address + run.length > reach->address + reach->length) {
            reach = &run;
        }
    }
    return false;
}

} // namespace

int HexPairValue(char high, char low)
{
    const int h = DigitValue(high);
    const int l = DigitValue(low);
    if ((h | l) < 0) {
        return -1;
    }
    return h * 16 + l;
}

bool ParseIntelHex(const char* text, std::size_t size, HexParseResult& result)
{
    result = HexParseResult{};
    if (text == nullptr) {
        return false;
    }
    std::uint64_t base = 0;
    bool anyRecord = false;
    std::uint8_t record[kMaxRecordBytes];
    std::size_t pos = 0;
    // Room for what a text of 16-byte records holds (a data byte takes two
    // characters), so that the lists do not grow piece by piece.
    result.bytes.reserve(size / 2);
    result.runs.reserve(size / 44 + 1);
    while (pos < size) {
        const char c = text[pos];
        if (IsLineSpace(c) || IsLineEnd(c)) {
            ++pos;
            continue;
        }
        if (c == kDosEof) {
            break;
        }
        if (c != ':') {
            return false; // stray character between records
        }
        ++pos;
        // One record: hex pairs up to the end of the line; trailing blanks only.
        std::size_t n = 0;
        unsigned sum = 0;
        while (pos < size) {
            const int h = DigitValue(text[pos]);
            if (h < 0) {
                if (IsLineEnd(text[pos]) || IsLineSpace(text[pos]) || text[pos] == kDosEof) {
                    break;
                }
                return false;
            }
            if (pos + 1 >= size) {
                return false; // odd digit at the end of the text
            }
            const int l = DigitValue(text[pos + 1]);
            if (l < 0 || n >= kMaxRecordBytes) {
                return false;
            }
            const unsigned v = static_cast<unsigned>(h * 16 + l);
            record[n++] = static_cast<std::uint8_t>(v);
            sum += v;
            pos += 2;
        }
        while (pos < size && IsLineSpace(text[pos])) {
            ++pos;
        }
        if (pos < size && !IsLineEnd(text[pos]) && text[pos] != kDosEof) {
            return false; // something after the checksum on the same line
        }
        if (n < 5 || n != static_cast<std::size_t>(record[0]) + 5) {
            return false;
        }
        if ((sum & 0xFF) != 0) {
            return false;
        }
        anyRecord = true;
        const std::size_t count = record[0];
        const unsigned offset = (static_cast<unsigned>(record[1]) << 8) | record[2];
        const int type = record[3];
        const std::uint8_t* data = record + 4;
        switch (type) {
        case kTypeData:
            if (count > 0) {
                HexDataRun run;
                run.address = base + offset;
                run.offset = result.bytes.size();
                run.length = count;
                result.bytes.insert(result.bytes.end(), data, data + count);
                result.runs.push_back(run);
                result.extent = std::max(result.extent, run.address + count);
            }
            break;
        case kTypeEnd:
            if (count != 0) {
                return false;
            }
            return !RunsContradict(result);
        case kTypeSegment:
            if (count != 2) {
                return false;
            }
            base = ((static_cast<std::uint64_t>(data[0]) << 8) | data[1]) << 4;
            break;
        case kTypeLinear:
            if (count != 2) {
                return false;
            }
            base = ((static_cast<std::uint64_t>(data[0]) << 8) | data[1]) << 16;
            break;
        case kTypeStartSegment:
        case kTypeStartLinear:
            if (count != 4) {
                return false;
            }
            break;
        default:
            break; // no meaning for other types; nothing stored
        }
    }
    return anyRecord && !RunsContradict(result);
}

bool PlaceIntelHex(const HexParseResult& parsed, std::uint64_t start, std::uint64_t limit, bool dropOutside,
                   std::vector<std::uint8_t>& image)
{
    std::uint64_t need = 0;
    for (const HexDataRun& run : parsed.runs) {
        const std::uint64_t end = run.address + run.length;
        if (run.address < start || end - start > limit) {
            if (!dropOutside) {
                return false;
            }
        }
        if (end > start) {
            need = std::max(need, std::min(end - start, limit));
        }
    }
    image.assign(static_cast<std::size_t>(need), kEmptyByte);
    for (const HexDataRun& run : parsed.runs) {
        const std::uint64_t from = std::max(run.address, start);
        const std::uint64_t to = std::min(run.address + run.length, start + need);
        if (from < to) {
            std::memcpy(image.data() + (from - start),
                        parsed.bytes.data() + run.offset + (from - run.address),
                        static_cast<std::size_t>(to - from));
        }
    }
    return true;
}

bool FormatIntelHex(const std::uint8_t* data, std::size_t size, std::uint64_t base, std::string& text)
{
    text.clear();
    if ((size > 0 && data == nullptr) || base + size > 0x100000000ull) {
        return false;
    }
    text.reserve(size / 16 * 44 + 64);
    std::uint64_t upper = 0; // upper 16 address bits the reader assumes
    std::size_t runStart = 0;
    std::size_t runLen = 0;
    auto flush = [&]() {
        if (runLen == 0) {
            return;
        }
        const std::uint64_t address = base + runStart;
        if ((address >> 16) != upper) {
            upper = address >> 16;
            const std::uint8_t ext[2] = {static_cast<std::uint8_t>(upper >> 8),
                                         static_cast<std::uint8_t>(upper)};
            AppendRecord(text, kTypeLinear, 0, ext, 2);
        }
        AppendRecord(text, kTypeData, static_cast<unsigned>(address & 0xFFFF), data + runStart, runLen);
        runLen = 0;
    };
    for (std::size_t i = 0; i < size; ++i) {
        if ((base + i) % kSegment == 0) {
            flush(); // records never cross a 64 KB boundary
        }
        if (data[i] != kEmptyByte && runLen < 15) {
            if (runLen == 0) {
                runStart = i;
            }
            ++runLen;
        } else if (runLen > 0) {
            if (runLen == 15) {
                ++runLen; // the 16th byte joins whatever its value
            }
            flush();
        }
    }
    flush();
    text += ":00000001FF\r\n";
    return true;
}

} // namespace hexedit
