// The exchanges through the exports against a device played on the pty.
#include "tests/serial_link/kestrintest.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr unsigned char kCanary = 0xCC;
constexpr int kTimeoutMs = 200;
constexpr int kShortTimeoutMs = 40;

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- SendOrder ----

using KestrinSendOrder = KestrinTest;

// The head picks the layout; the frame is written up to its announced end
// (never the caller's padding) and the reply is read by the same layout.
TEST_F(KestrinSendOrder, FourFrameLayouts)
{
    struct Case {
        const char* name;
        int head;
        Bytes request;
        Bytes reply;
    };
    const Case cases[] = {
        {"0x00", 0x12, {0x12, 0x01, 0x03, 0xA1, 0xA2, 0xA3}, {0x12, 0x81, 0x05, 1, 2, 3, 4, 5}},
        {"0x40", 0x52, {0x52, 0x01, 0x00, 0x03, 0xA1, 0xA2, 0xA3}, {0x52, 0x81, 0x00, 0x05, 1, 2, 3, 4, 5}},
        {"0x80", 0x92, {0x92, 0x01, 0x02, 0x03, 0xA1, 0xA2, 0xA3}, {0x92, 0x81, 0x82, 0x05, 1, 2, 3, 4, 5}},
        {"0xC0",
         0xD2,
         {0xD2, 0x01, 0x02, 0x00, 0x03, 0xA1, 0xA2, 0xA3},
         {0xD2, 0x81, 0x82, 0x00, 0x05, 1, 2, 3, 4, 5}},
        {"device ID",
         0x52,
         {0x52, 0x26, 0x00, 0x06, 0x10, 0x00, 0x00, 0x00, 0x00, 0x72},
         {0x52, 0xA0, 0x00, 0x05, 0x11, 0x22, 0x33, 0x44, 0x00}},
        {"256 as head", 256, {0x00, 0x01, 0x01, 0xA1}, {0x00, 0x81, 0x01, 0x42}},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetFrameHead(c.head));
        Bytes frame = cat(c.request, Bytes(8, 0xEE));
        Bytes reply(c.reply.size() + 8, kCanary);
        Bytes replyBody = c.reply;
        if (c.head == 256) {
            // 256 never matches a byte: three bytes are always read and the
            // third stands as byte 0.
            replyBody = cat({0x01, 0x02}, c.reply);
        }
        pty.answer(c.request.size(), {replyBody});
        EXPECT_EQ(KESTRIN_OK,
                  SendOrder(frame.data(), reply.data(), kTimeoutMs, static_cast<int>(reply.size())));
        pty.join();
        EXPECT_EQ(c.request, pty.request());
        EXPECT_TRUE(pty.readUntilQuiet(5).empty());
        EXPECT_EQ(c.reply, Bytes(reply.begin(), reply.begin() + c.reply.size()));
        EXPECT_EQ(Bytes(8, kCanary), Bytes(reply.begin() + c.reply.size(), reply.end()));
    }
}

TEST_F(KestrinSendOrder, WideLengthCarriesWholePages)
{
    open();
    Bytes request{0x52, 0x22, 0x00, 0x07, 0x00, 0x10, 0x12, 0x00, 0x01, 0x00, 0x5A};
    Bytes reply{0x52, 0xA0, 0x01, 0x01};
    for (int i = 0; i < 257; ++i) {
        reply.push_back(static_cast<unsigned char>(i * 7));
    }
    pty.answer(request.size(), {reply});
    Bytes got(261, kCanary);
    EXPECT_EQ(KESTRIN_OK, SendOrder(request.data(), got.data(), 1000, 261));
    EXPECT_EQ(reply, got);
}

