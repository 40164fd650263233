// One exchange suite for both links the protocol runs on: the scripted fake
// of the protocol tests and the Kestrin library over a pseudo-terminal, with
// the same device bytes on the other end. Result codes and reply bytes must
// agree, or what the protocol tests prove with the fake does not hold on a
// real port.
#include "protocol/boardframes.h"
#include "protocol/devicemodel.h"
#include "protocol/isprecords.h"
#include "protocol/seriallink.h"
#include "protocol/snapshothost.h"
#include "serial_link/kestrin.h"
#include "tests/support/fakeclock.h"
#include "devicethread.h"
#include "tests/support/ptypair.h"
#include "tests/support/scriptedlink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>

namespace {

// Short waits for the silent cases: the program's own time-outs would make
// each of them last a second on the real port. A device that answers gets
// that second, which a busy machine does not run out.
constexpr int kSilenceMs = 100;
constexpr int kAnswerMs = 1000;

// The library discards what arrives during a SendOrder write; a board
// answers later than that at any line speed. Ample on a loaded machine.
constexpr int kOrderAnswerDelayMs = 20;

// Each side plays the device: answerOrders()/answerData() make it answer the
// next `times` requests with `reply` (empty: it stays silent); finish() ends
// the script before the test looks at the results.
class ScriptedSide {
public:
    bool ready() const { return true; }
    void answerOrders(std::size_t, const Bytes& reply, int times)
    {
        link_.orderResponder = answer(reply, times);
    }
    void answerData(std::size_t, const Bytes& reply, int times)
    {
        link_.dataResponder = answer(reply, times);
    }
    // Bytes the device sends unasked, queued before the next ReadBlock.
    void sendUnasked(const Bytes& bytes) { link_.queueBlock(ScriptedReply::bytesOf(bytes)); }
    // A call that read nothing leaves nothing behind for the next case.
    void finish()
    {
        link_.orderResponder = nullptr;
        link_.dataResponder = nullptr;
    }

private:
    static std::function<ScriptedReply(const LinkCall&)> answer(const Bytes& reply, int times)
    {
        return [reply, left = times](const LinkCall&) mutable {
            return left-- > 0 ? ScriptedReply::bytesOf(reply) : ScriptedReply::silent();
        };
    }

    ScriptedLink link_;
    ScopedLink scoped_{link_};
};

class KestrinSide {
public:
    KestrinSide() : previous_(setSerialLink(nullptr))
    {
        // The library's time-outs end the silent and cut-short cases.
        sim::RunAsMeasuringHost();
        ISerialLink& link = serialLink();
        link.ClosePort();
        link.SetCommPort(1);
        link.SetCommBaud(57600);
        openResult_ = link.OpenPort(8, 0, 0);
        link.SetFrameHead(0x52);
    }
    ~KestrinSide()
    {
        pty_.join();
        serialLink().ClosePort();
        setSerialLink(previous_);
    }
    KestrinSide(const KestrinSide&) = delete;
    KestrinSide& operator=(const KestrinSide&) = delete;

    bool ready() const { return pty_.isOpen() && openResult_ == KESTRIN_OK; }
    void answerOrders(std::size_t requestLen, const Bytes& reply, int times)
    {
        answer(requestLen, reply, times, kOrderAnswerDelayMs);
    }
    void answerData(std::size_t requestLen, const Bytes& reply, int times)
    {
        answer(requestLen, reply, times, kAnswerDelayMs);
    }
    void sendUnasked(const Bytes& bytes)
    {
        pty_.write(bytes);
        pty_.waitQueuedAtLibrary(static_cast<int>(bytes.size()));
    }
    void finish() { pty_.join(); }

private:
    void answer(std::size_t requestLen, const Bytes& reply, int times, int delayMs)
    {
        pty_.play([requestLen, reply, times, delayMs](PtyPair& pty) {
            for (int i = 0; i < times; ++i) {
                if (pty.read(requestLen).size() < requestLen)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                if (!reply.empty())
                    pty.write(reply);
            }
        });
    }

    PtyPair pty_{1}; // first: the library opens its slave
    ISerialLink* previous_;
    int openResult_ = -1;
};

struct SideNames {
    template <typename T>
    static std::string GetName(int)
    {
        return std::is_same<T, ScriptedSide>::value ? "ScriptedLink" : "Kestrin";
    }
};

template <typename Side>
class ExchangeSuite : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(side.ready()); }

    Side side;
    // The routines' own retry pauses take no time; the line's waits stay real.
    FakeClock clock;
    ScopedClock scopedClock{clock};
};

