// THexEdit: the caret, typing, navigation keys, mouse, wheel and scroll bars.
#include "controls/hexedit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

using hexedit::HexPosition;
using hexedit::HitResult;

namespace {
// One notch of a common mouse wheel, in the eighths of a degree that Qt reports.
constexpr int kWheelStep = 120;
// Timer ticks passed over between two scrolls of a drag outside the data: 5 close to the edge,
// falling to 1 further away.
constexpr int kMaxRepeatReload = 5;
constexpr int kRepeatDistanceStep = 3;
} // namespace

// ---- Caret ----

int THexEdit::CaretHeight(int row) const
{
    // The cut-off bottom row gets a caret no taller than its visible part. At least one pixel is
    // kept so that the rectangle is never empty.
    if (layout_.IsPartialRow(row)) {
        return std::max(1, layout_.PartialRowHeight() - nLineSpace_);
    }
    return std::max(1, lh_ - nLineSpace_);
}

// Starts the blink in its visible phase, so the caret shows at once after each move. Only the new
// rectangle is repainted here; PaintFocus calls DestoyEditCaret first to have the old one cleared.
void THexEdit::CreateEditCaret(const QRect& rect)
{
    caretRect_ = rect;
    caretShown_ = true;
    caretOn_ = true;
    caretBlink_.start();
    viewport()->update(caretRect_);
}

void THexEdit::DestoyEditCaret()
{
    if (caretShown_) {
        viewport()->update(caretRect_);
    }
    caretShown_ = false;
    caretOn_ = false;
    caretBlink_.stop();
}

void THexEdit::SetHexEditCaretPos(int row, int column, int nibble)
{
    // The cut-off bottom row takes a caret only when ShowLastLine_ is set; otherwise no caret is
    // drawn.
    if (layout_.IsPartialRow(row) && !ShowLastLine_) {
        return;
    }
    // Layout positions ignore horizontal scrolling, so horzPos_ is taken off to get a viewport
    // position. The low nibble is one character further right.
    int x = layout_.HexByteX(column) - horzPos_;
    if (nibble != 0) {
        x += cw_;
    }
    CreateEditCaret(QRect(x, layout_.RowY(row), cw_, CaretHeight(row)));
}

void THexEdit::SetAscEditCaretPos(int row, int column)
{
    if (layout_.IsPartialRow(row) && !ShowLastLine_) {
        return;
    }
    const int x = layout_.AsciiByteX(column) - horzPos_;
    CreateEditCaret(QRect(x, layout_.RowY(row), cw_, CaretHeight(row)));
}

// Redraws the caret from caret_ without changing it. The row on screen is worked out from
// topLine_, the view's own top line, since caret_.topLine may differ after scrolling.
void THexEdit::PaintFocus()
{
    DestoyEditCaret();
    if (!focused_) {
        return;
    }
    const std::int64_t line = caret_.Line();
    std::int64_t windowRow = line - topLine_;
    if (line < topLine_ || line >= layout_.TotalLines()) {
        const std::int64_t last = static_cast<std::int64_t>(layout_.TotalLines()) - topLine_ - 1;
        if (last >= caret_.row) {
            return;
        }
        windowRow = last;
    }
    if (windowRow < 0 || windowRow >= layout_.VisibleRows()) {
        return;
    }
    const int row = static_cast<int>(windowRow);
    if (caret_.area == hexedit::kAreaHexLeft || caret_.area == hexedit::kAreaHexRight) {
        SetHexEditCaretPos(row, std::clamp(caret_.column, 0, BytesPerLine() - 1), caret_.nibble);
    } else if (caret_.area == hexedit::kAreaAscii && ShowAscii_) {
        SetAscEditCaretPos(row, std::clamp(caret_.column, 0, BytesPerLine() - 1));
    }
}

