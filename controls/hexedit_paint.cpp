// THexEdit: layout pass, scroll positions and ranges, painting.
#include "controls/hexedit.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

using hexedit::HexLayout;
using hexedit::HexPosition;

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// The high nibble comes first and both digits are always present, so 0x0A gives "0A" and every
// byte fills exactly two cells.
QString HexByteText(std::uint8_t b)
{
    const QChar text[2] = {QLatin1Char(kHexDigits[b >> 4]), QLatin1Char(kHexDigits[b & 0x0F])};
    return QString(text, 2);
}

} // namespace

// Everything outside printable ASCII, including bytes from 127 up, becomes a dot, so each byte
// still takes one cell of the text column.
char THexEdit::ConvertDecToAscii(int byte)
{
    return byte >= 32 && byte <= 126 ? static_cast<char>(byte) : '.';
}

QFont THexEdit::EzCreateFont(const QString& face, bool logicalResolution, int attributes, int width,
                             int height) const
{
    const int dpiY = logicalResolution ? logicalDpiY() : physicalDpiY();
    const int dpiX = logicalResolution ? logicalDpiX() : physicalDpiX();
    // Sizes come in tenths of a point, the division by 10 following below: height 120 at 96 dpi
    // gives 160, hence a 16-pixel font. The sign of the height is dropped there.
    const int y = height * dpiY / 72;
    const int x = width * dpiX / 72;
    QFont f(face);
    f.setPixelSize(std::max(1, static_cast<int>(std::abs(y) / 10.0 + 0.5)));
    f.setBold((attributes & 1) != 0);
    f.setItalic((attributes & 2) != 0);
    f.setUnderline((attributes & 4) != 0);
    f.setStrikeOut((attributes & 8) != 0);
    // The stretch is the width as a percentage of the height, so equal resolutions with width 60
    // and height 120 give 50. It is held to the 1 to 4000 range QFont accepts; a width of 0 keeps
    // the face's own proportions.
    if (width != 0 && y != 0) {
        f.setStretch(std::clamp(std::abs(x) * 100 / std::abs(y), 1, 4000));
    }
    return f;
}

QFont THexEdit::PaintFont() const
{
    QFont f = font();
    // Only face and size count; the columns need equal character cells.
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setBold(false);
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    return f;
}

// Sets the cell size that all column and row positions derive from, so it has to run before the
// layout pass whenever the font changes. It measures PaintFont, the same font RenderView draws
// with.
void THexEdit::MeasureFont()
{
    const QFont f = PaintFont();
    const QFontMetrics fm(f);
    int cw = fm.horizontalAdvance(QLatin1Char('0'));
    // Measured rather than asked: font info may call a monospaced face
    // proportional, and only equal advances keep the columns aligned.
    const bool fixedPitch = fm.horizontalAdvance(QLatin1Char('i')) == cw
                            && fm.horizontalAdvance(QLatin1Char('W')) == cw
                            && fm.horizontalAdvance(QLatin1Char('.')) == cw;
    // For a proportional face the digit width is widened by half, say 8 to 12, to give broader
    // letters more room in their cell.
    if (!fixedPitch) {
        cw = cw * 3 / 2;
    }
    cw_ = std::max(1, cw);
    textHeight_ = std::max(1, fm.height());
    ascent_ = fm.ascent();
    // The two extra pixels separate the rows; DrawCell fills just textHeight_, so they stay white
    // between coloured cells.
    lh_ = textHeight_ + 2;
}

// Feeds the current settings and viewport size to the layout, then brings the scroll positions
// back within the new limits. It does not touch the scroll bars; SetScrollbarRanges does that.
void THexEdit::CalculatePaintingDetails()
{
    hexedit::HexLayoutInput in;
    in.bytesPerLine = BytesPerLine();
    in.displayLength = image_.Size();
    in.cw = cw_;
    in.lh = lh_;
    in.clientWidth = viewport()->width();
    in.clientHeight = viewport()->height();
    in.leftBorderSpace = nLeftBorderSpace_;
    in.adrDataSpace = nAdrDataSpace_;
    in.hexLHexRSpace = nHexLHexRSpace_;
    in.dataAsciiSpace = nDataAsciiSpace_;
    in.adrSize = DisplayAdrSize_;
    in.showAddress = ShowAddress_;
    in.showAscii = ShowAscii_;
    in.showCaption = ShowCaption_;
    in.showLastLine = ShowLastLine_;
    layout_.Compute(in);
    // A taller window or a shorter image lowers the limits, and an old position could then lie
    // past the end of the content.
    topLine_ = std::clamp(topLine_, 0, layout_.MaxTopLine());
    horzPos_ = std::clamp(horzPos_, 0, layout_.MaxHorizontal());
    // Catches a negative caret index only; a caret beyond the data is left alone, which is why
    // PaintFocusBkColor tests its index again.
    if (caret_.Index(BytesPerLine()) < 0) {
        caret_.column = caret_.row = caret_.topLine = 0;
        caret_.nibble = 0;
    }
}