// The reply may be preceded by up to two noise bytes; when the head does not
// come within three bytes, the third stands in for it.
TEST_F(KestrinSendOrder, HeadHunt)
{
    struct Case {
        const char* name;
        int head;
        Bytes sent;
        Bytes expected;
    };
    const Case cases[] = {
        {"two noise bytes",
         0x52,
         {0x00, 0x13, 0x52, 0xA0, 0x00, 0x02, 0xAA, 0xBB},
         {0x52, 0xA0, 0x00, 0x02, 0xAA, 0xBB}},
        {"head missing",
         0x52,
         {0x01, 0x02, 0x03, 0xA0, 0x00, 0x02, 0xAA, 0xBB},
         {0x03, 0xA0, 0x00, 0x02, 0xAA, 0xBB}},
        {"head 0 reads no head", 0x00, {0xA0, 0x02, 0xAA, 0xBB}, {0x00, 0xA0, 0x02, 0xAA, 0xBB}},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetFrameHead(c.head));
        const Bytes frame = c.head == 0 ? Bytes{0x00, 0x01, 0x00} : Bytes{0x52, 0x01, 0x00, 0x00};
        pty.answer(frame.size(), {c.sent});
        Bytes reply(16, kCanary);
        EXPECT_EQ(KESTRIN_OK, SendOrder(frame.data(), reply.data(), kTimeoutMs, 16));
        pty.join();
        EXPECT_EQ(c.expected, Bytes(reply.begin(), reply.begin() + c.expected.size()));
    }
}

TEST_F(KestrinSendOrder, ZeroLengthReplyEndsAfterTheHeader)
{
    open();
    const Bytes frame{0x52, 0x24, 0x00, 0x00};
    pty.answer(4, {{0x52, 0xA0, 0x00, 0x00}});
    Bytes reply(8, kCanary);
    EXPECT_EQ(KESTRIN_OK, SendOrder(frame.data(), reply.data(), kTimeoutMs, 8));
    EXPECT_EQ(Bytes({0x52, 0xA0, 0x00, 0x00, kCanary}), Bytes(reply.begin(), reply.begin() + 5));
}

// Failures: the first failing step decides the code.
// Timing: silence against the 200 ms time-out; a reply that stops, or pauses
// 60 ms, against the 30 ms adapter floor of the read it is in.
TEST_F(KestrinSendOrder, SilenceAndTruncatedReplies)
{
    struct Case {
        const char* name;
        Answer answer;
        int expected;
    };
    const Case cases[] = {
        {"silence", {{}}, KESTRIN_NO_DATA},
        {"one noise byte then silence", {{0x01}}, KESTRIN_EVENT_FAILED},
        {"short header", {{0x52, 0xA0}}, KESTRIN_READ_TIMEOUT},
        {"short payload", {{0x52, 0xA0, 0x00, 0x05, 0x01, 0x02}}, KESTRIN_READ_TIMEOUT},
        {"payload stops midway",
         Answer({0x52, 0xA0, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05}).inPieces(6, 60),
         KESTRIN_READ_TIMEOUT},
    };
    open();
    const Bytes frame{0x52, 0x26, 0x00, 0x00};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pty.answer(frame.size(), c.answer);
        Bytes reply(16, kCanary);
        EXPECT_EQ(c.expected, SendOrder(frame.data(), reply.data(), kTimeoutMs, 16));
        pty.join();
        pty.readUntilQuiet(5);
    }
}

// SendOrder lets the driver end a read after 20 ms a byte. At 300 baud
// (34 ms a byte of budget) that comes first: the last six of eight payload
// bytes 216 ms late fail the read (160 ms for eight) even though the budget
// (272 ms) would wait. The gap stands 56 ms from either limit, so that a
// host held up on a busy machine still tells them apart.
TEST_F(KestrinSendOrder, AtSlowRatesTheDriverTimeOutEndsAFrameReadFirst)
{
    ASSERT_TRUE(SetCommBaud(300));
    open();
    const Bytes frame{0x52, 0x22, 0x00, 0x00};
    pty.answer(4, Answer({0x52, 0xA0, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}).inPieces(6, 216));
    Bytes reply(12, kCanary);
    EXPECT_EQ(KESTRIN_READ_TIMEOUT, SendOrder(frame.data(), reply.data(), kTimeoutMs, 12));
}