// Moves by delta bytes and lands on the given nibble; a delta of 0 only changes the nibble. Column
// and row are each carried over once, so delta has to be a single step, as it is in the typing and
// arrow key code.
void THexEdit::MoveCurrentAddress(int delta, bool lowNibble)
{
    const int bpl = BytesPerLine();
    const std::int64_t index = caret_.Index(bpl);
    const std::int64_t last = static_cast<std::int64_t>(image_.Size()) - 1;
    if (last < 0) {
        return;
    }
    // Stops a step past the last byte or before the first. This also keeps caret_.topLine from
    // going below zero further down.
    if ((index >= last && !lowNibble && delta > 0) || (index <= 0 && lowNibble && delta < 0)) {
        return;
    }
    const int rows = layout_.FullRows();
    caret_.column += delta;
    caret_.nibble = lowNibble ? 1 : 0;
    if (caret_.column >= bpl) {
        caret_.row += 1;
        caret_.column = 0;
    }
    // Leaving the bottom row scrolls instead: with 10 rows and 16 columns, a step on from row 9,
    // column 15 gives column 0 of row 10, which becomes row 9 with the top line one higher.
    if (rows > 0 && caret_.row >= rows) {
        caret_.row -= 1;
        caret_.topLine += 1;
        MoveScrollPostionY(1, true);
    }
    if (caret_.column < 0) {
        caret_.row -= 1;
        caret_.column = bpl - 1;
    }
    if (caret_.row < 0) {
        caret_.row += 1;
        caret_.topLine -= 1;
        MoveScrollPostionY(-1, true);
    }
    PaintFocus();
}

// Checks the whole position before it changes anything, so a false result leaves caret, selection
// and scrolling as they were. The cell number is computed in 64 bits to avoid overflow.
bool THexEdit::SetFocusPosition(int column, int row, int topLine, bool inHex, bool lowNibble,
                                bool markNibbles)
{
    const int rows = ShowLastLine_ ? layout_.VisibleRows() : layout_.FullRows();
    if (column < 0 || row < 0 || topLine < 0 || column >= BytesPerLine() || row > rows
        || topLine > layout_.MaxTopLine()
        || (static_cast<std::int64_t>(topLine) + row) * BytesPerLine() + column >= image_.Size()) {
        return false;
    }
    caret_.column = column;
    caret_.row = row;
    caret_.topLine = topLine;
    caret_.nibble = lowNibble ? 1 : 0;
    if (inHex) {
        caret_.area = column < BytesPerLine() / 2 ? hexedit::kAreaHexLeft : hexedit::kAreaHexRight;
    } else {
        caret_.area = hexedit::kAreaAscii;
    }
    // Scrolling comes before PaintFocus, which places the caret relative to topLine_.
    SetScrollPositionY(topLine, true);
    // The selection then runs from the high nibble of its first byte to the low nibble of its
    // last, covering whole bytes.
    if (markNibbles) {
        selAnchor_.nibble = 0;
        selEnd_.nibble = 1;
    }
    PaintFocus();
    viewport()->update();
    return true;
}

// Stores the position as given: no range check, no scrolling, no repaint, and the area stays as it
// was.
void THexEdit::SetFocusPoint(int column, int row, int topLine, bool lowNibble)
{
    caret_.column = column;
    caret_.row = row;
    caret_.topLine = topLine;
    caret_.nibble = lowNibble ? 1 : 0;
}

// ---- Typing ----

