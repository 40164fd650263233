// The board-frame routines end to end against the simulated download board.
#include "boardsimulator.h"
#include "e2efixture.h"
#include "kestrinsession.h"

#include "protocol/boardframes.h"
#include "protocol/deviceid.h"
#include "protocol/targetlink.h"

#include <cstdlib>

namespace sim {
namespace {

using namespace protocol;

// Gives a test its own simulated board, the library's port opened on it and a host of type code 0.
// The order of the members matters: the session needs the board's device path when it is built,
// and destruction in reverse order ends the session before its board goes.
class BoardE2e : public ::testing::Test {
protected:
    BoardSimulator board{0};
    KestrinSession port{board.devicePath()};
    E2eHost h{0, kFamilyBoard};
};

// The window starts at 0x1F000, 128 bytes after start. The masked read must deliver 0xFF from
// there on, while the raw read delivers what the board sent.
TEST_F(BoardE2e, ReadMasksTheIoWindowAndRawReadKeepsIt)
{
    // 304 bytes across the I/O window of bank 1: a full request and a short one.
    const int start = 0x1EF80, end = start + 303;
    // The memory under the window gets pattern bytes and the window itself 0x5A, so masked, raw
    // and plain memory contents can be told apart.
    board.setBytes(start, pattern(304, 0x20));
    board.setIoWindowValue(0x5A);

    std::vector<std::uint8_t> dst(304, kUntouched);
    EXPECT_EQ(ReadBoardRange(h.host, start, end, dst.data(), dst.size(), h.progress), TransferDone);
    EXPECT_EQ(h.progressCount, 2);
    const auto image = pattern(304, 0x20);
    EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + 128, image.begin()));
    EXPECT_EQ(std::vector<std::uint8_t>(dst.begin() + 128, dst.end()), std::vector<std::uint8_t>(176, 0xFF));

    std::vector<std::uint8_t> raw(304, kUntouched);
    EXPECT_EQ(ReadBoardRangeRaw(h.host, start, end, raw.data(), raw.size(), h.progress), TransferDone);
    EXPECT_EQ(std::vector<std::uint8_t>(raw.begin() + 128, raw.end()), std::vector<std::uint8_t>(176, 0x5A));

    const auto log = board.requests();
    ASSERT_EQ(log.size(), 4u);
    // Entry 1 is the second request of the masked read: 304 bytes are one page of 256 and a rest
    // of 48, which is 0x30.
    EXPECT_EQ(log[1].bytes, BoardReadFrame(start + 256, 0x30));
}

// The two writes index their source differently. WriteBoardRange takes the byte for address
// 0x30000 from offset 0x30000 of the buffer, WriteBoardRangeFrom takes the byte for 0x40100 from
// offset 0 of src.
TEST_F(BoardE2e, WritesPagesFromTheBufferAndFromTheCaller)
{
    h.buffer.assign(0x80000, 0xFF);
    const auto pages = pattern(512, 0x11);
    std::copy(pages.begin(), pages.end(), h.buffer.begin() + 0x30000);
    EXPECT_EQ(WriteBoardRange(h.host, 0x30000, 0x301FF, h.buffer.data(), h.buffer.size(), h.progress),
              TransferDone);
    EXPECT_EQ(h.progressCount, 2);
    EXPECT_EQ(board.bytesAt(0x30000, 512), pages);

    const auto src = pattern(256, 0x77);
    EXPECT_EQ(WriteBoardRangeFrom(h.host, 0x40100, 0x401FF, src.data(), src.size(), h.progress),
              TransferDone);
    EXPECT_EQ(board.bytesAt(0x40100, 256), src);
}

TEST_F(BoardE2e, BlankCheckAndEraseOfBanksAndChip)
{
    std::uint16_t firstUsed = 0;
    EXPECT_EQ(BlankCheckBoardBank(h.host, 3, firstUsed), BoardBankBlank);
    board.setBytes(0x31234, {0x00});
    // A used byte in bank 5 is the witness that erasing bank 3 leaves other banks alone; only the
    // whole-chip erase may clear it.
    board.setBytes(0x50000, {0x00});
    EXPECT_EQ(BlankCheckBoardBank(h.host, 3, firstUsed), BoardBankNotBlank);
    // The address is reported within the bank: 0x31234 in bank 3 gives 0x1234, which fits the
    // 16-bit result.
    EXPECT_EQ(firstUsed, 0x1234);

    EXPECT_EQ(EraseBoardBank(h.host, 3), TransferDone);
    EXPECT_EQ(BlankCheckBoardBank(h.host, 3, firstUsed), BoardBankBlank);
    EXPECT_EQ(board.bytesAt(0x50000, 1), std::vector<std::uint8_t>{0x00});
    EXPECT_EQ(EraseBoardBank(h.host, kBoardEraseWholeChip), TransferDone);
    EXPECT_EQ(board.image(), std::vector<std::uint8_t>(0x80000, 0xFF));
}