// Plays a reply as a USB-serial adapter hands it on: the bytes before
// `split` in one packet, the rest `gapMs` later in the next.
void answerInTwoPackets(PtyPair& pty, std::size_t requestLen, const Bytes& reply, std::size_t split,
                        int gapMs)
{
    const long caller = PtyPair::currentThread();
    pty.play([=](PtyPair& device) {
        if (device.read(requestLen).size() < requestLen) {
            return;
        }
        PtyPair::waitUntilListening(caller);
        std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerDelayMs));
        device.write(Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(split)));
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        device.write(Bytes(reply.begin() + static_cast<std::ptrdiff_t>(split), reply.end()));
    });
}

// An FTDI adapter holds what it has until its latency timer runs out (16 ms
// by default), so a reply can come in two packets that far apart, split
// anywhere. No wait inside a reply ends before that: the head hunt, the
// header (3 ms at 57600 baud), the body (1 ms for one byte) and a sync echo
// (20 ms) all wait at least kAdapterDelayFloorMs. A longer pause still
// fails the read.
// Timing: 6 ms gaps, past the 3 ms and 1 ms budgets, must pass and an 80 ms
// gap must fail, against the 30 ms floor.
TEST_F(KestrinSendOrder, ReplySplitIntoAdapterPacketsIsReadWhole)
{
    struct Case {
        const char* name;
        std::size_t split;
        int gapMs;
        int expected;
    };
    const Bytes whole{0x52, 0xA0, 0x00, 0x01, 0x0D};
    const Case cases[] = {
        {"after the head", 1, 6, KESTRIN_OK},
        {"inside the header", 2, 6, KESTRIN_OK},
        {"before a one-byte body", 4, 6, KESTRIN_OK},
        {"longer than any adapter", 2, 80, KESTRIN_READ_TIMEOUT},
    };
    open();
    const Bytes frame{0x52, 0x23, 0x00, 0x00};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answerInTwoPackets(pty, frame.size(), whole, c.split, c.gapMs);
        Bytes reply(8, kCanary);
        EXPECT_EQ(c.expected, SendOrder(frame.data(), reply.data(), kTimeoutMs, 8));
        pty.join();
        if (c.expected == KESTRIN_OK) {
            EXPECT_EQ(whole, Bytes(reply.begin(), reply.begin() + 5));
        }
        pty.readUntilQuiet(5);
    }
}

// The device decides the length: one that does not fit is a failed read,
// and nothing lands past the caller's buffer (ASan watches the exact-size
// heap buffer).
TEST_F(KestrinSendOrder, AnnouncedLengthBeyondTheBufferFails)
{
    open();
    const Bytes frame{0x52, 0x22, 0x00, 0x00};
    Bytes hostile{0x52, 0xA0, 0x02, 0x00};
    hostile.resize(4 + 0x200, 0x99);

    for (int capacity : {16, 3}) {
        SCOPED_TRACE(capacity);
        pty.answer(frame.size(), {hostile});
        std::unique_ptr<unsigned char[]> exact(new unsigned char[capacity]);
        std::fill(exact.get(), exact.get() + capacity, kCanary);
        EXPECT_EQ(KESTRIN_READ_FAILED, SendOrder(frame.data(), exact.get(), kTimeoutMs, capacity));
        pty.join();
        for (int i = 4; i < capacity; ++i) {
            EXPECT_EQ(kCanary, exact[i]) << i;
        }
    }
    // A buffer one byte short of the announced reply.
    pty.answer(frame.size(), {cat({0x52, 0xA0, 0x00, 0x05}, Bytes(5, 0x11))});
    Bytes reply(8 + 4, kCanary);
    EXPECT_EQ(KESTRIN_READ_FAILED, SendOrder(frame.data(), reply.data(), kTimeoutMs, 8));
    EXPECT_EQ(Bytes(4, kCanary), Bytes(reply.begin() + 8, reply.end()));
}

