// The board simulator, spoken to through the real Kestrin exports with
// hand-built frames.
#include "boardsimulator.h"
#include "kestrinsession.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace sim {
namespace {

constexpr int kReplyCapacity = 300;
// Long enough for any answer at 57600 baud, short enough that a test waiting
// out a silent board stays quick.
constexpr int kShortTimeoutMs = 200;
// The routines' own time-out, which a busy machine does not run out.
constexpr int kAnswerTimeoutMs = 1000;

std::vector<std::uint8_t> bankAddress(std::uint32_t address)
{
    return {static_cast<std::uint8_t>(address >> 16), 0x10, static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address & 0xFF)};
}

std::vector<std::uint8_t> readFrame(std::uint32_t address, int count)
{
    auto p = bankAddress(address);
    p.push_back(static_cast<std::uint8_t>(count >> 8));
    p.push_back(static_cast<std::uint8_t>(count & 0xFF));
    return board::frame(board::kRead, p);
}

std::vector<std::uint8_t> writeFrame(std::uint32_t address, const std::vector<std::uint8_t>& page)
{
    // Reserved first: GCC 12 takes the growth of a four-byte vector for a
    // write past its end (-Warray-bounds).
    std::vector<std::uint8_t> p;
    p.reserve(4 + page.size());
    const auto head = bankAddress(address);
    p.insert(p.end(), head.begin(), head.end());
    p.insert(p.end(), page.begin(), page.end());
    return board::frame(board::kWrite, p);
}

std::vector<std::uint8_t> bankFrame(std::uint8_t command, std::uint8_t bank)
{
    return board::frame(command, {bank, 0x10, 0x00, 0x00, 0x00, 0x00});
}

struct Reply {
    int code = -1;
    std::vector<std::uint8_t> bytes; // the whole reply frame as announced

    std::uint8_t status() const { return bytes.size() > 1 ? bytes[1] : 0; }
    std::vector<std::uint8_t> data() const
    {
        return bytes.size() > 5 ? std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end() - 1)
                                : std::vector<std::uint8_t>{};
    }
    bool checksumGood() const
    {
        return bytes.size() >= 5 && checksum8(bytes.data(), bytes.size() - 1) == bytes.back();
    }
};

Reply exchange(const std::vector<std::uint8_t>& frame, int timeoutMs = 1000)
{
    std::vector<std::uint8_t> buf(kReplyCapacity, 0);
    Reply r;
    r.code = SendOrder(frame.data(), buf.data(), timeoutMs, kReplyCapacity);
    const std::size_t length = 4 + ((std::size_t(buf[2]) << 8) | buf[3]);
    buf.resize(std::min(length, buf.size()));
    r.bytes = buf;
    return r;
}

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed)
{
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), seed);
    return v;
}

class BoardTest : public ::testing::Test {
protected:
    BoardSimulator board{0};
    KestrinSession port{board.devicePath()};
};

TEST_F(BoardTest, OpensOnThePty)
{
    EXPECT_EQ(port.openResult(), KESTRIN_OK);
    EXPECT_EQ(board.lineBaud(), 57600);
    EXPECT_EQ(board.memorySize(), 0x80000u);
}

TEST_F(BoardTest, ReadFrameReturnsImageBytesWithGoodChecksum)
{
    board.setBytes(0x12300, pattern(256, 7));

    const Reply full = exchange(readFrame(0x12300, 256));
    ASSERT_EQ(full.code, KESTRIN_OK);
    EXPECT_EQ(full.bytes[0], board::kHead);
    EXPECT_EQ(full.status(), board::kStatusDone);
    EXPECT_EQ(full.bytes.size(), 4u + 257u);
    EXPECT_TRUE(full.checksumGood());
    EXPECT_EQ(full.data(), pattern(256, 7));

    const Reply shortRead = exchange(readFrame(0x12310, 0x30));
    ASSERT_EQ(shortRead.code, KESTRIN_OK);
    EXPECT_TRUE(shortRead.checksumGood());
    EXPECT_EQ(shortRead.data(), pattern(0x30, 7 + 0x10));
}