void THexEdit::WMChar(unsigned char code)
{
    if (ReadOnly_) {
        return;
    }
    const int bpl = BytesPerLine();
    const std::int64_t index64 = caret_.Index(bpl);
    const bool inside = index64 >= 0 && index64 < image_.Size();
    const int index = inside ? static_cast<int>(index64) : 0;
    bool edited = false;
    std::uint8_t old = 0;
    if (inside) {
        old = image_.Byte(index);
    }
    // Each edit adds one to the cell's count, which UndoData takes off again to know when the
    // normal colour is due.
    auto markEdit = [&]() {
        image_.SetCellColour(index, clModifyDataColor_);
        image_.AddModifyCount(index, 1);
        countsTouched_ = true;
        edited = true;
    };

    if (caret_.area == hexedit::kAreaHexLeft || caret_.area == hexedit::kAreaHexRight) {
        const char c = static_cast<char>(code);
        int v = -1;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        }
        // Anything but a hex digit is dropped here, before any scrolling or position notice.
        if (v < 0) {
            return;
        }
        if (inside) {
            if (caret_.nibble == 0) {
                AppendData(index, hexedit::EditHistory::kHighNibble);
                // Only the upper half changes: A typed over 0x3C gives 0xAC, and the caret goes on
                // to the low nibble of the same byte.
                image_.SetByte(index, static_cast<std::uint8_t>((old & 0x0F) | (v << 4)));
                markEdit();
                MoveCurrentAddress(0, true);
            } else {
                AppendData(index, hexedit::EditHistory::kLowNibble);
                // Only the lower half changes: A typed over 0x3C gives 0x3A. The caret then goes
                // to the next byte, but stays put on the last one.
                image_.SetByte(index, static_cast<std::uint8_t>((old & 0xF0) | v));
                markEdit();
                MoveCurrentAddress(+1, false);
            }
        }
    } else if (caret_.area == hexedit::kAreaAscii) {
        if (inside) {
            AppendData(index, hexedit::EditHistory::kAscii);
            image_.SetByte(index, code);
            markEdit();
            MoveCurrentAddress(+1, false);
        }
    }

    // The handler is asked after the new byte is already in the buffer. It may replace the value
    // through cModify, or clear allow to have the old byte put back. The cell is named by index
    // because the caret has moved on by now.
    if (edited && image_.Protected(index) && OnProtectedChange) {
        unsigned char cModify = image_.Byte(index);
        bool allow = true;
        OnProtectedChange(this, index / bpl, index % bpl, cModify, allow);
        if (allow) {
            image_.SetByte(index, cModify);
        } else {
            image_.SetByte(index, old);
            image_.SetCellColour(index, clHexAsciiColor_);
        }
    }

    const std::int64_t line = caret_.Line();
    if (line < topLine_ || line >= static_cast<std::int64_t>(topLine_) + layout_.VisibleRows() - 1) {
        SetScrollPositionY(caret_.topLine, true);
        selAnchor_ = selEnd_ = caret_;
        PaintFocus();
    }
    viewport()->update();
    RaisePositionChange();
}

// ---- Navigation keys ----

void THexEdit::LimitColumn()
{
    const std::int64_t lineStart = caret_.Line() * BytesPerLine();
    if (lineStart + caret_.column >= image_.Size()) {
        caret_.column = static_cast<int>(std::max<std::int64_t>(0, image_.Size() - lineStart - 1));
    }
}

// The caret keeps its row in the window while the top line moves up one screen, stopping at zero.
void THexEdit::KeyPageUp()
{
    const int rows = layout_.FullRows();
    caret_.topLine -= rows;
    if (caret_.topLine <= 0) {
        caret_.topLine = 0;
        SetScrollPositionY(0, false);
    } else {
        MoveScrollPostionY(-rows, false);
    }
}

void THexEdit::KeyPageDown()
{
    const int rows = layout_.FullRows();
    const int maxTop = layout_.MaxTopLine();
    if (maxTop - caret_.topLine > rows) {
        caret_.topLine += rows;
        MoveScrollPostionY(rows, false);
    } else {
        caret_.topLine = maxTop;
        SetScrollPositionY(maxTop, false);
    }
    // The last line may be shorter than the one the caret came from.
    LimitColumn();
}

void THexEdit::KeyEnd(bool ctrl)
{
    if (ctrl) {
        // With fewer lines than rows, the last line is above the bottom row, hence the smaller of
        // the two. The outer max keeps row 0 for an empty buffer.
        caret_.row = std::max(0, std::min(layout_.TotalLines(), layout_.FullRows()) - 1);
        caret_.topLine = layout_.MaxTopLine();
    }
    SetScrollPositionY(caret_.topLine, false);
    // Aims at the end of a full line; LimitColumn brings the caret back if the line is shorter.
    caret_.column = BytesPerLine() - 1;
    caret_.nibble = 1;
    LimitColumn();
}

