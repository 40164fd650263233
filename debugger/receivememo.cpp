#include "debugger/receivememo.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

namespace {

// Block user state of a line whose break is the view's own.
constexpr int kSoftBreak = 1;
constexpr int kHardBreak = 0;
constexpr int kMinLineWidth = 8;

bool isSoft(const QTextBlock& block)
{
    return block.userState() == kSoftBreak;
}

} // namespace

TReceiveMemo::TReceiveMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    setMaximumBlockCount(kMaxLines);
    UpdateLineWidth();
}

int TReceiveMemo::LineWidth() const
{
    return lineWidth_;
}

void TReceiveMemo::UpdateLineWidth()
{
    const QFontMetrics fm(font());
    int widest = 1;
    for (const char c : QByteArrayLiteral("0123456789ABCDEF"))
        if (c)
            widest = std::max(widest, fm.horizontalAdvance(QLatin1Char(c)));
    // One digit of slack keeps a full line clear of the view's own wrap.
    const int room = viewport()->width() - 2 * int(document()->documentMargin()) - widest;
    lineWidth_ = std::max(kMinLineWidth, room / widest) & ~1;
}

void TReceiveMemo::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    // Lines already shown keep their breaks; new text follows the new width.
    UpdateLineWidth();
}

void TReceiveMemo::Break(QTextCursor& at, bool soft)
{
    // The new line takes over the old line's break; the one made here is
    // soft or not as asked.
    const int kept = at.block().userState();
    at.insertBlock();
    at.block().previous().setUserState(soft ? kSoftBreak : kHardBreak);
    at.block().setUserState(kept);
}

void TReceiveMemo::InsertWrapped(QTextCursor& at, const QString& text)
{
    const int width = lineWidth_;
    int column = at.positionInBlock();
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        const bool hardBreak = end >= 0;
        if (!hardBreak)
            end = text.size();
        qsizetype from = start;
        while (from < end) {
            if (column >= width) {
                Break(at, true);
                column = 0;
            }
            const qsizetype n = std::min<qsizetype>(width - column, end - from);
            at.insertText(text.mid(from, n));
            column += int(n);
            from += n;
        }
        if (!hardBreak)
            break;
        Break(at, false);
        column = 0;
        start = end + 1;
    }
    // What stood behind the insert point may now overrun its line.
    QTextBlock block = at.block();
    while (block.length() - 1 > width) {
        QTextCursor split(block);
        split.setPosition(block.position() + width);
        Break(split, true);
        block = split.block();
    }
}

QString TReceiveMemo::TextBetween(int from, int to) const
{
    QString out;
    if (to <= from)
        return out;
    for (QTextBlock b = document()->findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
        const int begin = std::max(from, b.position()) - b.position();
        const int stop = std::min(to, b.position() + b.length() - 1) - b.position();
        if (stop > begin)
            out += b.text().mid(begin, stop - begin);
        // The break after this line lies inside the range.
        if (b.position() + b.length() - 1 < to && b.next().isValid() && !isSoft(b))
            out += QLatin1Char('\n');
    }
    return out;
}

QString TReceiveMemo::Text() const
{
    return TextBetween(0, document()->characterCount());
}

QMimeData* TReceiveMemo::createMimeDataFromSelection() const
{
    const QTextCursor c = textCursor();
    auto* data = new QMimeData;
    data->setText(TextBetween(c.selectionStart(), c.selectionEnd()));
    return data;
}

void TReceiveMemo::insertFromMimeData(const QMimeData* source)
{
    // A middle click pastes the X primary selection. With no program owning
    // it the selection arrives empty, and Qt's own paste of that ends the
    // program; the text is read here and only text is inserted.
    const QString text = source ? source->text() : QString();
    if (text.isEmpty())
        return;
    QTextCursor at = textCursor();
    at.insertText(text);
    setTextCursor(at);
    ensureCursorVisible();
}

void TReceiveMemo::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const int kept = textCursor().block().userState();
    const int blocks = blockCount();
    QPlainTextEdit::keyPressEvent(event);
    // A typed line break is a real one; the line before keeps its own.
    if (enter && blockCount() > blocks) {
        QTextBlock now = textCursor().block();
        now.previous().setUserState(kHardBreak);
        now.setUserState(kept);
    }
}