// Whatever waited in the receive queue before the exchange is not its reply.
TEST_F(KestrinSendOrder, StaleBytesAreDiscarded)
{
    open();
    ASSERT_TRUE(pty.write({0x52, 0xA1, 0x00, 0x01, 0x77}));
    ASSERT_TRUE(pty.waitQueuedAtLibrary(5));
    const Bytes frame{0x52, 0x25, 0x00, 0x00};
    pty.answer(4, {{0x52, 0xA0, 0x00, 0x01, 0x0D}});
    Bytes reply(5, kCanary);
    EXPECT_EQ(KESTRIN_OK, SendOrder(frame.data(), reply.data(), kTimeoutMs, 5));
    EXPECT_EQ(Bytes({0x52, 0xA0, 0x00, 0x01, 0x0D}), reply);
}

TEST_F(KestrinSendOrder, ClosedPortGives102AndWritesNothing)
{
    const Bytes frame{0x52, 0x26, 0x00, 0x00};
    unsigned char reply[8];
    EXPECT_EQ(KESTRIN_NOT_OPEN, SendOrder(frame.data(), reply, kTimeoutMs, 8));
    EXPECT_TRUE(pty.readUntilQuiet(5).empty());
}

// ---- SendData ----

using KestrinSendData = KestrinTest;

TEST_F(KestrinSendData, WithoutReplyReturnsAfterTheWrite)
{
    open();
    const Bytes record{':', '0', '0', '\r', '\n'};
    unsigned char reply[4] = {kCanary, kCanary, kCanary, kCanary};
    EXPECT_EQ(KESTRIN_OK, SendData(record.data(), reply, 5, kTimeoutMs, 4, 0, false, 4));
    EXPECT_EQ(record, pty.read(5, 200));
    EXPECT_EQ(kCanary, reply[0]);
    EXPECT_EQ(KESTRIN_OK, SendData(record.data(), nullptr, 5, kTimeoutMs, 4, 0, false, 0));
    EXPECT_EQ(record, pty.read(5, 200));
}

// Timing: a reply in 5 ms pieces within the 200 ms time-out; two bytes of
// three, or none, run it out.
TEST_F(KestrinSendData, FixedLengthReply)
{
    struct Case {
        const char* name;
        Answer answer;
        int expected;
        Bytes stored;
    };
    const Case cases[] = {
        {"whole", {{'U', '.', '\r'}}, KESTRIN_OK, {'U', '.', '\r'}},
        {"in pieces", Answer({'U', '.', '\r'}).after(0).inPieces(1, 5), KESTRIN_OK, {'U', '.', '\r'}},
        {"two of three", {{'U', '.'}}, KESTRIN_READ_TIMEOUT, {'U', '.', kCanary}},
        {"silence", {{}}, KESTRIN_READ_TIMEOUT, {kCanary, kCanary, kCanary}},
    };
    open();
    const Bytes sync{'U'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pty.answer(1, c.answer);
        Bytes reply(3, kCanary);
        EXPECT_EQ(c.expected, SendData(sync.data(), reply.data(), 1, kTimeoutMs, 3, 0, true, 3));
        pty.join();
        EXPECT_EQ(c.stored, reply);
    }
}

// A reply that an adapter held past a caller's short time-out (a sync try
// waits 20 ms for its echo) still counts.
// Timing: a 5 ms answer against a 1 ms time-out that the 30 ms adapter floor
// raises.
TEST_F(KestrinSendData, ReplyHeldByAnAdapterOutlastsAShortTimeOut)
{
    open();
    const Bytes sync{'U'};
    pty.answer(1, Answer({'U'}).after(5));
    unsigned char echo = 'A';
    EXPECT_EQ(KESTRIN_OK, SendData(sync.data(), &echo, 1, 1, 1, '\r', true, 1));
    EXPECT_EQ('U', echo);
}