TEST_F(BoardE2e, DeviceIdOfTheBoard)
{
    board.setDeviceId({0x01, 0x02, 0x03, 0x04});
    std::array<unsigned char, 4> id{};
    EXPECT_TRUE(ReadDeviceId(id));
    EXPECT_EQ(id, (std::array<unsigned char, 4>{0x01, 0x02, 0x03, 0x04}));
    std::string text;
    EXPECT_TRUE(DetectDeviceId(h.host, text));
    EXPECT_EQ(text, "01 02 03 04");
}

TEST_F(BoardE2e, FramesGoAt57600WhateverTheUserChose)
{
    board.setAnswerBaud(57600);
    // Both the open line and the host's selection start at 9600, so the read has to change the two
    // of them before its first request.
    KestrinSession::reopen(9600);
    h.host.selection().rateText = "9600";
    std::vector<std::uint8_t> dst(16);
    EXPECT_EQ(ReadBoardRange(h.host, 0, 15, dst.data(), dst.size(), h.progress), TransferDone);
    EXPECT_EQ(h.host.RateText(), "57600");
    EXPECT_EQ(board.lineBaud(), 57600);
    // A single request, logged at 57600, shows that no try was spent at the old rate.
    ASSERT_EQ(board.requestCount(), 1u);
    EXPECT_EQ(board.requests()[0].baud, 57600);
}

TEST_F(BoardE2e, RateAndPortChangesReachTheLine)
{
    // An empty text means the change succeeded; a failure returns the message for the user.
    EXPECT_EQ(ApplyRateChange(h.host, "19200"), "");
    EXPECT_EQ(board.lineBaud(), 19200);
    EXPECT_EQ(ApplyPortChange(h.host, 0), "");
    EXPECT_EQ(board.lineBaud(), 19200);

    ::setenv("KESTRIN_COM2", "/nonexistent/tty", 1);
    EXPECT_EQ(ApplyPortChange(h.host, 1), kMsgOpenPortFailed);
    ::unsetenv("KESTRIN_COM2");
    // The failed change does not fall back to the port that was open before: the board is still
    // there, but its ID can no longer be read.
    std::array<unsigned char, 4> id{};
    EXPECT_FALSE(ReadDeviceId(id));
}