TEST_F(BoardTest, PageWriteThenReadRoundTrips)
{
    const Reply w = exchange(writeFrame(0x20100, pattern(256, 0x40)));
    ASSERT_EQ(w.code, KESTRIN_OK);
    EXPECT_EQ(w.bytes, board::frame(board::kStatusDone, {}));
    EXPECT_EQ(board.bytesAt(0x20100, 256), pattern(256, 0x40));
    EXPECT_EQ(exchange(readFrame(0x20100, 256)).data(), pattern(256, 0x40));

    // As flash, a page written over data only clears bits.
    board.setFlashProgramming(true);
    board.setBytes(0x20200, std::vector<std::uint8_t>(256, 0xF0));
    ASSERT_EQ(exchange(writeFrame(0x20200, std::vector<std::uint8_t>(256, 0x3C))).status(),
              board::kStatusDone);
    EXPECT_EQ(board.bytesAt(0x20200, 256), std::vector<std::uint8_t>(256, 0x30));
}

TEST_F(BoardTest, IoWindowReadsItsValueAndIgnoresWrites)
{
    board.fill(0x00);
    const Reply across = exchange(readFrame(0x1EF80, 256));
    ASSERT_EQ(across.code, KESTRIN_OK);
    const auto data = across.data();
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + 128),
              std::vector<std::uint8_t>(128, 0x00));
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 128, data.end()),
              std::vector<std::uint8_t>(128, 0xFF));

    board.setIoWindowValue(0x5A);
    EXPECT_EQ(exchange(readFrame(0x7FF00, 16)).data(), std::vector<std::uint8_t>(16, 0x5A));

    ASSERT_EQ(exchange(writeFrame(0x0F000, pattern(256, 1))).status(), board::kStatusDone);
    EXPECT_EQ(board.bytesAt(0x0F000, 256), std::vector<std::uint8_t>(256, 0x00));
}

TEST_F(BoardTest, EraseClearsOneBankOrTheWholeChip)
{
    const std::vector<std::uint8_t> wholeChip{0x52, 0x24, 0x00, 0x07, 0xFF, 0x10,
                                              0x00, 0x00, 0x00, 0x00, 0x74};
    EXPECT_EQ(bankFrame(board::kErase, board::kEraseAll), wholeChip);

    board.fill(0x00);
    ASSERT_EQ(exchange(bankFrame(board::kErase, 1)).status(), board::kStatusDone);
    EXPECT_EQ(board.bytesAt(0x0FFFF, 1), std::vector<std::uint8_t>{0x00});
    EXPECT_EQ(board.bytesAt(0x10000, 0x10000), std::vector<std::uint8_t>(0x10000, 0xFF));
    EXPECT_EQ(board.bytesAt(0x20000, 1), std::vector<std::uint8_t>{0x00});

    ASSERT_EQ(exchange(wholeChip).status(), board::kStatusDone);
    EXPECT_EQ(board.image(), std::vector<std::uint8_t>(0x80000, 0xFF));
}

TEST_F(BoardTest, BlankCheckReportsTheFirstUsedAddressOutsideTheIoWindow)
{
    const std::vector<std::uint8_t> bank3{0x52, 0x25, 0x00, 0x07, 0x03, 0x10, 0x00, 0x00, 0x00, 0x00, 0x6F};
    EXPECT_EQ(bankFrame(board::kBlankCheck, 3), bank3);

    EXPECT_EQ(exchange(bank3).bytes, board::frame(board::kStatusDone, {}));
    board.setBytes(0x3F800, {0x00});
    EXPECT_EQ(exchange(bank3).bytes, board::frame(board::kStatusDone, {}));
    board.setBytes(0x31234, {0x00});
    board.setBytes(0x35000, {0x00});
    EXPECT_EQ(exchange(bank3).bytes, board::frame(board::kStatusNotBlank, {0x12, 0x34}));
}