// Decides on both bars from the layout as it stands on entry, so that must be current. The ranges
// further down come from the layout measured again after the bars have been shown or hidden.
void THexEdit::SetScrollbarRanges()
{
    if (inScrollRanges_) {
        return; // showing or hiding a bar resizes the viewport and comes back here
    }
    inScrollRanges_ = true;
    QScrollBar* v = verticalScrollBar();
    const bool wantV = layout_.MaxTopLine() > 0 && ShowVScroll_;
    setVerticalScrollBarPolicy(wantV ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    QScrollBar* h = horizontalScrollBar();
    const bool wantH = layout_.MaxHorizontal() > 0 && ShowHScroll_;
    setHorizontalScrollBarPolicy(wantH ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // The bars take room from the viewport: measure again with the final size.
    CalculatePaintingDetails();
    {
        // With signals blocked, setting the range and value is not reported as if the user had
        // scrolled.
        const QSignalBlocker block(v);
        // An unwanted bar gets the range 0 to 0, so its value stays 0 whatever topLine_ holds;
        // topLine_ remains the real position of the view.
        v->setRange(0, wantV ? layout_.MaxTopLine() : 0);
        v->setPageStep(std::max(1, layout_.FullRows()));
        v->setSingleStep(1);
        v->setValue(topLine_);
    }
    {
        const QSignalBlocker block(h);
        h->setRange(0, wantH ? layout_.MaxHorizontal() : 0);
        h->setPageStep(std::max(1, viewport()->width()));
        h->setSingleStep(cw_);
        h->setValue(horzPos_);
    }
    inScrollRanges_ = false;
}

void THexEdit::SetScrollPositionY(int line, bool repaint)
{
    line = std::clamp(line, 0, layout_.MaxTopLine());
    {
        const QSignalBlocker block(verticalScrollBar());
        verticalScrollBar()->setValue(line);
    }
    // The comparison needs the old topLine_, hence the assignment comes last. update() merely
    // queues a paint, which therefore already sees the new line.
    if (repaint && line != topLine_) {
        viewport()->update();
    }
    topLine_ = line;
}

void THexEdit::MoveScrollPostionY(int delta, bool repaint)
{
    std::int64_t target = static_cast<std::int64_t>(topLine_) + delta;
    if (delta <= 0) {
        target = std::max<std::int64_t>(target, 0);
    } else {
        target = std::min<std::int64_t>(target, layout_.MaxTopLine());
    }
    SetScrollPositionY(static_cast<int>(target), repaint);
}

void THexEdit::SetScrollPositionX(int pixels, bool repaint)
{
    pixels = std::clamp(pixels, 0, layout_.MaxHorizontal());
    {
        const QSignalBlocker block(horizontalScrollBar());
        horizontalScrollBar()->setValue(pixels);
    }
    if (repaint && pixels != horzPos_) {
        viewport()->update();
    }
    horzPos_ = pixels;
}

void THexEdit::MoveScrollPostionX(int delta, bool repaint)
{
    std::int64_t target = static_cast<std::int64_t>(horzPos_) + delta;
    if (delta <= 0) {
        target = std::max<std::int64_t>(target, 0);
    }
    // This bound just keeps the narrowing cast valid; SetScrollPositionX applies the real limit,
    // MaxHorizontal.
    target = std::min<std::int64_t>(target, INT32_MAX);
    SetScrollPositionX(static_cast<int>(target), repaint);
}

void THexEdit::scrollContentsBy(int, int)
{
    // The view follows the bar through its actions (WMOnVScroll, WMOnHScroll).
}

void THexEdit::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    WMSize();
}

void THexEdit::WMSize()
{
    LayoutChanged();
}

void THexEdit::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The layout reads cw_ and lh_, so the new font has to be measured first.
        MeasureFont();
        LayoutChanged();
    }
}

void THexEdit::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    WMSetFocus();
}

void THexEdit::WMSetFocus()
{
    // PaintSelectedColor and PaintFocusBkColor draw nothing while this is false, so gaining or
    // losing focus needs a full repaint.
    focused_ = true;
    PaintFocus();
    viewport()->update();
}

void THexEdit::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    WMKillFocus();
}

