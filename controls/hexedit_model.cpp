/*
 * Keeps a byte image with per-cell colour, protection and edit counts, logs typed edits, and does
 * the pixel arithmetic of the view. Methods taking an address range check it first and change
 * nothing on failure, while those taking a single index leave that check to the caller.
 * EditHistory is a flat array with two marks: undo lowers the count, redo raises it up to the
 * limit, and a new edit sets both to the same value. HexLayout::Compute derives every coordinate
 * once, and HitTest and the column functions read those stored results, so a changed input needs a
 * new Compute first.
 */
#include "controls/hexedit_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace hexedit {

CellAttr HexImage::Attr(int index) const
{
    CellAttr a;
    a.colour = Colour(index);
    a.modifyCount = ModifyCount(index);
    a.protect = protect_[static_cast<std::size_t>(index)];
    return a;
}

int HexImage::ModifyCount(int index) const
{
    const auto it = modifyCounts_.find(index);
    return it == modifyCounts_.end() ? 0 : it->second;
}

int HexImage::AddModifyCount(int index, int delta)
{
    const auto it = modifyCounts_.try_emplace(index, 0).first;
    it->second += delta;
    const int count = it->second;
    // A count back at zero loses its entry, which reads the same through ModifyCount: +1 then -1
    // leaves no node behind.
    if (count == 0) {
        modifyCounts_.erase(it);
    }
    return count;
}

std::size_t HexImage::MemoryBytes() const
{
    // A count costs a map node (the pair, its link, the allocator's header);
    // an estimate, since the map's layout is its own.
    constexpr std::size_t kCountNode = 32;
    return bytes_.capacity() + colours_.capacity() * sizeof(TColor) + protect_.capacity()
           + modifyCounts_.size() * kCountNode + modifyCounts_.bucket_count() * sizeof(void*);
}