TEST_F(BoardTest, DeviceIdAnswersFourBytes)
{
    const std::vector<std::uint8_t> id{0x52, 0x26, 0x00, 0x06, 0x10, 0x00, 0x00, 0x00, 0x00, 0x72};
    EXPECT_EQ(board::frame(board::kDeviceId, {0x10, 0x00, 0x00, 0x00, 0x00}), id);
    board.setDeviceId({0x01, 0x02, 0x03, 0x04});
    EXPECT_EQ(exchange(id).bytes, board::frame(board::kStatusDone, {0x01, 0x02, 0x03, 0x04}));
}

TEST_F(BoardTest, RefusesFramesItWillNotCarryOut)
{
    auto bad = readFrame(0x100, 16);
    bad.back() ^= 0x01;
    EXPECT_EQ(exchange(bad).bytes, board::frame(board::kStatusRefused, {}));
    EXPECT_EQ(exchange(board::frame(0x27, {0x00, 0x10, 0, 0, 0, 0})).status(), board::kStatusRefused);
}

TEST(BoardKx30, HasOneBankOnly)
{
    BoardSimulator kx30(2);
    KestrinSession port(kx30.devicePath());
    EXPECT_EQ(kx30.memorySize(), 0x10000u);
    EXPECT_EQ(exchange(readFrame(0x0FE00, 16)).status(), board::kStatusDone);
    EXPECT_EQ(exchange(readFrame(0x10000, 16)).status(), board::kStatusRefused);
    EXPECT_EQ(exchange(bankFrame(board::kErase, 1)).status(), board::kStatusRefused);
}

TEST_F(BoardTest, LogsEveryFrameWithItsLineRate)
{
    const auto f = readFrame(0x00000, 16);
    exchange(f);
    KestrinSession::reopen(9600);
    exchange(bankFrame(board::kBlankCheck, 0));
    const auto log = board.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].bytes, f);
    EXPECT_EQ(log[0].baud, 57600);
    EXPECT_EQ(log[1].baud, 9600);
}

TEST_F(BoardTest, SeesRatesTermiosHasNoConstantFor)
{
    for (int rate : {14400, 56000}) {
        ASSERT_EQ(KestrinSession::reopen(rate), KESTRIN_OK);
        EXPECT_EQ(board.lineBaud(), rate);
    }
}

// Timing: a board deaf at 57600 baud runs out the 200 ms time-out.
TEST_F(BoardTest, AnswersOnlyAtTheConfiguredRate)
{
    board.setAnswerBaud(9600);
    EXPECT_EQ(exchange(readFrame(0, 16), kShortTimeoutMs).code, KESTRIN_NO_DATA);
    EXPECT_EQ(board.requestCount(), 0u);
    KestrinSession::reopen(9600);
    EXPECT_EQ(exchange(readFrame(0, 16)).code, KESTRIN_OK);
}

