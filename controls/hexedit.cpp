// THexEdit: construction, the access and sizing operations, properties.
#include "controls/hexedit.h"

#include <QApplication>
#include <QFontDatabase>
#include <QScrollBar>

#include <algorithm>

using hexedit::HexPosition;

namespace {
constexpr int kNewControlLines = 256;
constexpr int kMaxAdrDigits = 7;
constexpr int kDefaultAdrDigits = 4;
constexpr int kMaxBytesPerLine = 64;
constexpr int kMouseRepeatPeriodMs = 5;
} // namespace

THexEdit::THexEdit(QWidget* parent)
    : QAbstractScrollArea(parent), history_(std::make_unique<hexedit::EditHistory>())
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(13);
    setFont(f);

    DisplayFullLines_ = kNewControlLines;
    image_.Resize(FixedLength(), clHexAsciiColor_);
    InitBuff(true);

    const int flash = QApplication::cursorFlashTime();
    caretBlink_.setInterval(flash > 0 ? flash / 2 : 500);
    connect(&caretBlink_, &QTimer::timeout, this, [this]() {
        caretOn_ = !caretOn_;
        viewport()->update(caretRect_);
    });
    mouseRepeat_.setInterval(kMouseRepeatPeriodMs);
    connect(&mouseRepeat_, &QTimer::timeout, this, [this]() { WMTimer(); });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { WMOnVScroll(action); });
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { WMOnHScroll(action); });

    SetReadOnly(false);
    MeasureFont();
    CalculatePaintingDetails();
}

THexEdit::~THexEdit() = default;

std::int64_t THexEdit::FixedLength() const
{
    return static_cast<std::int64_t>(BytesPerLine()) * DisplayFullLines_ + DisplayNumLastLine_;
}

bool THexEdit::ResizeImage(std::int64_t n)
{
    if (!image_.Resize(n, clHexAsciiColor_)) {
        return false;
    }
    ImageReplaced();
    ClampPositions();
    return true;
}

void THexEdit::ImageReplaced()
{
    // Undo entries name cells of the image they were typed into; replayed on
    // a new image they would write stale bytes, so they go with it.
    history_->Clear();
    if (countsTouched_) {
        image_.ClearModifyCounts();
        countsTouched_ = false;
    }
}

void THexEdit::ClampPosition(HexPosition& p) const
{
    const int bpl = BytesPerLine();
    const int len = image_.Size();
    if (p.column >= bpl) {
        p.column = bpl - 1;
    }
    if (len == 0) {
        p.column = p.row = p.topLine = 0;
        return;
    }
    if (p.Index(bpl) >= len) {
        const int last = len - 1;
        p.topLine = last / bpl;
        p.row = 0;
        p.column = last % bpl;
    }
}

void THexEdit::ClampPositions()
{
    ClampPosition(selAnchor_);
    ClampPosition(selEnd_);
    ClampPosition(caret_);
    LayoutChanged();
}

void THexEdit::ResetPositionsAfterLoad()
{
    HexPosition p;
    p.area = hexedit::kAreaNone;
    selAnchor_ = selEnd_ = caret_ = p;
}

bool THexEdit::CommitImage(const std::vector<std::uint8_t>& bytes, bool reallocate)
{
    if (reallocate) {
        if (!image_.Resize(static_cast<std::int64_t>(bytes.size()), clHexAsciiColor_)) {
            return false;
        }
    } else if (static_cast<std::int64_t>(bytes.size()) > image_.Size()) {
        return false;
    }
    image_.Replace(bytes.data(), static_cast<std::int64_t>(bytes.size()), clHexAsciiColor_);
    ImageReplaced();
    ResetPositionsAfterLoad();
    LayoutChanged();
    return true;
}

void THexEdit::InitBuff(bool all)
{
    image_.Blank(clHexAsciiColor_, all);
    ImageReplaced();
    viewport()->update();
}

bool THexEdit::SetData(int address, int length, const unsigned char* data, TColor colour)
{
    if (!image_.Write(address, length, data, colour)) {
        return false;
    }
    if (length > 0) {
        ImageReplaced();
    }
    viewport()->update();
    return true;
}

bool THexEdit::GetData(int address, int length, unsigned char* destination) const
{
    return image_.Read(address, length, destination);
}

bool THexEdit::SetBlockColor(int address, int count, TColor colour)
{
    if (!image_.SetColour(address, count, colour)) {
        return false;
    }
    viewport()->update();
    return true;
}

int THexEdit::GetFullLine() const
{
    return DisplayFullLines_;
}

int THexEdit::GetLastLines() const
{
    return DisplayNumLastLine_;
}