using Sides = ::testing::Types<ScriptedSide, KestrinSide>;
TYPED_TEST_SUITE(ExchangeSuite, Sides, SideNames);

Bytes Padded(Bytes bytes, std::size_t size)
{
    bytes.resize(size, 0);
    return bytes;
}

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

} // namespace

// Timing, on the Kestrin side: the board answers 20 ms after the request,
// against the routine's 1000 ms time-out; silence runs out a 100 ms one, a
// reply cut short the 30 ms floor inside it.
TYPED_TEST(ExchangeSuite, BoardFrames)
{
    const Bytes frame = protocol::BoardReadFrame(0x100, 4);
    const Bytes good = protocol::BuildBoardFrame(protocol::kBoardStatusDone, {1, 2, 3, 4});
    Bytes badChecksum = good;
    badChecksum.back() ^= 0x01;
    Bytes noisy{0x00, 0x7F};
    noisy.insert(noisy.end(), good.begin(), good.end());
    const Bytes oversized = protocol::BuildBoardFrame(protocol::kBoardStatusDone, Bytes(300, 0x22));

    constexpr int kNotRun = -1;
    struct Case {
        const char* what;
        Bytes line;   // what the board sends
        int code;     // SendOrder's result
        Bytes stored; // the reply buffer afterwards, zeros after these
        int routine;  // a read of the same 4 bytes, every try answered alike
    };
    const Case cases[] = {
        {"good frame", good, KESTRIN_OK, good, protocol::TransferDone},
        {"refused frame", protocol::BuildBoardFrame(0xA5, {1, 2, 3, 4}), KESTRIN_OK,
         protocol::BuildBoardFrame(0xA5, {1, 2, 3, 4}), protocol::TransferRefused},
        {"bad checksum", badChecksum, KESTRIN_OK, badChecksum, protocol::TransferCommError},
        {"silence", {}, KESTRIN_NO_DATA, {}, kNotRun},
        {"short reply", Bytes(good.begin(), good.end() - 3), KESTRIN_READ_TIMEOUT,
         Bytes(good.begin(), good.end() - 3), protocol::TransferCommError},
        {"header cut short", {0x52, 0xA0}, KESTRIN_READ_TIMEOUT, {0x52, 0xA0}, protocol::TransferCommError},
        {"noise before the head", noisy, KESTRIN_OK, good, protocol::TransferDone},
        {"no head and too few bytes", {0x11, 0x22}, KESTRIN_EVENT_FAILED, {}, protocol::TransferCommError},
        {"longer than the reply buffer", oversized, KESTRIN_READ_FAILED,
         Bytes(oversized.begin(), oversized.begin() + 4), protocol::TransferCommError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char reply[protocol::kBoardReadReplySize] = {};
        this->side.answerOrders(frame.size(), c.line, 1);
        const int code = serialLink().SendOrder(frame.data(), reply, c.line.empty() ? kSilenceMs : kAnswerMs,
                                                sizeof reply);
        this->side.finish();
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(Bytes(reply, reply + sizeof reply), Padded(c.stored, sizeof reply));

        if (c.routine == kNotRun)
            continue;
        protocol::SnapshotHost host({0, protocol::kFamilyBoard, "11", "57600"});
        const int tries = c.routine == protocol::TransferDone ? 1 : 3;
        this->side.answerOrders(frame.size(), c.line, tries);
        Bytes dst(4, 0xEE);
        EXPECT_EQ(protocol::ReadBoardRangeRaw(host, 0x100, 0x103, dst.data(), dst.size(), nullptr),
                  c.routine);
        this->side.finish();
        EXPECT_EQ(dst, c.routine == protocol::TransferDone ? Bytes({1, 2, 3, 4}) : Bytes(4, 0xEE));
    }
}

// Timing, on the Kestrin side: the chip answers 5 ms after the record,
// against a 1000 ms time-out; an echo without its answer runs it out, and
// silence a 100 ms one.
TYPED_TEST(ExchangeSuite, BootLoaderRecords)
{
    const Bytes data(16, 0x5A);
    const std::string record = protocol::IspDataRecord(0x0120, data.data(), 16);
    const int replyLen = static_cast<int>(record.size()) + 3;

    struct Case {
        const char* what;
        Bytes line; // what the chip sends: its echo and answer
        int code;
        Bytes stored;
    };
    const Case cases[] = {
        {"echo and '.'", Text(record + ".\r\n"), KESTRIN_OK, Text(record + ".\r\n")},
        {"echo and 'X'", Text(record + "X\r\n"), KESTRIN_OK, Text(record + "X\r\n")},
        {"echo and 'R'", Text(record + "R\r\n"), KESTRIN_OK, Text(record + "R\r\n")},
        {"silence", {}, KESTRIN_READ_TIMEOUT, {}},
        {"echo without an answer", Text(record), KESTRIN_READ_TIMEOUT, Text(record)},
        {"more than asked for", Text(record + ".\r\nU"), KESTRIN_OK, Text(record + ".\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char reply[64] = {};
        this->side.answerData(record.size(), c.line, 1);
        const int code = serialLink().SendData(
            reinterpret_cast<const unsigned char*>(record.data()), reply, static_cast<int>(record.size()),
            c.line.empty() ? kSilenceMs : kAnswerMs, replyLen, '\r', true, sizeof reply);
        this->side.finish();
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(Bytes(reply, reply + sizeof reply), Padded(c.stored, sizeof reply));
    }
}

TYPED_TEST(ExchangeSuite, RecordCallsThatReadNoReply)
{
    const std::string record = protocol::IspEraseChipRecord();
    const auto* bytes = reinterpret_cast<const unsigned char*>(record.data());
    const int len = static_cast<int>(record.size());
    const Bytes answer = Text(record + ".");

    struct Case {
        const char* what;
        int timeoutMs;
        int replyLen;
        int capacity;
        bool wantReply;
        int code;
    };
    const Case cases[] = {
        {"reply longer than the buffer", kSilenceMs, 16, 15, true, KESTRIN_READ_FAILED},
        {"time-out of 0", 0, 16, 16, true, KESTRIN_BAD_TIMEOUT},
        {"no reply wanted", kSilenceMs, 16, 16, false, KESTRIN_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char reply[16] = {};
        // The chip hears the record and answers; none of it is read.
        this->side.answerData(record.size(), answer, 1);
        EXPECT_EQ(
            serialLink().SendData(bytes, reply, len, c.timeoutMs, c.replyLen, '\r', c.wantReply, c.capacity),
            c.code);
        this->side.finish();
        EXPECT_EQ(Bytes(reply, reply + sizeof reply), Bytes(sizeof reply, 0));
    }
}

// Timing, on the Kestrin side: silence and a block one byte short run out the
// 100 ms time-out.
TYPED_TEST(ExchangeSuite, ReadBlockOfTheEraseCompletion)
{
    struct Case {
        const char* what;
        Bytes line; // what the chip sends once its erase is done
        int len;
        int code;
        Bytes stored;
    };
    const Case cases[] = {
        {"completion '.'", {'.'}, 1, KESTRIN_OK, {'.'}},
        {"silence", {}, 1, KESTRIN_NO_DATA, {}},
        {"fewer bytes than asked", {'.'}, 2, KESTRIN_READ_TIMEOUT, {'.'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char buf[4] = {};
        if (!c.line.empty())
            this->side.sendUnasked(c.line);
        EXPECT_EQ(serialLink().ReadBlock(buf, c.len, kSilenceMs), c.code);
        EXPECT_EQ(Bytes(buf, buf + sizeof buf), Padded(c.stored, sizeof buf));
    }
}

TYPED_TEST(ExchangeSuite, ExchangesOnAClosedPort)
{
    const Bytes frame = protocol::BoardDeviceIdFrame();
    const std::string record = protocol::IspEraseChipRecord();
    serialLink().ClosePort();
    unsigned char reply[protocol::kBoardReadReplySize] = {};
    EXPECT_EQ(serialLink().SendOrder(frame.data(), reply, kSilenceMs, sizeof reply), KESTRIN_NOT_OPEN);
    EXPECT_EQ(serialLink().SendData(reinterpret_cast<const unsigned char*>(record.data()), reply,
                                    static_cast<int>(record.size()), kSilenceMs, 15, '\r', true,
                                    sizeof reply),
              KESTRIN_NOT_OPEN);
    EXPECT_EQ(serialLink().ReadBlock(reply, 1, kSilenceMs), KESTRIN_NOT_OPEN);
    EXPECT_EQ(Bytes(reply, reply + sizeof reply), Bytes(sizeof reply, 0));
}
