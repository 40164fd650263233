// Where the receive window breaks its lines: at the view's right edge in
// pixels, for received text, text received into the middle of a wrapped
// line, and what Enter sends and a copy takes from such lines.
#include "debuggerfixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

namespace {

class ReceiveWrapTest : public DebuggerTest {
protected:
    ReceiveWrapTest() : linkGuard(link) {}
    ~ReceiveWrapTest() override
    {
        delete debugger;
        debugger = nullptr;
    }
    TReceiveMemo* view() const { return child<TReceiveMemo>("Memo_debug"); }
    void receive(const QByteArray& bytes, const QString& expected)
    {
        link.feed(bytes);
        ASSERT_TRUE(waitFor([&] { return shown() == expected; })) << shown().toStdString();
    }
    // The lines the view lays out for each line of the window.
    std::vector<int> viewLinesPerLine() const
    {
        std::vector<int> out;
        for (QTextBlock b = view()->document()->begin(); b.isValid(); b = b.next())
            out.push_back(b.layout() ? b.layout()->lineCount() : 0);
        return out;
    }
    // The width the view lays its lines out in.
    qreal viewWidth() const { return view()->viewport()->width() - 2 * view()->document()->documentMargin(); }
    qreal advance(const QString& text) const { return QFontMetricsF(view()->font()).horizontalAdvance(text); }
    // Clicks line `block` of the window behind its `at`-th character and
    // presses Return there.
    void enterOn(int block, int at)
    {
        const QTextBlock b = view()->document()->findBlockByNumber(block);
        QTextCursor c(b);
        c.setPosition(b.position() + at);
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, view()->cursorRect(c).center());
        link.clear();
        QTest::keyClick(view(), Qt::Key_Return);
    }
    QString copyAll() const
    {
        QGuiApplication::clipboard()->clear();
        view()->setFocus();
        QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
        return QGuiApplication::clipboard()->text();
    }

    QueueLink link;
    ScopedLink linkGuard;
};

TEST_F(ReceiveWrapTest, ALineThatFitsTheViewStaysOneLineAndEnterSendsItWhole)
{
    openDebugger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(debugger));
    const QByteArray line = QByteArray("AT+DATA=").append(QByteArray(62, 'x'));
    ASSERT_EQ(line.size(), 70);
    ASSERT_LT(advance(QString::fromLatin1(line)), view()->LineRoom());
    receive(line, QString::fromLatin1(line));
    EXPECT_EQ(viewLinesPerLine(), std::vector<int>{1});

    enterOn(0, 40);
    ASSERT_EQ(link.callsOf("SendData").size(), 1u);
    EXPECT_EQ(child<QLineEdit>("Edit_str")->text(), QString::fromLatin1(line) + "\r");
}

TEST_F(ReceiveWrapTest, LongLinesBreakWhereTheViewEndsAndNowhereElse)
{
    openDebugger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(debugger));
    // Letters, a tab, double-byte characters ("中文" in GB2312) and a line
    // that fills the view exactly and then ends in a space.
    QByteArray bytes;
    for (int i = 0; i < 40; ++i)
        bytes += "word" + QByteArray::number(i) + (i % 7 == 0 ? "\t" : " ") + "\xD6\xD0\xCE\xC4";
    const int fill = int((viewWidth() - 2) / advance("W"));
    const QByteArray full = QByteArray(fill, 'W') + " \r\nnext";
    receive(
        bytes + "\r\n" + full,
        QStringLiteral("%1\n%2").arg(QString::fromUtf8(QByteArray(bytes).replace("\xD6\xD0\xCE\xC4", "中文")),
                                     QString(fill, QLatin1Char('W')) + " \nnext"));

    const QTextDocument* doc = view()->document();
    ASSERT_GT(doc->blockCount(), 4);
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        SCOPED_TRACE(b.text().toStdString());
        // Every line of the window is one line of the view: no wrap of its own.
        ASSERT_EQ(b.layout()->lineCount(), 1);
        const QString text = b.text();
        const QTextBlock next = b.next();
        if (!next.isValid() || next.text().isEmpty())
            continue;
        // A broken line is full: the next line's first character did not fit.
        if (view()->TextBetween(b.position(), next.position()) == text) {
            EXPECT_GT(b.layout()->lineAt(0).naturalTextWidth() + advance(next.text().left(1)),
                      viewWidth() - 2);
        }
    }
    // The line that fills the view keeps its trailing space: no blank line.
    const QTextBlock last = doc->lastBlock();
    EXPECT_EQ(last.text(), "next");
    EXPECT_EQ(last.previous().text(), QString(fill, QLatin1Char('W')) + " ");
    EXPECT_EQ(copyAll(), shown());
}

TEST_F(ReceiveWrapTest, TextReceivedInsideAWrappedLineKeepsEveryLineInsideTheView)
{
    openDebugger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(debugger));
    child<QCheckBox>("CheckBox_showhex")->setChecked(true);
    QByteArray first;
    for (int i = 0; i < 200; ++i)
        first.append(char(i));
    const QString hex = QString::fromLatin1(first.toHex().toUpper());
    receive(first, hex);
    ASSERT_GE(view()->document()->blockCount(), 3);

    // The user clicks into the second line; what comes next goes in there.
    const QTextBlock second = view()->document()->findBlockByNumber(1);
    QTextCursor c(second);
    c.setPosition(second.position() + 3);
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, view()->cursorRect(c).center());
    const int at = second.position() + 3;
    ASSERT_EQ(view()->textCursor().position(), at);
    const QString offset = view()->TextBetween(0, at);
    receive(QByteArray(40, '\xAB'),
            offset + QString(80, QLatin1Char('A')).replace("AA", "AB") + hex.mid(offset.size()));

    for (QTextBlock b = view()->document()->begin(); b.isValid(); b = b.next()) {
        SCOPED_TRACE(b.blockNumber());
        EXPECT_EQ(b.layout()->lineCount(), 1);
        EXPECT_LE(advance(b.text()), viewWidth());
    }
    // Copied, the window is one run of digits: no stray break.
    EXPECT_EQ(copyAll(), shown());
    EXPECT_FALSE(copyAll().contains('\n'));
}

} // namespace
