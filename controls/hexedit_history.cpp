// THexEdit: undo and redo of typed edits, byte and text searches.
#include "controls/hexedit.h"

#include <algorithm>
#include <cstring>
#include <memory>

using hexedit::EditHistory;

// Saves the cell's byte as it stands now, with the kind of edit and the caret position, so WMChar
// has to call it before it writes the new value. An index outside the buffer records nothing.
void THexEdit::AppendData(int index, int kind)
{
    if (index < 0 || index >= image_.Size()) {
        return;
    }
    hexedit::EditPlace place;
    place.column = caret_.column;
    place.row = caret_.row;
    place.topLine = caret_.topLine;
    history_->Append(index, image_.Byte(index), kind, place);
}

void THexEdit::MovePrior()
{
    history_->MovePrior();
}

// Undo and redo share one entry by swapping: the stored byte goes into the cell and the cell's
// byte into the entry. If typing turned 0x12 into 0xA2, undo writes 0x12 and keeps 0xA2 for
// RedoData to put back.
bool THexEdit::UndoData()
{
    EditHistory::Entry* e = history_->StepBack();
    if (e == nullptr) {
        return false;
    }
    if (e->index < 0 || e->index >= image_.Size()) {
        return true; // the buffer no longer holds that cell
    }
    const std::uint8_t current = image_.Byte(e->index);
    image_.SetByte(e->index, e->stored);
    e->stored = current;
    const int count = image_.AddModifyCount(e->index, -1);
    countsTouched_ = true;
    // The normal colour returns only when the count is back at zero, so a cell typed over twice
    // stays marked after the first undo.
    if (count == 0) {
        image_.SetCellColour(e->index, clHexAsciiColor_);
    }
    // The caret returns to where the edit was typed. SetFocusPosition refuses a place that the
    // present layout cannot hold; the byte is restored all the same.
    SetFocusPosition(e->place.column, e->place.row, e->place.topLine, e->kind != EditHistory::kAscii,
                     e->kind == EditHistory::kLowNibble, false);
    viewport()->update();
    return true;
}

bool THexEdit::RedoData()
{
    EditHistory::Entry* e = history_->StepForward();
    if (e == nullptr) {
        return false;
    }
    if (e->index < 0 || e->index >= image_.Size()) {
        return true;
    }
    const std::uint8_t current = image_.Byte(e->index);
    image_.SetByte(e->index, e->stored);
    e->stored = current;
    const int count = image_.AddModifyCount(e->index, +1);
    countsTouched_ = true;
    if (count != 0) {
        image_.SetCellColour(e->index, clModifyDataColor_);
    }
    SetFocusPosition(e->place.column, e->place.row, e->place.topLine, e->kind != EditHistory::kAscii,
                     e->kind == EditHistory::kLowNibble, false);
    viewport()->update();
    return true;
}

void THexEdit::UndoZero()
{
    ImageReplaced();
}

bool THexEdit::FindHexData(unsigned char value)
{
    // Kept even when nothing matches, because FindHexNext takes its value from here.
    searchByte_ = value;
    const std::uint8_t* begin = image_.Bytes();
    const std::uint8_t* end = begin + image_.Size();
    const std::uint8_t* hit = std::find(begin, end, value);
    if (hit == end) {
        return false;
    }
    return MakeVisible(static_cast<int>(hit - begin), 0, true);
}

bool THexEdit::FindHexNext()
{
    // Starting one past the caret keeps the current hit from being found again. The search ends
    // with the buffer and does not wrap.
    const std::int64_t start = caret_.Index(BytesPerLine()) + 1;
    if (start < 0 || start >= image_.Size()) {
        return false;
    }
    const std::uint8_t* begin = image_.Bytes();
    const std::uint8_t* end = begin + image_.Size();
    const std::uint8_t* hit = std::find(begin + start, end, searchByte_);
    if (hit == end) {
        return false;
    }
    return MakeVisible(static_cast<int>(hit - begin), 0, true);
}

bool THexEdit::FindAsciiData(const char* text, int length)
{
    // The copy stands for the buffer as text: a zero byte would end it, so
    // zero bytes become 0x01 (and a 0x01 in the text matches them).
    auto copy = std::make_unique<std::vector<char>>(static_cast<std::size_t>(image_.Size()) + 1, '\0');
    for (int i = 0; i < image_.Size(); ++i) {
        const std::uint8_t b = image_.Byte(i);
        (*copy)[static_cast<std::size_t>(i)] = static_cast<char>(b == 0 ? 0x01 : b);
    }
    // FindNextAsciiData searches this copy, not the live buffer, and fails while there is none.
    searchCopy_ = std::move(copy);
    return FindNextAsciiDataFrom(text, length, 0);
}

bool THexEdit::FindNextAsciiData(const char* text, int length)
{
    if (!searchCopy_) {
        return false;
    }
    const std::int64_t start = caret_.Index(BytesPerLine()) + 1;
    return FindNextAsciiDataFrom(text, length, start);
}

bool THexEdit::FindNextAsciiDataFrom(const char* text, int length, std::int64_t start)
{
    if (text == nullptr || length <= 0 || !searchCopy_) {
        return false;
    }
    // The text ends at its first zero byte or at length, whichever comes first; an empty text
    // finds nothing.
    const std::size_t needle = strnlen(text, static_cast<std::size_t>(length));
    // The closing zero of the copy is not part of the searched range.
    const std::int64_t size = static_cast<std::int64_t>(searchCopy_->size()) - 1;
    if (needle == 0 || start < 0 || start > size) {
        return false;
    }
    const char* begin = searchCopy_->data();
    const char* end = begin + size;
    const char* hit = std::search(begin + start, end, text, text + needle);
    if (hit == end) {
        return false;
    }
    return SetSelectBlock(static_cast<int>(hit - begin), length);
}

bool THexEdit::MakeVisible(int index, int extra, bool placeCaret)
{
    const int len = image_.Size();
    if (index < 0 || index >= len) {
        return false;
    }
    const int bpl = BytesPerLine();
    const int fullRows = layout_.FullRows();
    const int maxTop = layout_.MaxTopLine();
    auto place = [&](int i, hexedit::HexPosition& p) {
        const int line = i / bpl;
        if (line >= fullRows) {
            p.topLine = std::min(line, maxTop);
            p.row = line - p.topLine;
        } else {
            p.topLine = 0;
            p.row = line;
        }
        p.column = i % bpl;
    };
    place(index, caret_);
    selAnchor_.column = caret_.column;
    selAnchor_.row = caret_.row;
    selAnchor_.topLine = caret_.topLine;
    // The sum is made in 64 bits and held inside the buffer, so a block running past the end stops
    // at the last byte.
    const std::int64_t last =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(index) + extra, index, len - 1);
    // The end gets a top line of its own, which may differ from the anchor's; a row means nothing
    // without the topLine stored beside it.
    place(static_cast<int>(last), selEnd_);
    if (placeCaret) {
        SetFocusPosition(caret_.column, caret_.row, caret_.topLine, true, true, true);
    }
    return true;
}

bool THexEdit::SetSelectBlock(int index, int length)
{
    // The selection end is inclusive: 4 bytes from index 10 end at 13. A length of zero or less
    // selects one byte.
    MakeVisible(index, length > 0 ? length - 1 : 0, true);
    viewport()->update();
    return true;
}