TEST_F(KestrinSendData, ReplyWantedWithoutTimeGives333AfterWriting)
{
    open();
    const Bytes data{0x11, 0x22};
    unsigned char reply[2];
    EXPECT_EQ(KESTRIN_BAD_TIMEOUT, SendData(data.data(), reply, 2, 0, 2, 0, true, 2));
    EXPECT_EQ(data, pty.read(2, 200));
    EXPECT_EQ(KESTRIN_BAD_TIMEOUT, SendData(data.data(), reply, 2, -5, 2, 0, true, 2));
    EXPECT_EQ(data, pty.read(2, 200));
}

TEST_F(KestrinSendData, ReplyLongerThanTheBufferFails)
{
    open();
    const Bytes data{0x11};
    pty.answer(1, {{1, 2, 3, 4}});
    Bytes reply(6, kCanary);
    EXPECT_EQ(KESTRIN_READ_FAILED, SendData(data.data(), reply.data(), 1, kTimeoutMs, 4, 0, true, 2));
    EXPECT_EQ(Bytes(6, kCanary), reply);
}

TEST_F(KestrinSendData, StaleBytesAreDiscardedBeforeTheWrite)
{
    open();
    ASSERT_TRUE(pty.write({'X', 'X'}));
    ASSERT_TRUE(pty.waitQueuedAtLibrary(2));
    const Bytes data{'?'};
    pty.answer(1, {{'.', '\r'}});
    Bytes reply(2, kCanary);
    EXPECT_EQ(KESTRIN_OK, SendData(data.data(), reply.data(), 1, kTimeoutMs, 2, 0, true, 2));
    EXPECT_EQ(Bytes({'.', '\r'}), reply);
}

// Terminator mode: every byte up to and including the terminator, and no
// further; never past the buffer.
// Timing: a line that stops after two bytes runs out the third byte's 115 ms
// budget, silence the 200 ms time-out.
TEST_F(KestrinSendData, TerminatorMode)
{
    struct Case {
        const char* name;
        Bytes sent;
        char terminator;
        int capacity;
        int expected;
        Bytes stored;
        int leftQueued;
    };
    const Case cases[] = {
        {"up to the terminator",
         {'O', 'K', '\r', '\n', 'n', 'e'},
         '\n',
         8,
         KESTRIN_OK,
         {'O', 'K', '\r', '\n'},
         2},
        {"terminator 0 stores nothing", {'O', 'K'}, 0, 8, KESTRIN_OK, {}, 2},
        {"no terminator within the buffer",
         {'a', 'b', 'c', 'd', 'e', 'f', '\n'},
         '\n',
         4,
         KESTRIN_READ_FAILED,
         {'a', 'b', 'c', 'd'},
         3},
        {"line stops before the terminator", {'a', 'b'}, '\n', 8, KESTRIN_READ_TIMEOUT, {'a', 'b'}, 0},
        {"silence", {}, '\n', 8, KESTRIN_NO_DATA, {}, 0},
    };
    open();
    const Bytes data{'R'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pty.answer(1, {c.sent});
        std::unique_ptr<unsigned char[]> reply(new unsigned char[c.capacity]);
        std::fill(reply.get(), reply.get() + c.capacity, kCanary);
        EXPECT_EQ(c.expected,
                  SendData(data.data(), reply.get(), 1, kTimeoutMs, 0, c.terminator, true, c.capacity));
        pty.join();
        EXPECT_EQ(c.stored, Bytes(reply.get(), reply.get() + c.stored.size()));
        for (int i = static_cast<int>(c.stored.size()); i < c.capacity; ++i) {
            EXPECT_EQ(kCanary, reply[i]) << i;
        }
        EXPECT_TRUE(pty.waitQueuedAtLibrary(c.leftQueued, 200));
        EXPECT_EQ(c.leftQueued, pty.queuedAtLibrary());
    }
}