// Each fault on every attempt of a request: the routine reports the failure,
// never success, and stops at that request.
// Timing: a short reply runs out the 257 ms budget of its body (1 ms a byte)
// on each try.
TEST_F(BoardE2e, PersistentFaultsEndTheReadWithTheirResult)
{
    struct Case {
        const char* name;
        Fault fault;
        int expected;
    };
    const Case cases[] = {
        {"bad checksum", {FaultKind::BadChecksum}, TransferCommError},
        {"refusal", {FaultKind::Refuse}, TransferRefused},
        {"short reply", {FaultKind::ShortReply, 4}, TransferCommError},
        {"oversized length", {FaultKind::OversizedLength}, TransferCommError},
        {"head lost in noise", {FaultKind::Noise, 3}, TransferCommError},
    };
    board.setBytes(0x100, pattern(512, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.clearRequests();
        h.progressCount = 0;
        // The first page reads well; every try of the second one fails.
        board.scheduleFault(c.fault, 3, 1);
        std::vector<std::uint8_t> dst(512, kUntouched);
        EXPECT_EQ(ReadBoardRange(h.host, 0x100, 0x2FF, dst.data(), dst.size(), h.progress), c.expected);
        // One good request for the first page and three failed tries for the second.
        EXPECT_EQ(board.requestCount(), 4u);
        EXPECT_EQ(h.progressCount, 1);
        // The second page must still hold the fill value, so no part of a faulty reply was stored
        // as data.
        EXPECT_EQ(std::vector<std::uint8_t>(dst.begin() + 256, dst.end()),
                  std::vector<std::uint8_t>(256, kUntouched));
    }
}

// Timing: each of the three tries runs out the board's 1000 ms time-out.
TEST_F(BoardE2e, SilentBoardIsACommunicationError)
{
    board.setSilent(true);
    std::vector<std::uint8_t> dst(16, kUntouched);
    EXPECT_EQ(ReadBoardRange(h.host, 0, 15, dst.data(), dst.size(), h.progress), TransferCommError);
    EXPECT_EQ(dst, std::vector<std::uint8_t>(16, kUntouched));
    EXPECT_EQ(h.progressCount, 0);
}

// The requests run bad, bad, good for page one, good for page two, bad for page three. That fifth
// request is the third failure of the call and ends it, although page three was tried only once.
TEST_F(BoardE2e, FailuresShareOneBudgetAcrossTheFullPages)
{
    board.setBytes(0, pattern(256, 0));
    // Two failed tries on the first page and one on the third: three in all.
    board.scheduleFault({FaultKind::BadChecksum}, 2);
    // The skip of 4 covers the two failed tries as well as the good requests for pages one and
    // two.
    board.scheduleFault({FaultKind::BadChecksum}, 1, 4);
    std::vector<std::uint8_t> dst(1024);
    EXPECT_EQ(ReadBoardRange(h.host, 0, 1023, dst.data(), dst.size(), h.progress), TransferCommError);
    EXPECT_EQ(board.requestCount(), 5u);

    // A retried request that then succeeds delivers the right bytes.
    board.clearRequests();
    board.scheduleFault({FaultKind::Noise, 3}, 2);
    std::vector<std::uint8_t> again(256);
    // A new call starts with a fresh budget, so two failures followed by a good third try succeed.
    EXPECT_EQ(ReadBoardRange(h.host, 0, 255, again.data(), again.size(), h.progress), TransferDone);
    EXPECT_EQ(again, pattern(256, 0));
    EXPECT_EQ(board.requestCount(), 3u);
}

TEST_F(BoardE2e, RefusedPageWriteStopsTheWrite)
{
    h.buffer = pattern(0x300, 1);
    h.buffer.resize(0x80000, 0xFF);
    board.scheduleFault({FaultKind::Refuse}, 3, 1);
    EXPECT_EQ(WriteBoardRange(h.host, 0, 0x2FF, h.buffer.data(), h.buffer.size(), h.progress),
              TransferRefused);
    EXPECT_EQ(h.progressCount, 1);
    EXPECT_EQ(board.bytesAt(0, 256), pattern(256, 1));
    // Page two was refused three times and page three was never sent, so both still read as
    // erased.
    EXPECT_EQ(board.bytesAt(0x100, 0x200), std::vector<std::uint8_t>(0x200, 0xFF));
    EXPECT_EQ(board.requestCount(), 4u);
}

TEST_F(BoardE2e, ExitButtonCancelsBeforeTheNextRequest)
{
    // Two requests go out before the third round of pending messages sets the abort, which is
    // noticed ahead of the third request.
    h.abortAfter = 3;
    std::vector<std::uint8_t> dst(1024, kUntouched);
    EXPECT_EQ(ReadBoardRange(h.host, 0, 1023, dst.data(), dst.size(), h.progress), TransferCancelled);
    EXPECT_EQ(board.requestCount(), 2u);
    EXPECT_EQ(h.progressCount, 2);
}

TEST_F(BoardE2e, FailedBlankCheckEraseAndIdReportNoSuccess)
{
    // This start value shows that a failed check leaves firstUsed alone, so callers must look at
    // the result first.
    std::uint16_t firstUsed = 0xBEEF;
    // Three faults use up the tries of one call, so none is left over for the next step.
    board.scheduleFault({FaultKind::Refuse}, 3);
    EXPECT_EQ(BlankCheckBoardBank(h.host, 0, firstUsed), BoardBankFailure);
    EXPECT_EQ(firstUsed, 0xBEEF);

    // With the memory at 0x00, an erase carried out despite the refusal would show as 0xFF.
    board.fill(0x00);
    board.scheduleFault({FaultKind::Refuse}, 3);
    EXPECT_EQ(EraseBoardBank(h.host, 0), TransferRefused);
    EXPECT_EQ(board.bytesAt(0, 1), std::vector<std::uint8_t>{0x00});

    board.scheduleFault({FaultKind::BadChecksum}, 3);
    std::array<unsigned char, 4> id{};
    EXPECT_FALSE(ReadDeviceId(id));
}

TEST(BoardKx30E2e, BankBeyondItsMemoryIsRefused)
{
    BoardSimulator kx30(2);
    KestrinSession port(kx30.devicePath());
    E2eHost h(2, kFamilyBoard);
    std::vector<std::uint8_t> dst(256);
    // The last page below 64 KB, 0xFF00 to 0xFFFF, still reads; the next address is already
    // refused.
    EXPECT_EQ(ReadBoardRange(h.host, 0xFF00, 0xFFFF, dst.data(), dst.size(), h.progress), TransferDone);
    EXPECT_EQ(ReadBoardRange(h.host, 0x10000, 0x100FF, dst.data(), dst.size(), h.progress), TransferRefused);
}

} // namespace
} // namespace sim