void THexEdit::KeyHome(bool ctrl)
{
    caret_.column = 0;
    caret_.nibble = 0;
    if (ctrl) {
        caret_.row = 0;
        caret_.topLine = 0;
    }
    SetScrollPositionY(caret_.topLine, false);
}

// Steps nibble by nibble, from the high nibble to the low nibble of the byte before. With Ctrl it
// goes straight to the previous byte, whichever nibble it is on.
void THexEdit::KeyLeft(bool ctrl)
{
    if (!ctrl && caret_.nibble != 0) {
        MoveCurrentAddress(0, false);
    } else {
        MoveCurrentAddress(-1, true);
    }
}

// Mirror of KeyLeft: high nibble, low nibble, then the high nibble of the next byte. Ctrl leaves
// out the stop on the low nibble.
void THexEdit::KeyRight(bool ctrl)
{
    if (!ctrl && caret_.nibble == 0) {
        MoveCurrentAddress(0, true);
    } else {
        MoveCurrentAddress(+1, false);
    }
}

// Moves the caret within the window while it can, then scrolls by a line; on the very first line
// nothing happens.
void THexEdit::KeyUp()
{
    if (caret_.row > 0) {
        caret_.row -= 1;
    } else if (caret_.topLine > 0) {
        caret_.topLine -= 1;
        MoveScrollPostionY(-1, true);
    }
}

void THexEdit::KeyDown()
{
    if (caret_.Line() + 1 <= static_cast<std::int64_t>(layout_.TotalLines()) - 1) {
        caret_.row += 1;
    }
    // A row below the last full one is set back to it, and the view moves down a line instead,
    // unless it is already at its lowest position.
    const int rows = layout_.FullRows();
    if (rows > 0 && caret_.row >= rows) {
        caret_.row = rows - 1;
        if (caret_.topLine < layout_.MaxTopLine()) {
            caret_.topLine += 1;
            MoveScrollPostionY(1, true);
        }
    }
    LimitColumn();
}

// Handles the navigation keys in three steps: move the caret, update the selection, then redraw. A
// false result tells keyPressEvent to treat the key as possible text.
bool THexEdit::MyKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    const bool ctrl = (modifiers & Qt::ControlModifier) != 0;
    const bool shift = (modifiers & Qt::ShiftModifier) != 0;
    switch (key) {
    case Qt::Key_PageUp:
        KeyPageUp();
        break;
    case Qt::Key_PageDown:
        KeyPageDown();
        break;
    case Qt::Key_End:
        KeyEnd(ctrl);
        break;
    case Qt::Key_Home:
        KeyHome(ctrl);
        break;
    case Qt::Key_Left:
        KeyLeft(ctrl);
        break;
    case Qt::Key_Up:
        KeyUp();
        break;
    case Qt::Key_Right:
        KeyRight(ctrl);
        break;
    case Qt::Key_Down:
        KeyDown();
        break;
    default:
        return false;
    }
    // This has to follow the move. With Shift the anchor stays and the selection stretches to the
    // new caret; without it the selection collapses there.
    if (shift) {
        selEnd_ = caret_;
    } else {
        selAnchor_ = selEnd_ = caret_;
    }
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        // The view may have been scrolled away from the caret by wheel or scroll bar, so an arrow
        // key brings it back to the caret's own top line.
        SetScrollPositionY(caret_.topLine, false);
        PaintFocus();
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        SetScrollPositionY(caret_.topLine, false);
        PaintFocus();
        break;
    default:
        PaintFocus();
        break;
    }
    viewport()->update();
    RaisePositionChange();
    return true;
}

void THexEdit::keyPressEvent(QKeyEvent* event)
{
    if (MyKeyDown(event->key(), event->modifiers())) {
        event->accept();
        return;
    }
    const QString text = event->text();
    // Delete produces no character on the original platform.
    if (text.isEmpty() || event->key() == Qt::Key_Delete || (event->modifiers() & Qt::ControlModifier) != 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    for (const QChar c : text) {
        // Each cell holds one byte: characters outside Latin-1 have none.
        if (c.unicode() <= 0xFF) {
            WMChar(static_cast<unsigned char>(c.unicode()));
        }
    }
    event->accept();
}

// ---- Mouse ----

HitResult THexEdit::GetRowColFromPoint(const QPoint& point) const
{
    return layout_.HitTest(point.x(), point.y(), topLine_, horzPos_);
}

void THexEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    WMLButtonDown(event->position().toPoint());
}

