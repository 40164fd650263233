// The hex buffer's plain parts, free of any widget: the memory image with its
// per-byte attributes, the edit history, the view geometry and the Intel HEX
// codec. THexEdit (hexedit.h) puts them on screen.
#ifndef ORVANE_CONTROLS_HEXEDIT_MODEL_H
#define ORVANE_CONTROLS_HEXEDIT_MODEL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "controls/tcolor.h"

namespace hexedit {

constexpr std::uint8_t kEmptyByte = 0xFF;

// Largest image the control accepts; a device image is at most 512 KB, and
// anything above this is refused rather than risking an allocation of
// gigabytes from one wrong argument or file.
constexpr std::int64_t kMaxCells = 16 * 1024 * 1024;

// True when [address, address + length) lies inside [0, size); computed in
// 64 bits so that no sum can overflow.
constexpr bool RangeInside(std::int64_t address, std::int64_t length, std::int64_t size)
{
    return address >= 0 && length >= 0 && address <= size && length <= size - address;
}

// Attributes of one byte as the painting and typing code see them.
struct CellAttr {
    TColor colour = clBlack;
    std::int32_t modifyCount = 0;
    std::uint8_t protect = 0;
};

// The bytes, their colours and protection flags live in arrays of their
// own (six bytes a cell, so that a 16 MB image stays affordable and whole-
// image copies are plain memory copies). Modification counts are nonzero
// only for bytes the user typed into, so they are kept apart, for those
// cells alone.
class HexImage {
public:
    int Size() const { return static_cast<int>(bytes_.size()); }
    const std::uint8_t* Bytes() const { return bytes_.data(); }
    std::uint8_t Byte(int index) const { return bytes_[static_cast<std::size_t>(index)]; }
    void SetByte(int index, std::uint8_t value) { bytes_[static_cast<std::size_t>(index)] = value; }
    CellAttr Attr(int index) const;
    TColor Colour(int index) const { return colours_[static_cast<std::size_t>(index)]; }
    void SetCellColour(int index, TColor colour) { colours_[static_cast<std::size_t>(index)] = colour; }
    bool Protected(int index) const { return protect_[static_cast<std::size_t>(index)] != 0; }
    int ModifyCount(int index) const;
    // Adds delta to the cell's modification count; returns the new count.
    int AddModifyCount(int index, int delta);
    bool Contains(std::int64_t address, std::int64_t length) const
    {
        return RangeInside(address, length, Size());
    }
    // Heap bytes held for the cells (the benchmark's memory figure).
    std::size_t MemoryBytes() const;

    // Reallocates to n cells, every one empty, in the given colour, unprotected.
    // False (and nothing changed) for a size out of range or when memory runs out.
    bool Resize(std::int64_t n, TColor colour);
    // Every cell: empty byte, colour, modification count 0; protection
    // cleared only when unprotect is true.
    void Blank(TColor colour, bool unprotect);
    bool Write(std::int64_t address, std::int64_t length, const std::uint8_t* data, TColor colour);
    bool Read(std::int64_t address, std::int64_t length, std::uint8_t* destination) const;
    bool SetColour(std::int64_t address, std::int64_t count, TColor colour);
    void SetAllColours(TColor colour);
    // Protects cells lo .. hi inclusive; false when either lies outside.
    bool Protect(std::int64_t lo, std::int64_t hi);
    void ClearModifyCounts() { modifyCounts_.clear(); }
    // Puts a whole new image in place: bytes from data, rest empty, in colour,
    // modification counts 0, protection kept. n must not exceed Size().
    void Replace(const std::uint8_t* data, std::int64_t n, TColor colour);

private:
    std::vector<std::uint8_t> bytes_;
    std::vector<TColor> colours_;
    std::vector<std::uint8_t> protect_;
    std::unordered_map<std::int32_t, std::int32_t> modifyCounts_;
};

// Where the caret was when a byte was typed: undo and redo put it back there.
struct EditPlace {
    std::int32_t column = 0;
    std::int32_t row = 0;
    std::int32_t topLine = 0;
};

// Typed byte edits, oldest first, with a redo tail.
class EditHistory {
public:
    static constexpr int kCapacity = 10000;
    enum Kind { kAscii = 0, kHighNibble = 1, kLowNibble = 2 };
    struct Entry {
        std::int32_t index = 0;
        std::uint8_t stored = 0;
        std::int32_t kind = 0;
        EditPlace place;
    };

    int Count() const { return count_; }
    // Records an edit; when full the oldest entry is dropped first. A new
    // edit leaves nothing to redo. The caret returns to where a byte was
    // last typed into, so every entry of that byte takes the new place.
    void Append(int index, std::uint8_t before, int kind, const EditPlace& place = EditPlace{});
    // Drops the oldest entry, moving every other one down.
    void MovePrior();
    // The entry an undo takes back (count is lowered); null when none.
    Entry* StepBack();
    // The entry a redo applies again (count is raised); null when none.
    Entry* StepForward();
    void Clear() { count_ = redoLimit_ = 0; }
    const Entry& At(int i) const { return entries_[static_cast<std::size_t>(i)]; }

private:
    std::array<Entry, kCapacity> entries_{};
    int count_ = 0;
    int redoLimit_ = 0;
};

// Areas of a position.
enum HexArea { kAreaNone = 0, kAreaAddress = 1, kAreaHexLeft = 2, kAreaHexRight = 3, kAreaAscii = 4 };

struct HexPosition {
    int column = 0;
    int row = 0;
    int topLine = 0;
    int area = kAreaHexLeft;
    int nibble = 0; // 0 high, 1 low

