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

int DigitValue(char c)
{
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

bool IsLineSpace(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

const char kDigits[] = "0123456789ABCDEF";

void AppendByte(std::string& out, unsigned value, unsigned& sum)
{
  value &= 0xFF;
  out.push_back(kDigits[value >> 4]);
  out.push_back(kDigits[value & 0x0F]);
  sum += value;
}

void AppendRecord(std::string& out, unsigned type, unsigned address, const std::uint8_t* data,
                  std::size_t count)
{
  unsigned sum = 0;
  out.push_back(':');
  AppendByte(out, static_cast<unsigned>(count), sum);
  AppendByte(out, address >> 8, sum);
  AppendByte(out, address, sum);
  AppendByte(out, type, sum);
  for (std::size_t i = 0; i < count; ++i) {
    AppendByte(out, data[i], sum);
  }
  unsigned ignored = 0;
  AppendByte(out, (0x100 - (sum & 0xFF)) & 0xFF, ignored);
  out += "\r\n";
}

// True when two data records give one address different values. Runs are
// visited in address order; the run reaching furthest so far starts at or
// before the current one, so it covers the whole overlap, and agreeing with
// it means agreeing with every earlier run there.
bool RunsContradict(const HexParseResult& parsed)
{
  const std::vector<HexDataRun>& runs = parsed.runs;
  auto before = [&](std::size_t a, std::size_t b) { return runs[a].address < runs[b].address; };
  std::vector<std::size_t> order(runs.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  if (!std::is_sorted(order.begin(), order.end(), before)) {
    std::stable_sort(order.begin(), order.end(), before);
  }
  const HexDataRun* reach = nullptr;
  for (std::size_t i : order) {
    const HexDataRun& run = runs[i];
    if (reach != nullptr && run.address < reach->address + reach->length) {
      const std::uint64_t overlapEnd =
          std::min(run.address + run.length, reach->address + reach->length);
      const std::uint8_t* mine = parsed.bytes.data() + run.offset;
      const std::uint8_t* theirs =
          parsed.bytes.data() + reach->offset + (run.address - reach->address);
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

}  // namespace

int HexPairValue(char high, char low)
{
  const int h = DigitValue(high);
  const int l = DigitValue(low);
  if (h < 0 || l < 0) {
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
      return false;  // stray character between records
    }
    ++pos;
    // One record: hex pairs up to the end of the line; trailing blanks only.
    std::size_t n = 0;
    while (pos < size && !IsLineEnd(text[pos]) && !IsLineSpace(text[pos]) && text[pos] != kDosEof) {
      if (pos + 1 >= size) {
        return false;  // odd digit at the end of the text
      }
      const int v = HexPairValue(text[pos], text[pos + 1]);
      if (v < 0 || n >= kMaxRecordBytes) {
        return false;
      }
      record[n++] = static_cast<std::uint8_t>(v);
      pos += 2;
    }
    while (pos < size && IsLineSpace(text[pos])) {
      ++pos;
    }
    if (pos < size && !IsLineEnd(text[pos]) && text[pos] != kDosEof) {
      return false;  // something after the checksum on the same line
    }
    if (n < 5 || n != static_cast<std::size_t>(record[0]) + 5) {
      return false;
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      sum += record[i];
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
      break;  // no meaning for other types; nothing stored
    }
  }
  return anyRecord && !RunsContradict(result);
}

bool PlaceIntelHex(const HexParseResult& parsed, std::uint64_t start, std::uint64_t limit,
                   bool dropOutside, std::vector<std::uint8_t>& image)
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
    for (std::size_t i = 0; i < run.length; ++i) {
      const std::uint64_t a = run.address + i;
      if (a < start || a - start >= need) {
        continue;
      }
      image[static_cast<std::size_t>(a - start)] = parsed.bytes[run.offset + i];
    }
  }
  return true;
}

bool FormatIntelHex(const std::uint8_t* data, std::size_t size, std::uint64_t base,
                    std::string& text)
{
  text.clear();
  if ((size > 0 && data == nullptr) || base + size > 0x100000000ull) {
    return false;
  }
  text.reserve(size / 16 * 44 + 64);
  std::uint64_t upper = 0;  // upper 16 address bits the reader assumes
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
    AppendRecord(text, kTypeData, static_cast<unsigned>(address & 0xFFFF), data + runStart,
                 runLen);
    runLen = 0;
  };
  for (std::size_t i = 0; i < size; ++i) {
    if ((base + i) % kSegment == 0) {
      flush();  // records never cross a 64 KB boundary
    }
    if (data[i] != kEmptyByte && runLen < 15) {
      if (runLen == 0) {
        runStart = i;
      }
      ++runLen;
    } else if (runLen > 0) {
      if (runLen == 15) {
        ++runLen;  // the 16th byte joins whatever its value
      }
      flush();
    }
  }
  flush();
  text += ":00000001FF\r\n";
  return true;
}

}  // namespace hexedit