// A line that takes nothing (output stopped, as by the peer's XOFF): the
// write cannot complete within its budget (1 ms a byte at 57600) and is
// cancelled; the port goes on working once the line moves again. Stopping
// the tty rather than filling its buffers keeps the room at 0: a full pty
// frees room whenever the kernel moves its buffers on.
TEST_F(KestrinSendData, WriteThatCannotCompleteGives104)
{
    open();
    ASSERT_EQ(0, ::tcflow(pty.slaveFd(), TCOOFF));
    const Bytes data(300, 0x33);
    EXPECT_EQ(KESTRIN_WRITE_FAILED, SendData(data.data(), nullptr, 300, 0, 0, 0, false, 0));
    ASSERT_EQ(0, ::tcflow(pty.slaveFd(), TCOON));

    pty.readUntilQuiet(20);
    const Bytes ping{0x01, 0x02};
    EXPECT_EQ(KESTRIN_OK, SendData(ping.data(), nullptr, 2, 0, 0, 0, false, 0));
    EXPECT_EQ(ping, pty.read(2, 200));
}

TEST_F(KestrinSendData, ClosedPortGives102)
{
    const Bytes data{1};
    unsigned char reply[1];
    EXPECT_EQ(KESTRIN_NOT_OPEN, SendData(data.data(), reply, 1, kTimeoutMs, 1, 0, true, 1));
}

// ---- A device that hangs up mid-frame ----

// The device's side of the pty closes, as when a board loses power halfway
// through a reply. /dev/null takes over the descriptor number so that the
// pair can still close it.
void hangUp(PtyPair& device)
{
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(null, device.masterFd());
    ::close(null);
}