bool HexImage::Resize(std::int64_t n, TColor colour)
{
    if (n < 0 || n > kMaxCells) {
        return false;
    }
    // All three arrays are built before the first swap, so running out of memory in any of them
    // leaves the old image whole. Swapping vectors allocates nothing.
    try {
        const std::size_t cells = static_cast<std::size_t>(n);
        std::vector<std::uint8_t> bytes(cells, kEmptyByte);
        std::vector<TColor> colours(cells, colour);
        std::vector<std::uint8_t> protect(cells, 0);
        bytes_.swap(bytes);
        colours_.swap(colours);
        protect_.swap(protect);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The counts are keyed by cell index and would otherwise attach to unrelated bytes of the new
    // image.
    modifyCounts_.clear();
    return true;
}

void HexImage::Blank(TColor colour, bool unprotect)
{
    std::fill(bytes_.begin(), bytes_.end(), kEmptyByte);
    std::fill(colours_.begin(), colours_.end(), colour);
    modifyCounts_.clear();
    if (unprotect) {
        std::fill(protect_.begin(), protect_.end(), 0);
    }
}

bool HexImage::Write(std::int64_t address, std::int64_t length, const std::uint8_t* data, TColor colour)
{
    // A length of 0 passes even at address == Size() and with a null pointer; the copy is then
    // skipped.
    if (!Contains(address, length) || (length > 0 && data == nullptr)) {
        return false;
    }
    if (length > 0) {
        std::memcpy(bytes_.data() + address, data, static_cast<std::size_t>(length));
        std::fill_n(colours_.begin() + address, length, colour);
    }
    return true;
}

bool HexImage::Read(std::int64_t address, std::int64_t length, std::uint8_t* destination) const
{
    if (!Contains(address, length) || (length > 0 && destination == nullptr)) {
        return false;
    }
    if (length > 0) {
        std::memcpy(destination, bytes_.data() + address, static_cast<std::size_t>(length));
    }
    return true;
}

bool HexImage::SetColour(std::int64_t address, std::int64_t count, TColor colour)
{
    if (!Contains(address, count)) {
        return false;
    }
    std::fill_n(colours_.begin() + address, count, colour);
    return true;
}

void HexImage::SetAllColours(TColor colour)
{
    std::fill(colours_.begin(), colours_.end(), colour);
}

bool HexImage::Protect(std::int64_t lo, std::int64_t hi)
{
    // The ends may come in either order: 5 and 3 protect cells 3, 4 and 5. Both are inclusive, so
    // an empty image fails for any pair.
    if (lo > hi) {
        std::swap(lo, hi);
    }
    if (lo < 0 || hi >= Size()) {
        return false;
    }
    std::fill(protect_.begin() + lo, protect_.begin() + hi + 1, 1);
    return true;
}

void HexImage::Replace(const std::uint8_t* data, std::int64_t n, TColor colour)
{
    // A count above Size() is cut to it, and a count of 0 or less never touches data, leaving
    // every cell empty.
    n = std::clamp<std::int64_t>(n, 0, Size());
    if (n > 0) {
        std::memcpy(bytes_.data(), data, static_cast<std::size_t>(n));
    }
    std::fill(bytes_.begin() + n, bytes_.end(), kEmptyByte);
    std::fill(colours_.begin(), colours_.end(), colour);
    modifyCounts_.clear();
}

void EditHistory::Append(int index, std::uint8_t before, int kind, const EditPlace& place)
{
    // When full, the count drops to 9999 and the shift frees the last slot, which the new entry
    // then takes.
    if (count_ >= kCapacity) {
        count_ = kCapacity - 1;
        MovePrior();
    }
    for (int i = 0; i < count_; ++i) {
        Entry& older = entries_[static_cast<std::size_t>(i)];
        if (older.index == index) {
            older.place = place;
        }
    }
    Entry& e = entries_[static_cast<std::size_t>(count_)];
    e.index = index;
    e.stored = before;
    e.kind = kind;
    e.place = place;
    ++count_;
    redoLimit_ = count_;
}

void EditHistory::MovePrior()
{
    // Shifts the whole array without touching count_ or redoLimit_; Append, its caller here,
    // adjusts both.
    std::move(entries_.begin() + 1, entries_.end(), entries_.begin());
}

EditHistory::Entry* EditHistory::StepBack()
{
    if (count_ <= 0) {
        return nullptr;
    }
    // The entry stays in its slot so that StepForward can hand it out again until Append
    // overwrites it.
    --count_;
    return &entries_[static_cast<std::size_t>(count_)];
}

EditHistory::Entry* EditHistory::StepForward()
{
    // After three edits and one undo the count is 2 and the limit 3: redo returns slot 2 and
    // raises the count to 3, and the next call returns null.
    if (count_ >= redoLimit_) {
        count_ = redoLimit_;
        return nullptr;
    }
    return &entries_[static_cast<std::size_t>(count_++)];
}

void HexLayout::Compute(const HexLayoutInput& in)
{
    in_ = in;
    // These values are divisors below and in HitTest, so none may be zero.
    in_.bytesPerLine = std::max(1, in_.bytesPerLine);
    in_.cw = std::max(1, in_.cw);
    in_.lh = std::max(1, in_.lh);
    const int bpl = in_.bytesPerLine;
    const int cw = in_.cw;
    const int lh = in_.lh;

    dataTop_ = in_.showCaption ? kCaptionTop + lh + kCaptionGap : kCaptionTop;
    const int avail = std::max(0, in_.clientHeight - dataTop_);
    // With the caption, a line height of 15 and a client height of 200, data starts at 25 and 175
    // pixels remain: 11 full rows, 12 visible, the last one 10 pixels high.
    fullRows_ = avail / lh;
    visibleRows_ = fullRows_ + (avail % lh > 0 ? 1 : 0);
    partialRowHeight_ = avail % lh == 0 ? lh : avail % lh;

    addressX_ = in_.showAddress ? in_.leftBorderSpace : 0;
    addressWidth_ = in_.showAddress ? cw * in_.adrSize : 0;
    hexX_ = addressX_ + addressWidth_ + (in_.showAddress ? in_.adrDataSpace : in_.leftBorderSpace);
    // Two digits a byte with one blank between bytes: 16 bytes a line give 8 pairs and 7 blanks,
    // 23 cells.
    halfWidth_ = (bpl + bpl / 2 - 1) * cw;
    rightX_ = hexX_ + halfWidth_ + cw + in_.hexLHexRSpace;
    if (in_.showAscii) {
        asciiX_ = rightX_ + halfWidth_ + in_.dataAsciiSpace;
        asciiWidth_ = bpl * cw;
        contentRight_ = asciiX_ + asciiWidth_;
    } else {
        // Without the text column the right hex half ends the content, so
        // the hex columns can still be scrolled into view.
        asciiX_ = 0;
        asciiWidth_ = 0;
        contentRight_ = rightX_ + halfWidth_;
    }

    // Rounds up, so 33 bytes at 16 a line take 3 lines.
    const std::int64_t lines = (in_.displayLength + bpl - 1) / bpl;
    totalLines_ = static_cast<int>(std::min<std::int64_t>(lines, INT32_MAX));
    // Counts full rows alone, so the last line can be scrolled completely into view.
    maxTopLine_ = totalLines_ > fullRows_ ? totalLines_ - fullRows_ : 0;
    const int clientRight = in_.clientWidth;
    maxHorizontal_ = clientRight - in_.leftBorderSpace < contentRight_
                         ? contentRight_ - clientRight + in_.leftBorderSpace + kRightMargin
                         : 0;
}

int HexLayout::HexByteX(int j) const
{
    const int half = in_.bytesPerLine / 2;
    if (j < half) {
        return hexX_ + 3 * j * in_.cw;
    }
    return rightX_ + 3 * (j - half) * in_.cw;
}

int HexLayout::AsciiByteX(int j) const
{
    return asciiX_ + j * in_.cw;
}

HitResult HexLayout::HitTest(int x, int y, int topLine, int horizontal) const
{
    HitResult r;
    const int cw = in_.cw;
    const int bpl = in_.bytesPerLine;
    const int half = bpl / 2;
    const int w = cw / 2;
    const int xs = x + horizontal;
    // Each byte spans three cells: high digit, low digit, blank. With 8-pixel cells, offset 41 is
    // cell 5, so column 1, low nibble; the blank counts as low. Points beside the half are pulled
    // into its first or last cell.
    auto hexColumn = [&](int origin, int colOffset) {
        int g = xs - origin;
        if (g < 0) {
            g = w;
        } else if (g >= halfWidth_) {
            g = halfWidth_ - w;
        }
        const int cells = g / cw;
        r.column = cells / 3 + colOffset;
        r.nibble = cells % 3 != 0 ? 1 : 0;
    };

    if (xs < rightX_ - (cw + in_.hexLHexRSpace) / 2) {
        if (xs < hexX_ - in_.adrDataSpace / 2) {
            r.area = kAreaAddress;
            r.column = 0;
        } else {
            r.area = kAreaHexLeft;
            hexColumn(hexX_, 0);
        }
    } else if (in_.showAscii && xs >= asciiX_ - in_.dataAsciiSpace / 2) {
        r.area = kAreaAscii;
        int g = xs - asciiX_;
        if (g < 0) {
            g = w;
        } else if (g >= asciiWidth_) {
            g = asciiWidth_ - w;
        }
        r.column = g / cw;
    } else {
        r.area = kAreaHexRight;
        hexColumn(rightX_, half);
    }
    r.column = std::clamp(r.column, 0, bpl - 1);

    const int rows = PaintedRows();
    int row = y < dataTop_ ? 0 : (y - dataTop_) / in_.lh;
    row = std::min(row, rows - 1);
    // An empty image, a window without rows or a point below the last line gives row -1, though
    // area and column are already filled in.
    if (row < 0 || static_cast<std::int64_t>(topLine) + row >= totalLines_) {
        r.row = -1;
        return r;
    }
    r.row = row;
    const std::int64_t lineStart = (static_cast<std::int64_t>(topLine) + row) * bpl;
    if (lineStart + r.column >= in_.displayLength) {
        r.column = static_cast<int>(in_.displayLength - lineStart - 1);
        r.nibble = 1;
    }
    return r;
}

std::string FormatAddress(std::int64_t address, int digits)
{
    if (digits < 1 || digits > 7) {
        digits = 4;
    }
    char text[24];
    // The width pads but does not cut, so the text has at least `digits` characters; the return
    // keeps the leading ones, 0x12345 at 4 digits giving "1234".
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(address));
    return std::string(text, static_cast<std::size_t>(digits));
}

} // namespace hexedit