    std::int64_t Line() const { return static_cast<std::int64_t>(topLine) + row; }
    std::int64_t Index(int bytesPerLine) const { return Line() * bytesPerLine + column; }
    bool operator==(const HexPosition& o) const
    {
        return column == o.column && row == o.row && topLine == o.topLine && area == o.area
               && nibble == o.nibble;
    }
    bool operator!=(const HexPosition& o) const { return !(*this == o); }
};

// Geometry of the view: what the layout pass computes from the font
// metrics, the client size and the spacing properties.
struct HexLayoutInput {
    int bytesPerLine = 16;
    std::int64_t displayLength = 0;
    int cw = 8;
    int lh = 15;
    int clientWidth = 0;
    int clientHeight = 0;
    int leftBorderSpace = 15;
    int adrDataSpace = 25;
    int hexLHexRSpace = 5;
    int dataAsciiSpace = 20;
    int adrSize = 4;
    bool showAddress = true;
    bool showAscii = true;
    bool showCaption = true;
    bool showLastLine = false;
};

struct HitResult {
    int row = -1;
    int column = 0;
    int area = kAreaNone;
    int nibble = 0;
};

class HexLayout {
public:
    static constexpr int kCaptionTop = 5;
    static constexpr int kCaptionGap = 5;
    static constexpr int kRightMargin = 10;

    HexLayout() { Compute(HexLayoutInput{}); }
    explicit HexLayout(const HexLayoutInput& in) { Compute(in); }
    void Compute(const HexLayoutInput& in);

    const HexLayoutInput& Input() const { return in_; }
    int DataTop() const { return dataTop_; }
    int FullRows() const { return fullRows_; }
    int VisibleRows() const { return visibleRows_; }
    int PaintedRows() const { return in_.showLastLine ? visibleRows_ : fullRows_; }
    int PartialRowHeight() const { return partialRowHeight_; }
    int AddressX() const { return addressX_; }
    int AddressWidth() const { return addressWidth_; }
    int HexX() const { return hexX_; }
    int HalfWidth() const { return halfWidth_; }
    int RightX() const { return rightX_; }
    int AsciiX() const { return asciiX_; }
    int AsciiWidth() const { return asciiWidth_; }
    int TotalLines() const { return totalLines_; }
    int MaxTopLine() const { return maxTopLine_; }
    int MaxHorizontal() const { return maxHorizontal_; }

    // x of byte column j in the hex columns and in the ASCII column, and y of
    // window row r; none of them shifted by the horizontal position.
    int HexByteX(int j) const;
    int AsciiByteX(int j) const;
    int RowY(int r) const { return dataTop_ + r * in_.lh; }
    // True when row r is the partial last row of the window.
    bool IsPartialRow(int r) const { return r >= fullRows_; }

    // The hit test of a client point, given the view's scroll positions.
    HitResult HitTest(int x, int y, int topLine, int horizontal) const;

private:
    HexLayoutInput in_;
    int dataTop_ = 0;
    int fullRows_ = 0;
    int visibleRows_ = 0;
    int partialRowHeight_ = 0;
    int addressX_ = 0;
    int addressWidth_ = 0;
    int hexX_ = 0;
    int halfWidth_ = 0;
    int rightX_ = 0;
    int asciiX_ = 0;
    int asciiWidth_ = 0;
    int contentRight_ = 0;
    int totalLines_ = 0;
    int maxTopLine_ = 0;
    int maxHorizontal_ = 0;
};

// The address column's text: `digits` upper-case hex digits (1 to 7, any
// other count gives 4); a wider address shows its first digits.
std::string FormatAddress(std::int64_t address, int digits);

// Intel HEX. A parsed file is a list of data runs at absolute addresses
// (extended segment and linear address records applied); nothing is placed
// anywhere until the whole text has been checked.
struct HexDataRun {
    std::uint64_t address = 0;
    std::size_t offset = 0; // into HexParseResult::bytes
    std::size_t length = 0;
};

struct HexParseResult {
    std::vector<std::uint8_t> bytes;
    std::vector<HexDataRun> runs;
    std::uint64_t extent = 0; // highest address + 1 over all data
};

// Two hex characters to a byte (either case); -1 when either is no hex digit.
int HexPairValue(char high, char low);

// Parses a whole Intel HEX text. False for a malformed record, a bad
// checksum, a stray character, a text without any record, or records that
// give one address two different values (a repeat of the same bytes is
// fine); the text after
// an end-of-file record (or a DOS end-of-file mark) is ignored.
bool ParseIntelHex(const char* text, std::size_t size, HexParseResult& result);

// Places the parsed data into an image of `limit` bytes that starts at file
// address `start` and is pre-filled with 0xFF. With `dropOutside` false any
// byte outside [start, start + limit) makes it fail; with it true such
// bytes are left out.
bool PlaceIntelHex(const HexParseResult& parsed, std::uint64_t start, std::uint64_t limit, bool dropOutside,
                   std::vector<std::uint8_t>& image);

// Writes the records of a buffer: runs of non-empty bytes, at most 16 per
// record (the 16th joins whatever its value), record addresses base +
// index, then ":00000001FF". Addresses above 0xFFFF get extended linear
// address records, and no record crosses a 64 KB boundary. Every line ends
// in CR LF. Empty when base + size runs past 32-bit addresses.
bool FormatIntelHex(const std::uint8_t* data, std::size_t size, std::uint64_t base, std::string& text);

} // namespace hexedit

#endif