void THexEdit::WMKillFocus()
{
    DestoyEditCaret();
    // The repaint is queued and runs after this, so the selection bar and the highlight disappear;
    // the selection's ends are not changed here.
    focused_ = false;
    viewport()->update();
}

void THexEdit::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    RenderView(p);
}

void THexEdit::Paint()
{
    // Unlike update(), which queues, repaint() draws before it returns.
    viewport()->repaint();
}

// Paints with the layout as the last layout pass left it: every change of
// size, font, length or column setting runs that pass (LayoutChanged), so a
// paint never moves the view or its scroll bars.
void THexEdit::RenderView(QPainter& p)
{
    // Lays the white ground that DrawCell relies on when it skips filling white cells.
    p.fillRect(QRect(0, 0, viewport()->width(), viewport()->height()), Qt::white);
    p.setFont(PaintFont());
    if (ShowAddress_) {
        PaintAddresses(p);
    }
    PaintHexData(p);
    if (ShowAscii_) {
        PaintAscii(p);
    }
    // Must follow the hex and text columns, because it covers the selected cells and draws their
    // characters again on top.
    PaintSelectedColor(p);
    if (ShowCaption_) {
        PaintCaption(p);
    }
    if (ShowLine_) {
        PaintLine(p);
    }
    if (focusHighlight_ && ShowAscii_) {
        PaintFocusBkColor(p);
    }
    // Stays last: the caret inverts the pixels it finds, so everything under it must already be
    // drawn.
    PaintCaret(p);
}

void THexEdit::DrawCell(QPainter& p, int x, int y, const QString& text, TColor fg, TColor bg)
{
    const int w = cw_ * static_cast<int>(text.size());
    // White means the ground is already right. Filling it anyway would wipe neighbouring pixels
    // for no gain.
    if (bg != clWhite) {
        p.fillRect(QRect(x, y, w, textHeight_), TColorToQColor(bg));
    }
    p.setPen(TColorToQColor(fg));
    // drawText takes the baseline, not the top edge, hence the added ascent.
    p.drawText(x, y + ascent_, text);
}

void THexEdit::PaintAddresses(QPainter& p)
{
    const int n = DisplayAdrSize_;
    // One past the last address shown. With a start address of 0x8000 and 20 bytes at 16 a line,
    // rows 0x8000 and 0x8010 are drawn, and 0x8020 ends the loop.
    const std::int64_t end = static_cast<std::int64_t>(DispalyBgnAdr_) + image_.Size();
    for (int r = 0; r < layout_.PaintedRows(); ++r) {
        const std::int64_t address =
            DispalyBgnAdr_ + (static_cast<std::int64_t>(topLine_) + r) * BytesPerLine();
        if (address >= end) {
            break;
        }
        DrawCell(p, layout_.AddressX() - horzPos_, layout_.RowY(r),
                 QString::fromStdString(hexedit::FormatAddress(address, n)), clAdrColor_, clWhite);
    }
}

void THexEdit::PaintHexData(QPainter& p)
{
    const int bpl = BytesPerLine();
    const int len = image_.Size();
    for (int r = 0; r < layout_.PaintedRows(); ++r) {
        const std::int64_t lineStart = (static_cast<std::int64_t>(topLine_) + r) * bpl;
        for (int j = 0; j < bpl; ++j) {
            const std::int64_t i = lineStart + j;
            // Indexes rise across and down the view, so the first one past the end finishes the
            // whole paint, not just this row.
            if (i >= len) {
                return;
            }
            const int idx = static_cast<int>(i);
            DrawCell(p, layout_.HexByteX(j) - horzPos_, layout_.RowY(r), HexByteText(image_.Byte(idx)),
                     image_.Colour(idx), clWhite);
        }
    }
}

void THexEdit::PaintAscii(QPainter& p)
{
    const int bpl = BytesPerLine();
    const int len = image_.Size();
    for (int r = 0; r < layout_.PaintedRows(); ++r) {
        const std::int64_t lineStart = (static_cast<std::int64_t>(topLine_) + r) * bpl;
        // With 20 bytes at 16 a line, the second line has 4 cells and a third would have -12,
        // which ends the paint.
        const std::int64_t count = std::min<std::int64_t>(bpl, len - lineStart);
        if (count <= 0) {
            return;
        }
        for (int j = 0; j < count; ++j) {
            const int idx = static_cast<int>(lineStart + j);
            DrawCell(p, layout_.AsciiByteX(j) - horzPos_, layout_.RowY(r),
                     QString(QLatin1Char(ConvertDecToAscii(image_.Byte(idx)))), image_.Colour(idx), clWhite);
        }
    }
}

