// The receive window under a stream: merged hand-overs, line breaks and
// characters kept whole across polls and sends, the bound on what it keeps,
// copying, and keys the window does not bind.
#include "debuggerfixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>

namespace {

class ReceiveStreamTest : public DebuggerTest {
protected:
    ReceiveStreamTest() : linkGuard(link) {}
    ~ReceiveStreamTest() override
    {
        delete debugger;
        debugger = nullptr;
    }
    // Feeds the bytes and waits until the receive thread has taken them.
    void feedAndWaitForPoll(const QByteArray& bytes)
    {
        const std::size_t before = link.deliveries().size();
        link.feed(bytes);
        ASSERT_TRUE(waitFor([&] { return link.deliveries().size() > before; }));
    }
    void sendText(const char* text)
    {
        child<QLineEdit>("Edit_str")->setText(QString::fromUtf8(text));
        click("Button5");
    }

    QueueLink link;
    ScopedLink linkGuard;
};

TEST_F(ReceiveStreamTest, ACarriageReturnAndLineFeedSplitBetweenPollsAreOneLineBreak)
{
    openDebugger();
    // Each piece is on screen before the next arrives.
    link.feed("one\r");
    ASSERT_TRUE(waitFor([&] { return shown() == "one\n"; }));
    link.feed("\ntwo\r\nthree\r");
    ASSERT_TRUE(waitFor([&] { return shown().startsWith("one\ntwo"); }));
    link.feed("four\n\n");
    ASSERT_TRUE(waitFor([&] { return shown().endsWith("four\n\n"); }));
    EXPECT_EQ(shown(), "one\ntwo\nthree\nfour\n\n");
    EXPECT_EQ(memo()->blockCount(), 6);
}

TEST_F(ReceiveStreamTest, AClearBetweenTwoRepaintsKeepsACharacterSplitAroundItWhole)
{
    openDebugger();
    // The window is busy while the bytes, the clear and more bytes come.
    auto polled = [&](std::size_t n) {
        while (link.deliveries().size() < n)
            QThread::usleep(50);
    };
    link.feed("A\xB0");
    polled(1);
    click("Button6");
    while (state.DebugClearRequest)
        QThread::usleep(50);
    link.feed("\xA1"
              "B");
    polled(2);
    ASSERT_TRUE(waitFor([&] { return !shown().isEmpty(); }));
    EXPECT_EQ(shown(), "啊B");
}

TEST_F(ReceiveStreamTest, ALeadByteHeldAcrossASendIsDroppedNotJoinedWithLaterBytes)
{
    openDebugger();
    // "中文测" and the lead byte of "试"; the send discards what follows it.
    feedAndWaitForPoll("\xD6\xD0\xCE\xC4\xB2\xE2\xCA");
    ASSERT_TRUE(waitFor([&] { return shown() == "中文测"; }));
    sendText("x");
    feedAndWaitForPoll("\x41\xB0\xA1");
    ASSERT_TRUE(waitFor([&] { return shown() == "中文测A啊"; }));
}

// Timing: each send follows its bytes by 0 to 1.2 ms; at the end a lead byte
// held alone must stay unshown for 100 ms.
TEST_F(ReceiveStreamTest, BytesQueuedWhenASendStartsAreShownBeforeItDiscardsThem)
{
    openDebugger();
    QString atSend;
    link.onSend = [&](const QByteArray&) { atSend = shown(); };
    // However far the bytes got (port queue, a poll under way, the
    // hand-over), they are on screen when the send goes out.
    QString expected;
    for (int i = 0; i < 40; ++i) {
        const QByteArray piece = "<" + QByteArray::number(i) + "\xB0";
        link.feed(piece);
        QThread::usleep(unsigned(i % 5) * 300);
        sendText("x");
        expected += "<" + QString::number(i);
        ASSERT_EQ(atSend, expected) << "send " << i;
    }
    // Each held lead byte went with its discard: this one is held alone.
    feedAndWaitForPoll("\xA1");
    QTest::qWait(100);
    EXPECT_EQ(shown(), expected);
}

TEST_F(ReceiveStreamTest, ManySmallPollsReachTheWindowMergedAndComplete)
{
    openDebugger();
    child<QCheckBox>("CheckBox_showhex")->setChecked(true);
    int inserts = 0;
    QObject::connect(memo()->document(), &QTextDocument::contentsChanged, [&] { ++inserts; });
    // 300 polls of 7 bytes while the window is busy elsewhere: one insert.
    QByteArray all;
    for (int i = 0; i < 300; ++i) {
        QByteArray piece;
        for (int j = 0; j < 7; ++j)
            piece.append(char(i * 7 + j + i / 37));
        all += piece;
        const std::size_t before = link.deliveries().size();
        link.feed(piece);
        while (link.deliveries().size() == before)
            QThread::usleep(50);
    }
    const QString hex = QString::fromLatin1(all.toHex().toUpper());
    ASSERT_TRUE(waitFor([&] { return shown().size() >= hex.size(); }));
    EXPECT_EQ(shown(), hex);
    EXPECT_EQ(inserts, 1);

    // A long stream in small pieces, fed as it is shown: every byte, in order.
    QByteArray stream;
    for (int i = 0; i < 120000; ++i)
        stream.append(char((i * 131) ^ (i >> 8)));
    for (int at = 0; at < stream.size(); at += 500) {
        link.feed(stream.mid(at, 500));
        QCoreApplication::processEvents();
    }
    const QString streamHex = hex + QString::fromLatin1(stream.toHex().toUpper());
    ASSERT_TRUE(waitFor([&] { return shown().size() >= streamHex.size(); }, 20000));
    EXPECT_EQ(shown(), streamHex);
    // Far fewer inserts than polls.
    EXPECT_LT(inserts * 4, int(link.deliveries().size()));
}

TEST_F(ReceiveStreamTest, TheWindowKeepsTheNewestLinesUpToItsBound)
{
    openDebugger();
    auto* m = child<TReceiveMemo>("Memo_debug");
    child<QCheckBox>("CheckBox_showhex")->setChecked(true);
    // Hex digits that one line of the window holds at least.
    qreal widest = 0;
    for (const char c : QByteArrayLiteral("0123456789ABCDEF"))
        widest = std::max(widest, QFontMetricsF(m->font()).horizontalAdvance(QLatin1Char(c)));
    const int width = int(m->LineRoom() / widest);
    ASSERT_GE(width, 16);
    // Twice what the window keeps, as the window is handed it.
    const int lineBytes = width / 2;
    const int total = 2 * TReceiveMemo::kMaxLines * lineBytes + 5;
    QByteArray stream;
    for (int i = 0; i < total; ++i)
        stream.append(char(i ^ (i >> 9)));
    // The bound holds also after the window was cleared.
    debugger->ShowReceiveBatch(ReceiveBatch{true, QByteArray()});
    for (int at = 0; at < total; at += 40000)
        debugger->ShowReceiveBatch(ReceiveBatch{false, stream.mid(at, 40000)});
    const QString hex = QString::fromLatin1(stream.toHex().toUpper());
    const QString kept = shown();
    EXPECT_EQ(m->blockCount(), TReceiveMemo::kMaxLines);
    EXPECT_GE(kept.size(), (TReceiveMemo::kMaxLines - 1) * width);
    EXPECT_TRUE(hex.endsWith(kept));
}

TEST_F(ReceiveStreamTest, HexShownOverManyLinesIsCopiedAsOneRunOfDigits)
{
    openDebugger();
    child<QCheckBox>("CheckBox_showhex")->setChecked(true);
    QByteArray bytes;
    for (int i = 0; i < 1000; ++i)
        bytes.append(char(i * 7));
    const QString hex = QString::fromLatin1(bytes.toHex().toUpper());
    debugger->ShowReceiveBatch(ReceiveBatch{false, bytes.left(333)});
    debugger->ShowReceiveBatch(ReceiveBatch{false, bytes.mid(333)});
    QPlainTextEdit* m = memo();
    ASSERT_GT(m->blockCount(), 10);
    // Every line the user sees fits the window: none wraps again.
    for (QTextBlock b = m->document()->begin(); b.isValid(); b = b.next())
        ASSERT_LE(m->document()->documentLayout()->blockBoundingRect(b).height(),
                  1.5 * m->fontMetrics().height());

    QGuiApplication::clipboard()->clear();
    m->setFocus();
    QTest::keyClick(m, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), hex);

    // Enter sends the line the caret is on, as the user sees it.
    m->moveCursor(QTextCursor::End);
    const QString lastLine = m->document()->lastBlock().text();
    link.clear();
    QTest::keyClick(m, Qt::Key_Return);
    ASSERT_EQ(link.callsOf("SendData").size(), 1u);
    EXPECT_EQ(child<QLineEdit>("Edit_str")->text(), lastLine + "\r");
    // The typed break is the user's own and is copied.
    QTest::keyClick(m, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), hex + "\n");
}

TEST_F(ReceiveStreamTest, EscDoesNothingInTheDebugger)
{
    openDebugger();
    const char* focused[] = {"Memo_debug", "Edit_str", "Edit_t", "Button5"};
    for (const char* name : focused) {
        SCOPED_TRACE(name);
        QWidget* w = child<QWidget>(name);
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_TRUE(debugger->isVisible());
        EXPECT_FALSE(debugger->ProgramEndRequested());
        EXPECT_TRUE(state.DebugThreadRun);
    }
    QTest::keyClick(debugger, Qt::Key_Escape);
    EXPECT_TRUE(debugger->isVisible());
    EXPECT_FALSE(debugger->ProgramEndRequested());
}

} // namespace
