// The receive loop against a fake link, and its text and hex display.
#include "debuggerfixture.h"

#include "debugger/comthreadfile.h"

namespace {

QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

TEST(ReceiveTextDecoder, DecodesByteByByteWithTheCarryKeptAcrossBatches)
{
    struct Case {
        const char* name;
        std::vector<QByteArray> batches;
        QString expected;
    };
    const Case cases[] = {
        {"ascii then a character in a later read",
         {bytesOf({0x41}), bytesOf({0xB0, 0xA1, 0x42})},
         QStringLiteral("A啊B")},
        {"character split over two reads", {bytesOf({0xB0}), bytesOf({0xA1})}, QStringLiteral("啊")},
        {"lead byte alone shows nothing yet", {bytesOf({0x41, 0xD6})}, QStringLiteral("A")},
        {"zero adds nothing", {bytesOf({0x41, 0x00, 0x42})}, QStringLiteral("AB")},
        {"0x80 shows at once", {bytesOf({0x80})}, QString(QChar(0x20AC))},
        {"line breaks pass", {bytesOf({0x0D, 0x0A})}, QStringLiteral("\r\n")},
        // A lead byte followed by a byte that ends no character loses
        // neither byte's meaning: the second one still shows.
        {"lead then newline", {bytesOf({0xB0, 0x0A})}, QString(QChar(0xFFFD)) + QChar('\n')},
        {"lead then zero puts no NUL into the memo",
         {bytesOf({0xB0, 0x00, 0x41})},
         QString(QChar(0xFFFD)) + QChar('A')},
        {"two characters split at every byte",
         {bytesOf({0xD6}), bytesOf({0xD0, 0xCE}), bytesOf({0xC4})},
         QStringLiteral("中文")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiveTextDecoder decoder;
        QString shown;
        for (const QByteArray& b : c.batches)
            shown += decoder.decode(b);
        EXPECT_EQ(shown, c.expected);
    }
}

TEST(ReceiveTextDecoder, ResetDropsAHeldLeadByte)
{
    ReceiveTextDecoder decoder;
    EXPECT_EQ(decoder.decode(bytesOf({0xB0})), QString());
    EXPECT_TRUE(decoder.pending());
    decoder.reset();
    EXPECT_FALSE(decoder.pending());
    EXPECT_EQ(decoder.decode(bytesOf({0x41})), QStringLiteral("A"));
}

TEST(ReceiveHexText, TwoUpperCaseDigitsPerByteWithoutSeparators)
{
    EXPECT_EQ(ReceiveHexText(bytesOf({0x0A, 0xFF, 0x00})), QStringLiteral("0AFF00"));
    EXPECT_EQ(ReceiveHexText(QByteArray()), QString());
}

class ComThreadTest : public ::testing::Test {
protected:
    ComThreadTest() : guard(link) {}
    ~ComThreadTest() override { stop(); }

    void start()
    {
        thread = std::make_unique<COMThread>(true, DebugFlags{run, receiveOn, clearRequest});
        QObject::connect(
            thread.get(), &COMThread::receivedWaiting, &context,
            [this] { batches.push_back(thread->TakeReceived()); }, Qt::QueuedConnection);
        run = true;
        thread->start(QThread::LowPriority);
    }
    void stop()
    {
        run = false;
        if (thread) {
            ASSERT_TRUE(thread->wait(5000));
        }
    }
    QByteArray received() const
    {
        QByteArray all;
        for (const ReceiveBatch& b : batches)
            all += b.bytes;
        return all;
    }

    QueueLink link;
    ScopedLink guard;
    std::atomic<bool> run{false};
    std::atomic<bool> receiveOn{false};
    std::atomic<bool> clearRequest{false};
    QObject context;
    std::unique_ptr<COMThread> thread;
    std::vector<ReceiveBatch> batches;
};

TEST_F(ComThreadTest, ABurstArrivesInPollsOfAtMost4096BytesInOrder)
{
    QByteArray burst;
    for (int i = 0; i < 10000; ++i)
        burst.append(char(i * 7 + i / 256));
    link.feed(burst);
    receiveOn = true;
    start();
    ASSERT_TRUE(waitFor([&] { return received().size() >= burst.size(); }));
    stop();
    EXPECT_EQ(received(), burst);
    EXPECT_EQ(link.deliveries(), (std::vector<int>{4096, 4096, 1808}));
    for (const ReceiveBatch& b : batches)
        EXPECT_FALSE(b.clear);
}

TEST_F(ComThreadTest, NothingIsReadWhileReceivingIsOff)
{
    link.feed("queued");
    start();
    // A clear request is served even while receiving is off, so the loop
    // has certainly run once the request is gone.
    clearRequest = true;
    ASSERT_TRUE(waitFor([&] { return !clearRequest.load() && !batches.empty(); }));
    EXPECT_EQ(link.polls(), 0);
    receiveOn = true;
    ASSERT_TRUE(waitFor([&] { return received() == "queued"; }));
    stop();
    ASSERT_GE(batches.size(), 2u);
    EXPECT_TRUE(batches.front().clear);
}

TEST_F(ComThreadTest, AClearRequestKeepsItsPlaceBetweenBatches)
{
    receiveOn = true;
    start();
    link.feed("before");
    ASSERT_TRUE(waitFor([&] { return received() == "before"; }));
    clearRequest = true;
    ASSERT_TRUE(waitFor([&] { return !clearRequest.load(); }));
    link.feed("after");
    ASSERT_TRUE(waitFor([&] { return received() == "beforeafter"; }));
    stop();
    std::vector<std::string> order;
    for (const ReceiveBatch& b : batches) {
        const int before = b.clear ? b.clearAt : 0;
        if (before > 0)
            order.push_back(b.bytes.left(before).toStdString());
        if (b.clear)
            order.push_back("<clear>");
        if (b.bytes.size() > before)
            order.push_back(b.bytes.mid(before).toStdString());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"before", "<clear>", "after"}));
}

} // namespace
