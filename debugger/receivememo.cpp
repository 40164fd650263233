#include "debugger/receivememo.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

// Block user state of a line whose break is the view's own.
constexpr int kSoftBreak = 1;
constexpr int kHardBreak = 0;
// Kept clear at the right edge, so that a line the count says fits is not
// wrapped again by the view over a rounding of its own.
constexpr qreal kEdgeSlack = 1.0;

bool isSoft(const QTextBlock& block)
{
    return block.userState() == kSoftBreak;
}

} // namespace

TReceiveMemo::TReceiveMemo(QWidget* parent) : QPlainTextEdit(parent), metrics_(font())
{
    setMaximumBlockCount(kMaxLines);
    UpdateRoom();
}

void TReceiveMemo::UpdateRoom()
{
    room_ = viewport()->width() - 2 * document()->documentMargin() - kEdgeSlack;
    tabStop_ = tabStopDistance();
}

void TReceiveMemo::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    // Lines already shown keep their breaks; new text follows the new width.
    UpdateRoom();
}

void TReceiveMemo::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        metrics_ = QFontMetricsF(font());
        asciiAdvance_.fill(0);
        otherAdvance_.clear();
        UpdateRoom();
    }
}

qreal TReceiveMemo::Advance(QChar c, qreal x) const
{
    const char16_t u = c.unicode();
    if (u == u'\t')
        return tabStop_ > 0 ? (std::floor(x / tabStop_) + 1) * tabStop_ - x : 0;
    if (u < asciiAdvance_.size()) {
        qreal& a = asciiAdvance_[u];
        if (a == 0)
            a = metrics_.horizontalAdvance(c);
        return a;
    }
    auto it = otherAdvance_.constFind(u);
    if (it == otherAdvance_.constEnd())
        it = otherAdvance_.insert(u, metrics_.horizontalAdvance(c));
    return it.value();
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
    qreal x = 0;
    {
        const QString before = at.block().text().left(at.positionInBlock());
        for (const QChar c : before)
            x += Advance(c, x);
    }
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n')) {
            at.insertText(text.mid(run, i - run));
            Break(at, false);
            x = 0;
            run = i + 1;
            continue;
        }
        qreal a = Advance(c, x);
        // A space may stand past the edge, as in the view's own wrap: a
        // line never starts with the space that ended the one before.
        if (x > 0 && x + a > room_ && c != QLatin1Char(' ')) {
            at.insertText(text.mid(run, i - run));
            Break(at, true);
            x = 0;
            run = i;
            a = Advance(c, x);
        }
        x += a;
    }
    at.insertText(text.mid(run));
    RewrapBehind(at, x);
}

void TReceiveMemo::RewrapBehind(const QTextCursor& at, qreal x)
{
    // What stood behind the insert point may now pass the edge.
    QTextBlock block = at.block();
    int from = at.positionInBlock();
    while (true) {
        const QString line = block.text();
        int split = -1;
        for (int i = from; i < line.size(); ++i) {
            const qreal a = Advance(line[i], x);
            if (x > 0 && x + a > room_ && line[i] != QLatin1Char(' ')) {
                split = i;
                break;
            }
            x += a;
        }
        if (split < 0)
            return;
        QTextCursor cut(block);
        cut.setPosition(block.position() + split);
        Break(cut, true);
        block = cut.block();
        from = 0;
        x = 0;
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
