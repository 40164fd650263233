// The receive loop and the sends as they meet: what arrived before a send is
// on screen before the send discards the port's queue, the loop stays off
// the port while a send runs, a line break split by a send or a clear, and a
// window that does not keep up with the stream.
#include "debuggerfixture.h"

#include <QTest>
#include <QThread>

#include <chrono>
#include <numeric>
#include <thread>

namespace {

class ReceiveSendTest : public DebuggerTest {
protected:
    ReceiveSendTest() : linkGuard(link) {}
    ~ReceiveSendTest() override
    {
        link.release();
        delete debugger;
        debugger = nullptr;
    }
    void sendText(const char* text)
    {
        child<QLineEdit>("Edit_str")->setText(QString::fromLatin1(text));
        QTest::mouseClick(child<QPushButton>("Button5"), Qt::LeftButton);
    }
    int delivered() const
    {
        const std::vector<int> d = link.deliveries();
        return std::accumulate(d.begin(), d.end(), 0);
    }
    static QByteArray stream(int size)
    {
        QByteArray bytes;
        for (int i = 0; i < size; ++i)
            bytes.append(char('a' + i % 26));
        return bytes;
    }

    QueueLink link;
    ScopedLink linkGuard;
};

// Timing: the loop has 300 ms with the window idle, in which it must stop at
// its hand-over limit; the window then has 20 s to show the 200 KB.
TEST_F(ReceiveSendTest, AWindowThatDoesNotKeepUpLeavesTheRestQueuedAndLosesNothing)
{
    openDebugger();
    const QByteArray bytes = stream(200 * 1024);
    // The window handles no event meanwhile: the loop stops taking bytes
    // once its hand-over holds what the window has yet to show.
    link.feed(bytes);
    QThread::msleep(300);
    EXPECT_LE(delivered(), COMThread::kHandOverLimit + COMThread::kReceiveBufferSize);
    ASSERT_TRUE(waitFor([&] { return shown().size() == bytes.size(); }, 20000));
    EXPECT_EQ(shown(), QString::fromLatin1(bytes));
}

// Timing: the loop has 300 ms with the window idle, in which it must stop
// taking bytes more than two reads short of the 40 KB.
TEST_F(ReceiveSendTest, ASendShowsAllThePortHadQueuedBeforeItDiscardsIt)
{
    openDebugger();
    // More than one read of the port waits when the send starts: the
    // window has shown nothing and the loop has stopped taking bytes.
    const QByteArray bytes = stream(40 * 1024);
    link.feed(bytes);
    QThread::msleep(300);
    ASSERT_LT(delivered() + 2 * COMThread::kReceiveBufferSize, bytes.size());
    QString atSend;
    link.onSend = [&](const QByteArray&) { atSend = shown(); };
    sendText("x");
    EXPECT_EQ(atSend, QString::fromLatin1(bytes));
}

// Timing: the held poll is released 150 ms after it blocked, while the send
// waits for it.
TEST_F(ReceiveSendTest, APollUnderWayWhenASendStartsIsShownBeforeIt)
{
    openDebugger();
    link.holdPollsThatTakeBytes();
    link.feed("polled");
    ASSERT_TRUE(waitFor([&] { return link.blocked(); }));
    // The poll returns a while after the send has begun.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        link.release();
    });
    QString atSend;
    bool pollingAtSend = true;
    link.onSend = [&](const QByteArray&) {
        atSend = shown();
        pollingAtSend = state.DebugReceiveOn;
    };
    sendText("x");
    late.join();
    EXPECT_EQ(atSend, "polled");
    EXPECT_FALSE(pollingAtSend);
    EXPECT_TRUE(state.DebugReceiveOn);
}

TEST_F(ReceiveSendTest, EverySendKeepsTheLoopOffThePortWhileItWrites)
{
    openDebugger();
    std::vector<bool> receiving;
    link.onSend = [&](const QByteArray&) { receiving.push_back(state.DebugReceiveOn); };
    sendText("text");
    setHexSend(true);
    sendText("41 42");
    setHexSend(false);
    memo()->setFocus();
    QTest::keyClicks(memo(), "AT");
    QTest::keyClick(memo(), Qt::Key_Return);
    EXPECT_EQ(receiving, (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(state.DebugReceiveOn);
}

TEST_F(ReceiveSendTest, ALineFeedAfterASendOrAClearIsALineBreakOfItsOwn)
{
    openDebugger();
    link.feed("A\r");
    ASSERT_TRUE(waitFor([&] { return shown() == "A\n"; }));
    // The send discards what would have completed the pair.
    sendText("x");
    link.feed("\nB");
    ASSERT_TRUE(waitFor([&] { return shown().endsWith("B"); }));
    EXPECT_EQ(shown(), "A\n\nB");

    link.feed("C\r");
    ASSERT_TRUE(waitFor([&] { return shown().endsWith("C\n"); }));
    QTest::mouseClick(child<QPushButton>("Button6"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return shown().isEmpty(); }));
    link.feed("\nD");
    ASSERT_TRUE(waitFor([&] { return shown().endsWith("D"); }));
    EXPECT_EQ(shown(), "\nD");
}

} // namespace