// Orders the two ends, converts them to window rows and hands each visible row to
// DrawTextAndColor. Both ends are inclusive.
void THexEdit::PaintSelectedColor(QPainter& p)
{
    if (!focused_ || selAnchor_ == selEnd_) {
        return;
    }
    // Pointers are swapped rather than positions, so the anchor and the moving end keep their
    // roles whichever way the selection runs.
    const HexPosition* a = &selAnchor_;
    const HexPosition* b = &selEnd_;
    if (b->Line() < a->Line() || (b->Line() == a->Line() && b->column < a->column)) {
        std::swap(a, b);
    }
    if (a->Line() < topLine_ && b->Line() < topLine_) {
        return;
    }
    const int bpl = BytesPerLine();
    const int total = layout_.TotalLines();
    auto toWindow = [&](const HexPosition& pos, std::int64_t& row, int& column) {
        row = pos.Line() - topLine_;
        column = pos.column;
        if (row < 0) {
            row = 0;
            column = 0;
        } else if (pos.Line() >= total) {
            row = total - 1 - topLine_;
            column = bpl;
        }
    };
    std::int64_t r1 = 0;
    std::int64_t r2 = 0;
    int c1 = 0;
    int c2 = 0;
    toWindow(*a, r1, c1);
    toWindow(*b, r2, c2);
    const TColor colour = clSelectedBkColor_;
    // Keeps a long selection from looping over rows below the window; a selection starting below
    // it gives an empty loop.
    const std::int64_t lastRow = std::min<std::int64_t>(r2, layout_.VisibleRows() - 1);
    for (std::int64_t r = r1; r <= lastRow; ++r) {
        const int from = r == r1 ? c1 : 0;
        const int to = r == r2 ? c2 : bpl - 1;
        DrawTextAndColor(p, static_cast<int>(r), colour, to, from);
    }
}

// Paints one row's share of the selection in both columns. Note the parameter order: the last
// column comes before the first.
void THexEdit::DrawTextAndColor(QPainter& p, int row, TColor colour, int toColumn, int fromColumn)
{
    if (row < 0 || row >= layout_.VisibleRows()) {
        return;
    }
    if (layout_.IsPartialRow(row) && !ShowLastLine_) {
        return;
    }
    const int bpl = BytesPerLine();
    fromColumn = std::clamp(fromColumn, 0, bpl - 1);
    toColumn = std::clamp(toColumn, 0, bpl - 1);
    if (toColumn < fromColumn) {
        return;
    }
    const int y = layout_.RowY(row);
    const int h = lh_ - nLineSpace_;
    const QColor bg = TColorToQColor(colour);
    // One rectangle from the first digit of fromColumn to the second digit of toColumn, so the
    // blanks between bytes are coloured too, which filling cell by cell would not do.
    const int hx1 = layout_.HexByteX(fromColumn) - horzPos_;
    const int hx2 = layout_.HexByteX(toColumn) + 2 * cw_ - horzPos_;
    p.fillRect(QRect(hx1, y, hx2 - hx1, h), bg);
    if (ShowAscii_) {
        const int ax1 = layout_.AsciiByteX(fromColumn) - horzPos_;
        const int ax2 = layout_.AsciiByteX(toColumn) + cw_ - horzPos_;
        p.fillRect(QRect(ax1, y, ax2 - ax1, h), bg);
    }
    const std::int64_t lineStart = (static_cast<std::int64_t>(topLine_) + row) * bpl;
    for (int j = fromColumn; j <= toColumn; ++j) {
        const std::int64_t i = lineStart + j;
        if (i >= image_.Size()) {
            break;
        }
        const int idx = static_cast<int>(i);
        TColor fg = image_.Colour(idx);
        // Complements the three colour bytes, so 0x0000FF becomes 0xFFFF00; the mask drops
        // anything above them.
        if (InvertColor_) {
            fg = 0xFFFFFF - (fg & 0xFFFFFF);
        }
        DrawCell(p, layout_.HexByteX(j) - horzPos_, y, HexByteText(image_.Byte(idx)), fg, colour);
        if (ShowAscii_) {
            DrawCell(p, layout_.AsciiByteX(j) - horzPos_, y,
                     QString(QLatin1Char(ConvertDecToAscii(image_.Byte(idx)))), fg, colour);
        }
    }
}