void THexEdit::WMLButtonDown(const QPoint& pos)
{
    // Set before the hit test, so a press outside the cells keeps caret and selection, yet a drag
    // from there still stretches the old selection.
    leftDown_ = true;
    lastMousePos_ = pos;
    setFocus(Qt::MouseFocusReason);
    const HitResult hit = GetRowColFromPoint(lastMousePos_);
    if (hit.row < 0 || hit.area == hexedit::kAreaAddress) {
        return;
    }
    HexPosition p;
    p.column = hit.column;
    p.row = hit.row;
    // The row counts from the current top line, so both are stored together; the position then
    // still names the same cell after scrolling.
    p.topLine = topLine_;
    p.area = hit.area;
    p.nibble = hit.nibble;
    selAnchor_ = selEnd_ = caret_ = p;
    PaintFocus();
    focusHighlight_ = true;
    viewport()->update();
    RaisePositionChange();
}

void THexEdit::mouseMoveEvent(QMouseEvent* event)
{
    WMMouseMove(event->position().toPoint(), event->buttons());
}

void THexEdit::WMMouseMove(const QPoint& pos, Qt::MouseButtons buttons)
{
    lastMousePos_ = pos;
    if (pos.x() < layout_.HexX() - horzPos_) {
        viewport()->setCursor(Qt::ArrowCursor);
    } else {
        viewport()->setCursor(ReadOnly_ ? Qt::ArrowCursor : Qt::IBeamCursor);
    }
    // A drag counts only if the press was seen here as well, which leftDown_ records.
    if ((buttons & Qt::LeftButton) == 0 || !leftDown_) {
        return;
    }
    focusHighlight_ = false;
    const int top = layout_.DataTop();
    const int bottom = viewport()->height();
    // Above or below the data, the timer scrolls, faster with distance. One pixel out, d / 3 is 0
    // and the reload is 5; at d = 7 it is 5 - 2 = 3; from d = 12 on it stays at 1.
    if (pos.y() < top) {
        const int d = top - pos.y() + 1;
        StartMouseRepeat(-1, kMaxRepeatReload - std::min(d / kRepeatDistanceStep, 4));
    } else if (pos.y() >= bottom) {
        const int d = pos.y() - bottom + 1;
        StartMouseRepeat(+1, kMaxRepeatReload - std::min(d / kRepeatDistanceStep, 4));
    } else if (pos.x() >= nLeftBorderSpace_) {
        StopMouseRepeat();
    }
    const HitResult hit = GetRowColFromPoint(pos);
    // Where no cell is hit, the selection end stays at the last cell found. The caret is hidden
    // during the drag, and WMLButtonUp draws it again.
    if (hit.row >= 0) {
        DestoyEditCaret();
        selEnd_.column = hit.column;
        selEnd_.row = hit.row;
        selEnd_.topLine = topLine_;
        selEnd_.area = hit.area;
        selEnd_.nibble = hit.nibble;
    }
    viewport()->update();
}

void THexEdit::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    WMLButtonUp(event->position().toPoint());
}

// Ends the drag and puts the caret at its end. Released over the addresses, caret and selection
// stay as they are; released where no cell is hit, the caret goes to the low nibble of the
// selection end.
void THexEdit::WMLButtonUp(const QPoint& pos)
{
    leftDown_ = false;
    StopMouseRepeat();
    lastMousePos_ = pos;
    const HitResult hit = GetRowColFromPoint(lastMousePos_);
    if (hit.area == hexedit::kAreaAddress) {
        return;
    }
    if (hit.row < 0) {
        caret_ = selEnd_;
        caret_.nibble = 1;
    } else {
        selEnd_.column = hit.column;
        selEnd_.row = hit.row;
        selEnd_.topLine = topLine_;
        selEnd_.area = hit.area;
        caret_.column = hit.column;
        caret_.row = hit.row;
        caret_.topLine = topLine_;
        caret_.area = hit.area;
        caret_.nibble = hit.nibble;
    }
    PaintFocus();
    focusHighlight_ = true;
    viewport()->update();
    RaisePositionChange();
}