// Waits until the library has taken every byte the device sent. A poll on
// the tty first moves the bytes still on their way into its queue, so an
// empty queue then means taken, not yet to come.
bool waitTakenByLibrary(const PtyPair& device)
{
    pollfd p{device.slaveFd(), POLLIN, 0};
    ::poll(&p, 1, 0);
    for (int waited = 0; device.queuedAtLibrary() > 0; ++waited) {
        if (waited >= 2000) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Half a reply, then the line goes: the read fails (1032), neither a success
// with half a reply nor a wait to the end of the 1000 ms budget (1033).
TEST(KestrinHangUp, APeerThatHangsUpMidReplyFailsTheRead)
{
    const Bytes order{0x52, 0x26, 0x00, 0x00};
    const Bytes record{0x55};
    struct Case {
        const char* name;
        std::size_t requestLen; // 0: the half reply is queued before the call
        Bytes halfReply;
        std::function<int(unsigned char*)> call;
    };
    const Case cases[] = {
        {"SendOrder, in the payload",
         4,
         {0x52, 0x26, 0x00, 0x06, 0x01, 0x02, 0x03},
         [&](unsigned char* reply) { return SendOrder(order.data(), reply, 1000, 16); }},
        {"SendData, fixed reply",
         1,
         {0x46, 0x46},
         [&](unsigned char* reply) { return SendData(record.data(), reply, 1, 1000, 4, 0, true, 16); }},
        {"ReadBlock", 0, {0x2E, 0x2E}, [](unsigned char* buf) { return ReadBlock(buf, 4, 1000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair device(2);
        ASSERT_TRUE(device.isOpen());
        ASSERT_TRUE(SetCommPort(2));
        ASSERT_TRUE(SetCommBaud(57600));
        ASSERT_TRUE(SetFrameHead(0x52));
        ASSERT_EQ(KESTRIN_OK, OpenPort(8, 0, 0));
        if (c.requestLen == 0) {
            ASSERT_TRUE(device.write(c.halfReply));
            ASSERT_TRUE(device.waitQueuedAtLibrary(static_cast<int>(c.halfReply.size())));
        }
        std::atomic<bool> taken{false};
        const long caller = PtyPair::currentThread();
        device.play([&](PtyPair& d) {
            if (c.requestLen > 0) {
                if (d.read(c.requestLen).size() < c.requestLen) {
                    return;
                }
                PtyPair::waitUntilListening(caller);
                std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerDelayMs));
                d.write(c.halfReply);
            }
            taken = waitTakenByLibrary(d);
            hangUp(d);
        });
        unsigned char reply[16] = {};
        EXPECT_EQ(KESTRIN_READ_FAILED, c.call(reply));
        device.join();
        EXPECT_TRUE(taken);
        ClosePort();
    }
    SetCommPort(1);
}

// ---- ReadBlock ----

using KestrinReadBlock = KestrinTest;

TEST_F(KestrinReadBlock, QueuedBytesAreReadAtOnce)
{
    open();
    ASSERT_TRUE(pty.write({'.', 'x'}));
    ASSERT_TRUE(pty.waitQueuedAtLibrary(2));
    unsigned char got = 0;
    EXPECT_EQ(KESTRIN_OK, ReadBlock(&got, 1, kShortTimeoutMs));
    EXPECT_EQ('.', got);
    EXPECT_EQ(1, pty.queuedAtLibrary());
}

// Timing: a byte 20 ms late against a 1000 ms time-out.
TEST_F(KestrinReadBlock, WaitsForTheFirstByte)
{
    open();
    pty.play([](PtyPair& device) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        device.write({'.'});
    });
    unsigned char got = 0;
    EXPECT_EQ(KESTRIN_OK, ReadBlock(&got, 1, 1000));
    EXPECT_EQ('.', got);
}

// Timing: silence against a 40 ms time-out, then one byte of two against
// a 200 ms one.
TEST_F(KestrinReadBlock, SilenceAndShortBlocks)
{
    open();
    unsigned char got[2] = {kCanary, kCanary};
    EXPECT_EQ(KESTRIN_NO_DATA, ReadBlock(got, 1, kShortTimeoutMs));
    ASSERT_TRUE(pty.write({'.'}));
    EXPECT_EQ(KESTRIN_READ_TIMEOUT, ReadBlock(got, 2, kTimeoutMs));
    EXPECT_EQ('.', got[0]);
    EXPECT_EQ(kCanary, got[1]);
}

TEST_F(KestrinReadBlock, ClosedPortGives102)
{
    unsigned char got;
    EXPECT_EQ(KESTRIN_NOT_OPEN, ReadBlock(&got, 1, kShortTimeoutMs));
}

// ---- _CommWatch ----

using KestrinCommWatch = KestrinTest;

TEST_F(KestrinCommWatch, ClosedAndEmpty)
{
    int count = -1;
    unsigned char buf[16];
    EXPECT_EQ(KESTRIN_NOT_OPEN, _CommWatch(&count, buf, 16));
    EXPECT_EQ(0, count);
    open();
    count = -1;
    EXPECT_EQ(KESTRIN_OK, _CommWatch(&count, buf, 16));
    EXPECT_EQ(0, count);
}

TEST_F(KestrinCommWatch, DeliversWhatIsQueuedUpToTheBuffer)
{
    open();
    Bytes sent(100);
    for (int i = 0; i < 100; ++i) {
        sent[i] = static_cast<unsigned char>(i + 1);
    }
    ASSERT_TRUE(pty.write(Bytes(sent.begin(), sent.begin() + 10)));
    ASSERT_TRUE(pty.waitQueuedAtLibrary(10));
    Bytes buf(48, kCanary);
    int count = -1;
    EXPECT_EQ(KESTRIN_OK, _CommWatch(&count, buf.data(), 40));
    ASSERT_EQ(10, count);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 10), Bytes(buf.begin(), buf.begin() + 10));

    // 90 more, taken 40, 40 and 10 at a time; the rest stays queued between.
    ASSERT_TRUE(pty.write(Bytes(sent.begin() + 10, sent.end())));
    ASSERT_TRUE(pty.waitQueuedAtLibrary(90));
    Bytes collected;
    for (int expected : {40, 40, 10, 0}) {
        std::fill(buf.begin(), buf.end(), kCanary);
        EXPECT_EQ(KESTRIN_OK, _CommWatch(&count, buf.data(), 40));
        ASSERT_EQ(expected, count);
        collected.insert(collected.end(), buf.begin(), buf.begin() + count);
        EXPECT_EQ(Bytes(8, kCanary), Bytes(buf.begin() + 40, buf.end()));
    }
    EXPECT_EQ(Bytes(sent.begin() + 10, sent.end()), collected);
}