void THexEdit::PaintCaption(QPainter& p)
{
    const int y = HexLayout::kCaptionTop;
    const int cw = cw_;
    const int bpl = BytesPerLine();
    if (ShowAddress_) {
        // Centres the three letters over the address digits: with four digits of 8 pixels they
        // start 4 pixels in.
        DrawCell(p, layout_.AddressX() + (layout_.AddressWidth() - 3 * cw) / 2 - horzPos_, y,
                 QStringLiteral("Adr"), clAdrColor_, clWhite);
    }
    for (int i = 0; i < std::min(bpl, 10); ++i) {
        // Half a cell in from the byte's left edge puts the single digit midway over its two hex
        // digits.
        DrawCell(p, layout_.HexByteX(i) + cw - cw / 2 - horzPos_, y, QString(QLatin1Char('0' + i)),
                 clAdrColor_, clWhite);
    }
    if (bpl >= 10) {
        for (int i = 0; i < std::min(bpl - 10, 6); ++i) {
            // The 7 follows from eight columns per half: column 10 is the third of the right half,
            // 2 * 3 cells in, plus one cell before the half-cell step back, the same centring as
            // above.
            DrawCell(p, layout_.RightX() + (3 * i + 7) * cw - cw / 2 - horzPos_, y,
                     QString(QLatin1Char('A' + i)), clAdrColor_, clWhite);
        }
    }
}

void THexEdit::PaintLine(QPainter& p)
{
    p.setPen(QPen(TColorToQColor(clLineColor_), 1));
    const int h = viewport()->height();
    // Vertical lines and the caption rule are shifted by the horizontal position, so they travel
    // with the columns they divide.
    const int hx = horzPos_;
    const int hexEnd = layout_.RightX() + layout_.HalfWidth();
    if (ShowCaption_) {
        const int y = layout_.DataTop() - HexLayout::kCaptionGap;
        const int right =
            (ShowAscii_ ? layout_.AsciiX() + layout_.AsciiWidth() : hexEnd) + HexLayout::kRightMargin;
        p.drawLine(0 - hx, y, right - hx, y);
    }
    if (ShowAddress_) {
        const int x = layout_.HexX() - nDataAsciiSpace_ / 2 - hx;
        p.drawLine(x, 0, x, h);
    }
    // Drawn without the text column as well, where it closes off the hex columns on the right.
    const int mid = hexEnd + nDataAsciiSpace_ / 2 - hx;
    p.drawLine(mid, 0, mid, h);
    if (ShowAscii_) {
        const int x = layout_.AsciiX() + layout_.AsciiWidth() + HexLayout::kRightMargin - hx;
        p.drawLine(x, 0, x, h);
    }
}

// Marks the caret's byte in the column the caret is not in, so the eye can match hex and text.
// RenderView calls it only with the text column shown.
void THexEdit::PaintFocusBkColor(QPainter& p)
{
    if (!focused_) {
        return;
    }
    if (InvertColor_
        && selAnchor_.column + selAnchor_.row + selAnchor_.topLine
               != selEnd_.column + selEnd_.row + selEnd_.topLine) {
        return;
    }
    const std::int64_t line = caret_.Line();
    if (line < topLine_ || line >= layout_.TotalLines() || caret_.column < 0 || caret_.row < 0
        || caret_.column >= BytesPerLine()) {
        return;
    }
    // The caret stores its own topLine, which can differ from the view's after scrolling, so its
    // window row is worked out from the absolute line.
    const std::int64_t windowRow = line - topLine_;
    if (windowRow >= layout_.VisibleRows()
        || (layout_.IsPartialRow(static_cast<int>(windowRow)) && !ShowLastLine_)) {
        return;
    }
    const std::int64_t index = caret_.Index(BytesPerLine());
    if (index < 0 || index >= image_.Size()) {
        return; // the last line may end before the caret's column
    }
    const int idx = static_cast<int>(index);
    const int y = layout_.RowY(static_cast<int>(windowRow));
    const TColor fg = image_.Colour(idx);
    // A caret in the hex columns highlights the character; one in the text column highlights the
    // two hex digits.
    if (caret_.area != hexedit::kAreaAscii) {
        DrawCell(p, layout_.AsciiByteX(caret_.column) - horzPos_, y,
                 QString(QLatin1Char(ConvertDecToAscii(image_.Byte(idx)))), fg, clFocusBkColor_);
    } else {
        DrawCell(p, layout_.HexByteX(caret_.column) - horzPos_, y, HexByteText(image_.Byte(idx)), fg,
                 clFocusBkColor_);
    }
}

void THexEdit::PaintCaret(QPainter& p)
{
    if (!caretShown_ || !caretOn_ || caretRect_.isEmpty()) {
        return;
    }
    p.save();
    // Exclusive-or with white inverts what lies beneath, so a black digit on white shows white on
    // black and stays readable. Restoring the painter afterwards removes this mode for any later
    // drawing.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.fillRect(caretRect_, Qt::white);
    p.restore();
}