bool THexEdit::ModifyDisplayMainSize(int lines)
{
    if (lines < 0) {
        return false;
    }
    const std::int64_t n = static_cast<std::int64_t>(lines) * BytesPerLine() + DisplayNumLastLine_;
    if (!ResizeImage(n)) {
        return false;
    }
    DisplayFullLines_ = lines;
    LayoutChanged();
    return true;
}

bool THexEdit::SetLastLines(int bytes)
{
    if (bytes > BytesPerLine() || bytes < 0) {
        bytes = 0;
    }
    const std::int64_t n = static_cast<std::int64_t>(BytesPerLine()) * DisplayFullLines_ + bytes;
    if (!ResizeImage(n)) {
        return false;
    }
    DisplayNumLastLine_ = bytes;
    LayoutChanged();
    return true;
}

void THexEdit::SetDataFontColor(TColor colour)
{
    clHexAsciiColor_ = colour;
    image_.SetAllColours(colour);
    viewport()->update();
}

void THexEdit::SetAdrSize(int digits)
{
    if (digits > kMaxAdrDigits) {
        digits = kMaxAdrDigits;
    }
    if (digits <= 0) {
        digits = kDefaultAdrDigits;
    }
    DisplayAdrSize_ = digits;
    LayoutChanged();
}

void THexEdit::SetReadOnly(bool readOnly)
{
    ReadOnly_ = readOnly;
    viewport()->setCursor(readOnly ? Qt::ArrowCursor : Qt::IBeamCursor);
}

void THexEdit::SetProtected(int row1, int col1, int row2, int col2)
{
    const std::int64_t bpl = BytesPerLine();
    const std::int64_t i1 = row1 * bpl + col1;
    const std::int64_t i2 = row2 * bpl + col2;
    image_.Protect(std::min(i1, i2), std::max(i1, i2));
}

int THexEdit::GetDisplayLines() const
{
    return ShowLastLine_ ? layout_.VisibleRows() : layout_.FullRows();
}

void THexEdit::SetnLeftBorderSpace(int v)
{
    nLeftBorderSpace_ = v;
    LayoutChanged();
}

void THexEdit::SetnAdrDataSpace(int v)
{
    nAdrDataSpace_ = v;
    LayoutChanged();
}

void THexEdit::SetnHexLHexRSpace(int v)
{
    nHexLHexRSpace_ = v;
    LayoutChanged();
}

void THexEdit::SetnDataAsciiSpace(int v)
{
    nDataAsciiSpace_ = v;
    LayoutChanged();
}

void THexEdit::SetShowAddress(bool v)
{
    ShowAddress_ = v;
    LayoutChanged();
}

void THexEdit::SetShowAscii(bool v)
{
    ShowAscii_ = v;
    LayoutChanged();
}

void THexEdit::SetShowLine(bool v)
{
    ShowLine_ = v;
    viewport()->update();
}

void THexEdit::SetShowCaption(bool v)
{
    ShowCaption_ = v;
    LayoutChanged();
}

void THexEdit::SetShowLastLine(bool v)
{
    ShowLastLine_ = v;
    LayoutChanged();
}

void THexEdit::SetShowVScroll(bool v)
{
    ShowVScroll_ = v;
    LayoutChanged();
}

void THexEdit::SetShowHScroll(bool v)
{
    ShowHScroll_ = v;
    LayoutChanged();
}

void THexEdit::SetDisplayFixedLength(bool v)
{
    DisplayFixedLength_ = v;
    if (v && FixedLength() != image_.Size()) {
        ResizeImage(FixedLength());
    }
    LayoutChanged();
}

void THexEdit::SetDispalyBgnAdr(int v)
{
    DispalyBgnAdr_ = v;
    viewport()->update();
}

void THexEdit::SetDisplayBytesPerLine(int v)
{
    if (v < 1 || v > kMaxBytesPerLine || v == DisplayBytesPerLine_) {
        return;
    }
    const int old = DisplayBytesPerLine_;
    DisplayBytesPerLine_ = v;
    if (DisplayFixedLength_ && FixedLength() != image_.Size() && !ResizeImage(FixedLength())) {
        DisplayBytesPerLine_ = old;
        return;
    }
    if (DisplayNumLastLine_ > v) {
        SetLastLines(0);
    }
    ClampPositions();
}

void THexEdit::SetInvertColor(bool v)
{
    InvertColor_ = v;
    viewport()->update();
}

void THexEdit::LayoutChanged()
{
    CalculatePaintingDetails();
    SetScrollbarRanges();
    PaintFocus();
    viewport()->update();
}

void THexEdit::RaisePositionChange()
{
    if (OnPositionChange) {
        OnPositionChange(this, caret_.column, caret_.row, caret_.topLine);
    }
    emit PositionChanged(caret_.column, caret_.row, caret_.topLine);
}