// Each fault spoils one answer; the exchange after it is answered normally.
// Timing: a board that answers gets the routines' own 1000 ms time-out. A
// reply three quarters of it late still has 250 ms to spare, which the
// board's thread and this one, both ahead of ordinary work, never lose; a
// read that waited half the time-out or less would end 250 ms before it.
// Silence runs out a 200 ms time-out, a short reply the 30 ms floor of its
// body.
TEST_F(BoardTest, EachFaultSpoilsOneAnswer)
{
    board.setBytes(0x100, pattern(16, 1));
    const auto f = readFrame(0x100, 16);
    const auto good = board::frame(board::kStatusDone, pattern(16, 1));

    struct Case {
        const char* name;
        Fault fault;
        int expectedCode;
        bool replyIntact;
    };
    const Case cases[] = {
        {"silence", {FaultKind::Silence}, KESTRIN_NO_DATA, false},
        {"two noise bytes are skipped by the head hunt", {FaultKind::Noise, 2}, KESTRIN_OK, true},
        {"bad checksum", {FaultKind::BadChecksum}, KESTRIN_OK, false},
        {"short reply", {FaultKind::ShortReply, 3}, KESTRIN_READ_TIMEOUT, false},
        {"oversized length", {FaultKind::OversizedLength}, KESTRIN_READ_FAILED, false},
        {"late reply within the time-out", {FaultKind::Delay, kAnswerTimeoutMs * 3 / 4}, KESTRIN_OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.scheduleFault(c.fault);
        // Only silence is waited out on the short time-out.
        const Reply r = exchange(f, c.fault.kind == FaultKind::Silence ? kShortTimeoutMs : kAnswerTimeoutMs);
        EXPECT_EQ(r.code, c.expectedCode);
        EXPECT_EQ(r.code == KESTRIN_OK && r.bytes == good, c.replyIntact);
        if (c.fault.kind == FaultKind::BadChecksum) {
            EXPECT_FALSE(r.checksumGood());
        }
        EXPECT_EQ(exchange(f, 1000).bytes, good);
    }
}

TEST_F(BoardTest, ThreeNoiseBytesHideTheHead)
{
    board.scheduleFault({FaultKind::Noise, 3});
    const Reply r = exchange(readFrame(0, 16), kShortTimeoutMs);
    EXPECT_FALSE(r.code == KESTRIN_OK && r.checksumGood() && r.status() == board::kStatusDone);
}

TEST_F(BoardTest, RefusalLeavesTheImageAlone)
{
    board.scheduleFault({FaultKind::Refuse});
    EXPECT_EQ(exchange(writeFrame(0x300, pattern(256, 9))).bytes, board::frame(board::kStatusRefused, {}));
    EXPECT_EQ(board.bytesAt(0x300, 256), std::vector<std::uint8_t>(256, 0xFF));
    board.scheduleFault({FaultKind::Refuse, 0xE1});
    EXPECT_EQ(exchange(readFrame(0x300, 16)).status(), 0xE1);
}

// Timing: the silent third request runs out the 200 ms time-out.
TEST_F(BoardTest, FaultsCanWaitForALaterRequest)
{
    board.scheduleFault({FaultKind::Silence}, 1, 2);
    const auto f = readFrame(0, 16);
    EXPECT_EQ(exchange(f, kShortTimeoutMs).code, KESTRIN_OK);
    EXPECT_EQ(exchange(f, kShortTimeoutMs).code, KESTRIN_OK);
    EXPECT_EQ(exchange(f, kShortTimeoutMs).code, KESTRIN_NO_DATA);
    EXPECT_EQ(exchange(f, kShortTimeoutMs).code, KESTRIN_OK);
}

// Paced, a reply arrives whole however late the simulator's thread wakes:
// what has fallen due goes at once, with no gap inside the frame. The frame
// goes with SendData, which discards the receive queue only before it
// writes: SendOrder's second discard, right after a write that a pty
// completes at once, would race the board's answer (due 12 characters,
// 2 ms, later) whenever this thread is held back that long.
TEST_F(BoardTest, PacedRepliesArriveWhole)
{
    board.setPacing(true);
    board.setBytes(0x40000, pattern(256, 3));
    const auto frame = readFrame(0x40000, 256);
    std::vector<std::uint8_t> reply(4 + 257, 0);
    ASSERT_EQ(SendData(frame.data(), reply.data(), static_cast<int>(frame.size()), 1000,
                       static_cast<int>(reply.size()), 0, true, static_cast<int>(reply.size())),
              KESTRIN_OK);
    const Reply r{KESTRIN_OK, reply};
    EXPECT_EQ(r.status(), board::kStatusDone);
    EXPECT_TRUE(r.checksumGood());
    EXPECT_EQ(r.data(), pattern(256, 3));
}

// A pty hands a frame to the board at once, while a line takes its time;
// SendOrder discards what came during its write only after the write. So
// the answer waits until the host is ready for it, here a host that is
// still busy 50 ms after its write (past the 10 ms turnaround), then
// discards and waits: it gets the answer. A host that writes another frame
// instead never gets the answer to the first.
TEST_F(BoardTest, AnswerWaitsForAHostBusyBetweenItsWriteAndItsDiscard)
{
    struct Case {
        const char* what;
        bool writesAgain;
    };
    const Case cases[] = {{"one frame", false}, {"a second frame while the first answer waits", true}};
    board.setBytes(0x300, pattern(32, 0x61));
    ClosePort();
    const int fd = ::open(board.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfmakeraw(&t);
    cfsetspeed(&t, B57600);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    const auto busy = [] {
        const auto until = SimClock::now() + std::chrono::milliseconds(50);
        // Running all along, yet leaving the processor to others that want it.
        while (SimClock::now() < until)
            std::this_thread::yield();
    };
    const auto write = [fd](const std::vector<std::uint8_t>& frame) {
        return ::write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tcflush(fd, TCIFLUSH);
        ASSERT_TRUE(write(readFrame(0x300, 16)));
        busy();
        if (c.writesAgain) {
            ASSERT_TRUE(write(readFrame(0x310, 16)));
            busy();
        }
        tcflush(fd, TCIFLUSH);
        std::vector<std::uint8_t> reply;
        const auto deadline = SimClock::now() + std::chrono::seconds(1);
        // Everything that comes within a second: one answer, and only one.
        while (SimClock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) == 1) {
                std::uint8_t buf[64];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0)
                    reply.insert(reply.end(), buf, buf + n);
            }
        }
        ASSERT_EQ(reply.size(), 21u);
        EXPECT_EQ(Reply({KESTRIN_OK, reply}).data(), pattern(16, c.writesAgain ? 0x71 : 0x61));
    }
    ::close(fd);
}