// Called for each mouse move outside the data. While the timer runs, only direction and reload
// change; the countdown goes on, so a steadily moving mouse cannot keep putting off the next
// scroll.
void THexEdit::StartMouseRepeat(int direction, int reload)
{
    repeatDirection_ = direction;
    repeatReload_ = reload;
    if (!repeatRunning_) {
        repeatRunning_ = true;
        repeatCountdown_ = reload;
        mouseRepeat_.start();
    }
}

void THexEdit::StopMouseRepeat()
{
    if (repeatRunning_) {
        mouseRepeat_.stop();
        repeatRunning_ = false;
    }
}

void THexEdit::WMTimer()
{
    if (!repeatRunning_) {
        return;
    }
    // With a reload of 5, five ticks are passed over and the sixth scrolls.
    if (repeatCountdown_ > 0) {
        --repeatCountdown_;
        return;
    }
    repeatCountdown_ = repeatReload_;
    MoveScrollPostionY(repeatDirection_, false);
    // The pointer may be at rest while the lines move under it, so the last known position is
    // tested again after each scroll to stretch the selection.
    const HitResult hit = GetRowColFromPoint(lastMousePos_);
    if (hit.row >= 0) {
        selEnd_.column = hit.column;
        selEnd_.row = hit.row;
        selEnd_.topLine = topLine_;
        selEnd_.area = hit.area;
    }
    viewport()->update();
}

// ---- Wheel and scroll bars ----

void THexEdit::WMMouseWheel(int delta)
{
    // Qt gives a positive delta for turning the wheel away from the user, which should scroll up,
    // hence the minus sign: 240 moves the view two lines up.
    MoveScrollPostionY(-(delta / kWheelStep), true);
    viewport()->update();
    // The caret stays on its cell, so its place on screen has to be worked out again for the new
    // top line.
    PaintFocus();
    RaisePositionChange();
}

void THexEdit::wheelEvent(QWheelEvent* event)
{
    WMMouseWheel(event->angleDelta().y());
    event->accept();
}

void THexEdit::WMOnVScroll(int action)
{
    QScrollBar* bar = verticalScrollBar();
    const int rows = layout_.FullRows();
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        MoveScrollPostionY(-1, true);
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        MoveScrollPostionY(1, true);
        break;
    case QAbstractSlider::SliderPageStepSub:
        MoveScrollPostionY(-rows, true);
        break;
    case QAbstractSlider::SliderPageStepAdd:
        MoveScrollPostionY(rows, true);
        break;
    case QAbstractSlider::SliderMove:
        // While the action is being handled, sliderPosition() already holds the new place but
        // value() is still the old one.
        SetScrollPositionY(bar->sliderPosition(), true);
        break;
    // Actions not listed, such as a jump to either end, leave the view where it is, and the bar is
    // set back to it below.
    default:
        break;
    }
    // The bar applies its own position after this action: make it ours.
    bar->setSliderPosition(topLine_);
    PaintFocus();
}

void THexEdit::WMOnHScroll(int action)
{
    QScrollBar* bar = horizontalScrollBar();
    // One page is the visible width without the left border; a single step is one character wide.
    const int page = viewport()->width() - nLeftBorderSpace_;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        MoveScrollPostionX(-cw_, true);
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        MoveScrollPostionX(cw_, true);
        break;
    case QAbstractSlider::SliderPageStepSub:
        MoveScrollPostionX(-page, true);
        break;
    case QAbstractSlider::SliderPageStepAdd:
        MoveScrollPostionX(page, true);
        break;
    case QAbstractSlider::SliderMove:
        SetScrollPositionX(bar->sliderPosition(), true);
        break;
    default:
        break;
    }
    // As in WMOnVScroll, the bar is made to follow the position the control really took.
    bar->setSliderPosition(horzPos_);
    PaintFocus();
}