// ---- Concurrency ----

// Two threads exchange frames while a third polls the receive queue: the
// lock keeps every request whole on the line, every reply with its caller
// and the poller away from replies.
TEST_F(KestrinTest, CallsFromSeveralThreadsRunOneAfterAnother)
{
    open();
    constexpr int kPerThread = 15;
    std::atomic<int> malformed{0};
    pty.play([&](PtyPair& device) {
        for (int i = 0; i < 2 * kPerThread; ++i) {
            const Bytes request = device.read(6, 2000);
            if (request.size() != 6 || request[0] != 0x52 || request[2] != 0 || request[3] != 2) {
                ++malformed;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerDelayMs));
            device.write({0x52, request[1], 0x00, 0x02, request[4], static_cast<unsigned char>(~request[4])});
        }
    });
    std::atomic<bool> exchanging{true};
    std::atomic<int> stolen{0};
    auto client = [&](unsigned char command, int* failures) {
        for (int i = 0; i < kPerThread; ++i) {
            const unsigned char tag = static_cast<unsigned char>(i);
            const Bytes frame{0x52, command, 0x00, 0x02, tag, 0x00};
            Bytes reply(6, 0);
            if (SendOrder(frame.data(), reply.data(), 1000, 6) != KESTRIN_OK || reply[1] != command
                || reply[4] != tag) {
                ++*failures;
            }
        }
    };
    std::thread watcher([&] {
        unsigned char buf[64];
        while (exchanging) {
            int count = 0;
            _CommWatch(&count, buf, sizeof buf);
            stolen += count;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int failuresA = 0;
    int failuresB = 0;
    std::thread a(client, 0x31, &failuresA);
    std::thread b(client, 0x32, &failuresB);
    a.join();
    b.join();
    exchanging = false;
    watcher.join();
    pty.join();
    EXPECT_EQ(0, failuresA);
    EXPECT_EQ(0, failuresB);
    EXPECT_EQ(0, malformed.load());
    EXPECT_EQ(0, stolen.load());
}

// ClosePort waits for the exchange in progress instead of closing the port
// under it: the device answers only after it has seen ClosePort called.
// Timing: the answer comes 20 ms after ClosePort is called, inside the
// exchange's 1000 ms time-out.
TEST_F(KestrinTest, ClosePortWaitsForTheRunningExchange)
{
    open();
    std::atomic<bool> requestSeen{false};
    std::atomic<bool> closeCalled{false};
    pty.play([&](PtyPair& device) {
        if (device.read(1, 1000).size() != 1) {
            return;
        }
        requestSeen = true;
        while (!closeCalled) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        device.write({'.'});
    });
    int rc = -1;
    unsigned char reply = 0;
    std::thread worker([&] {
        const unsigned char request = '?';
        rc = SendData(&request, &reply, 1, 1000, 1, 0, true, 1);
    });
    while (!requestSeen) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::thread closer([&] {
        closeCalled = true;
        ClosePort();
    });
    closer.join();
    worker.join();
    EXPECT_EQ(KESTRIN_OK, rc);
    EXPECT_EQ('.', reply);
    EXPECT_EQ(nullptr, GetCommHandle());
}

} // namespace