// A simulator thread that wakes late sends at once what has fallen due, as
// a device's FIFO would hand it on, and keeps its schedule: the line never
// stands idle inside a frame. At 2400 baud (4.2 ms a character) a 40 ms
// hold in the middle of a 21-character reply leaves some 9 characters due,
// which reach the host together.
TEST_F(BoardTest, LateSimulatorCatchesUpWithoutAGapInTheFrame)
{
    board.setPacing(true);
    ASSERT_EQ(KestrinSession::reopen(2400), KESTRIN_OK);
    board.setBytes(0x300, pattern(16, 0x61));
    const auto frame = readFrame(0x300, 16);
    const auto wakeups = board.lateWakeups();
    ASSERT_EQ(SendData(frame.data(), nullptr, static_cast<int>(frame.size()), 0, 0, 0, false, 0), KESTRIN_OK);
    std::vector<std::uint8_t> reply;
    int largest = 0;
    bool held = false;
    const auto deadline = SimClock::now() + std::chrono::seconds(2);
    while (reply.size() < 21 && SimClock::now() < deadline) {
        unsigned char buf[64];
        int n = 0;
        ASSERT_EQ(_CommWatch(&n, buf, sizeof buf), KESTRIN_OK);
        reply.insert(reply.end(), buf, buf + n);
        if (held)
            largest = std::max(largest, n);
        if (!held && !reply.empty()) {
            board.holdBack(std::chrono::milliseconds(40));
            held = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_EQ(reply.size(), 21u);
    EXPECT_EQ(Reply({KESTRIN_OK, reply}).data(), pattern(16, 0x61));
    EXPECT_GE(largest, 8);
    EXPECT_GT(board.lateWakeups(), wakeups);
}

// Through an adapter the host never sees less than a packet until the
// adapter's timer runs out: an FTDI (latency 200 ms here, longer than the
// reply) hands on 62 bytes at a time and the last 13 only when its timer
// runs out; a CH340 32 and a CP2102 64 at a time, the rest once the line is
// quiet. Timing: the FTDI's tail comes 200 ms after its last full packet,
// so at least 150 ms after the frame and the reply have crossed the line
// (47 ms at 57600 baud). Bounds from below only, from the frame's write: a
// busy machine can only merge packets or hand them on later.
TEST_F(BoardTest, AdaptersHandRepliesOnInPackets)
{
    struct Case {
        Adapter adapter;
        int packet;
        int tailWaitMs; // the last partial packet comes at least this long after the line time
    };
    const Case cases[] = {
        {{AdapterKind::Ftdi, 200}, 62, 150},
        {{AdapterKind::Ch340, 0}, 32, 0},
        {{AdapterKind::Cp2102, 0}, 64, 0},
    };
    board.setPacing(true);
    board.setBytes(0x100, pattern(256, 0x21));
    const auto frame = readFrame(0x100, 256);
    for (const Case& c : cases) {
        SCOPED_TRACE(adapterName(c.adapter));
        board.setAdapter(c.adapter);
        ASSERT_EQ(SendData(frame.data(), nullptr, static_cast<int>(frame.size()), 0, 0, 0, false, 0),
                  KESTRIN_OK);
        const auto sentAt = SimClock::now();
        std::vector<std::uint8_t> reply;
        std::vector<int> chunks;
        auto tailAt = sentAt;
        const auto deadline = SimClock::now() + std::chrono::seconds(2);
        while (reply.size() < 261 && SimClock::now() < deadline) {
            unsigned char buf[512];
            int n = 0;
            ASSERT_EQ(_CommWatch(&n, buf, sizeof buf), KESTRIN_OK);
            if (n > 0) {
                reply.insert(reply.end(), buf, buf + n);
                chunks.push_back(n);
                if (reply.size() == 261)
                    tailAt = SimClock::now();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ASSERT_EQ(reply.size(), 261u);
        EXPECT_EQ(Reply({KESTRIN_OK, reply}).data(), pattern(256, 0x21));
        EXPECT_GE(chunks.front(), c.packet);
        EXPECT_GE(tailAt - sentAt, PtySimulator::lineTime(57600, frame.size() + reply.size())
                                       + std::chrono::milliseconds(c.tailWaitMs));
    }
}

// Paced, nothing crosses the line faster than 10 bits a character: the
// reply's head comes no sooner than the frame's 11 bytes and itself, and the
// whole reply no sooner than all 20 bytes. A slow rate makes a character
// long against any scheduling noise; the bounds are from below only.
TEST_F(BoardTest, PacedReplyFollowsTheFrameAcrossTheLine)
{
    board.setPacing(true);
    ASSERT_EQ(KestrinSession::reopen(2400), KESTRIN_OK);
    board.setBytes(0x100, pattern(4, 9));
    const auto frame = readFrame(0x100, 4);
    const auto charTime = PtySimulator::lineTime(2400, 1);

    unsigned char head = 0;
    std::vector<unsigned char> rest(8, 0);
    const auto start = SimClock::now();
    ASSERT_EQ(SendData(frame.data(), &head, static_cast<int>(frame.size()), 1000, 1, 0, true, 1), KESTRIN_OK);
    const auto headAt = SimClock::now();
    ASSERT_EQ(ReadBlock(rest.data(), static_cast<int>(rest.size()), 1000), KESTRIN_OK);
    const auto endAt = SimClock::now();

    EXPECT_EQ(head, board::kHead);
    EXPECT_EQ(std::vector<std::uint8_t>(rest.begin() + 3, rest.begin() + 7), pattern(4, 9));
    EXPECT_GE(headAt - start, 12 * charTime);
    EXPECT_GE(endAt - start, 20 * charTime);
}

} // namespace
} // namespace sim
