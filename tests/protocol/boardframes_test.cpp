/*
 * Pins down the exact bytes of the board frames, then runs whole reads, writes, erases, blank
 * checks and id queries against a scripted link. Each order sent is answered by the next queued
 * reply if there is one, else by the link's order responder, which the fixture points at a
 * simulated memory. The tests judge a transfer by its result together with the number of orders,
 * the progress calls and the sleeps on the fake clock, since those show how often it tried.
 * Clearing the link empties its record of calls but keeps the responder, and the fixture's own
 * counters run on through a test, so a test with several transfers resets the ones it checks.
 */
#include "protocol/boardframes.h"

#include "protocolfixture.h"

#include <cstdio>

using namespace protocol;

namespace {

// The separator goes in front of every byte except the first, so the text has no trailing blank
// and can be compared directly with a literal such as "52 26".
std::string Hex(const Bytes& bytes)
{
    std::string out;
    // Room for the blank, two hex digits and the terminating zero.
    char pair[4];
    for (unsigned char b : bytes) {
        std::snprintf(pair, sizeof pair, "%s%02X", out.empty() ? "" : " ", b);
        out += pair;
    }
    return out;
}

// A reply frame has the request's layout, with the status in place of the command.
ScriptedReply BoardReply(unsigned char status, const Bytes& data = {})
{
    return ScriptedReply::bytesOf(BuildBoardFrame(status, data));
}

// Flipping the lowest bit of the last byte changes the frame's sum by exactly one, so the checksum
// can no longer match while status, length and data stay as they were. The reply is taken by
// value, so the caller's good one is untouched.
ScriptedReply CorruptChecksum(ScriptedReply r)
{
    r.bytes.back() ^= 0x01;
    return r;
}

} // namespace

TEST(BoardFrameBuild, Frames)
{
    unsigned char page[256];
    for (int i = 0; i < 256; ++i)
        page[i] = static_cast<unsigned char>(i);
    const Bytes write = BoardWriteFrame(0x2F100, page);

    struct Case {
        const char* what;
        Bytes frame;
        std::string expected;
    };
    // The two bytes after the command count all that follows them, checksum included: 00 07 for a
    // read, 01 05 (261) for a write with 4 address bytes, 256 data bytes and the checksum. An
    // address is split around a fixed 10, so 0x2F100 becomes 02 10 F1 00.
    const Case cases[] = {
        {"device id", BoardDeviceIdFrame(), "52 26 00 06 10 00 00 00 00 72"},
        {"blank check bank 3", BoardBlankCheckFrame(3), "52 25 00 07 03 10 00 00 00 00 6F"},
        {"erase whole chip", BoardEraseFrame(0xFF), "52 24 00 07 FF 10 00 00 00 00 74"},
        {"erase bank 0", BoardEraseFrame(0), "52 24 00 07 00 10 00 00 00 00 73"},
        {"read full page", BoardReadFrame(0x10000, 256), "52 22 00 07 01 10 00 00 01 00 73"},
        {"read short", BoardReadFrame(0x10100, 0x30), "52 22 00 07 01 10 01 00 00 30 43"},
        {"read top", BoardReadFrame(0x7FFF0, 16), "52 22 00 07 07 10 FF F0 00 10 6F"},
        {"write head", Bytes(write.begin(), write.begin() + 8), "52 23 01 05 02 10 F1 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Hex(c.frame), c.expected);
    }
    // The bank number is one of the summed bytes, so the checksum falls by one as the bank rises
    // by one: erase ends in 73 for bank 0 and in 6C for bank 7.
    for (int bank = 0; bank < 8; ++bank) {
        EXPECT_EQ(BoardEraseFrame(static_cast<unsigned char>(bank)).back(), (0x73 - bank) & 0xFF);
        EXPECT_EQ(BoardBlankCheckFrame(static_cast<unsigned char>(bank)).back(), (0x72 - bank) & 0xFF);
    }
    // 8 bytes of header, 256 of data and 1 of checksum; the checksum therefore covers the first
    // 264.
    ASSERT_EQ(write.size(), 265u);
    EXPECT_TRUE(std::equal(page, page + 256, write.begin() + 8));
    EXPECT_EQ(write.back(), FrameChecksum(write.data(), 264));
    // The checksum makes the sum of a whole frame zero.
    unsigned sum = 0;
    for (unsigned char b : write)
        sum += b;
    EXPECT_EQ(sum & 0xFF, 0u);
}

// A board with 512 KB of memory that answers reads and page writes.
class BoardTest : public ProtocolTest {
protected:
    // 0x80000 bytes are eight banks of 64 KB, so the last valid address is 0x7FFFF.
    BoardTest() : memory(0x80000)
    {
        // i * 7 alone would repeat every 256 bytes and make all pages alike. Adding the page
        // number shifts each one, so 0x000 holds 00 and 0x100 holds 01, and a page fetched from
        // the wrong place in a bank shows up.
        for (std::size_t i = 0; i < memory.size(); ++i)
            memory[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
        link.orderResponder = [this](const LinkCall& call) { return serve(call.data); };
        // Stands in for the user pressing cancel while messages are processed. The flag is raised
        // at one chosen run only, counted from 1; abortAtRun at 0 means never.
        host.onProcessMessages = [this] {
            ++messageRuns;
            if (abortAtRun && messageRuns == abortAtRun)
                host.SetAbortRequested(true);
        };
    }

    // Plays the board: decodes the address from bytes 4, 6 and 7, skipping the fixed byte 5, and
    // reads from or writes to the memory. Any other command gets silence, so tests of erase, blank
    // check and device id have to script their replies. It does no bounds check, so a test must
    // keep its ranges inside the memory.
    ScriptedReply serve(const Bytes& frame)
    {
        const int address = frame[4] << 16 | frame[6] << 8 | frame[7];
        if (frame[1] == kBoardCmdRead) {
            const int count = frame[8] << 8 | frame[9];
            return BoardReply(kBoardStatusDone,
                              Bytes(memory.begin() + address, memory.begin() + address + count));
        }
        if (frame[1] == kBoardCmdWrite) {
            // A write frame carries no count of its own to decode here: the data is one whole page
            // from byte 8 on.
            std::copy(frame.begin() + 8, frame.begin() + 8 + 256, memory.begin() + address);
            return BoardReply(kBoardStatusDone);
        }
        return ScriptedReply::silent();
    }

    int readAddressOf(const LinkCall& c) const { return c.data[4] << 16 | c.data[6] << 8 | c.data[7]; }

    Bytes memory;
    int messageRuns = 0;
    int abortAtRun = 0;
    int progressCalls = 0;
    ProgressFn progress = [this] { ++progressCalls; };
};

// 0x10000 bytes make 256 requests of 256 bytes. The pages from 0xF000 up are requested like the
// others and then replaced by FF, while the raw read hands over what the board sent.
TEST_F(BoardTest, WholeBankReadMasksTheIoMap)
{
    // The fill is neither FF nor the memory's pattern, so the FF found at the top must have been
    // put there by the read.
    Bytes dst(0x10000, 0x5A);
    EXPECT_EQ(ReadBoardRange(host, 0, 0xFFFF, dst.data(), dst.size(), progress), TransferDone);
    EXPECT_EQ(link.countOf("SendOrder"), 256);
    EXPECT_EQ(progressCalls, 256);
    EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + 0xF000, memory.begin()));
    EXPECT_TRUE(std::all_of(dst.begin() + 0xF000, dst.end(), [](unsigned char b) { return b == 0xFF; }));
    for (const LinkCall& c : link.callsOf("SendOrder")) {
        EXPECT_EQ(c.timeoutMs, 1000);
        EXPECT_EQ(c.replyCapacity, kBoardReadReplySize);
    }

    Bytes raw(0x10000);
    EXPECT_EQ(ReadBoardRangeRaw(host, 0, 0xFFFF, raw.data(), raw.size(), progress), TransferDone);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), memory.begin()));
}

TEST_F(BoardTest, ShortLastRequest)
{
    // 304 bytes are one full page and a rest of 48, hence the count 00 30 in the second frame. The
    // end address is inclusive.
    Bytes dst(304);
    EXPECT_EQ(ReadBoardRange(host, 0x10000, 0x1012F, dst.data(), dst.size(), progress), TransferDone);
    const auto orders = link.callsOf("SendOrder");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(Hex(orders[0].data), Hex(BoardReadFrame(0x10000, 256)));
    EXPECT_EQ(Hex(orders[1].data), "52 22 00 07 01 10 01 00 00 30 43");
    EXPECT_TRUE(std::equal(dst.begin(), dst.end(), memory.begin() + 0x10000));
    EXPECT_EQ(progressCalls, 2);
}

TEST_F(BoardTest, IoMapRuleFollowsEveryBankAcrossARange)
{
    // 0x1EF80 .. 0x2007F: the I/O map of bank 1 lies in the middle.
    Bytes dst(0x1100);
    const int start = 0x1EF80, end = 0x1EF80 + static_cast<int>(dst.size()) - 1;
    ASSERT_EQ(ReadBoardRange(host, start, end, dst.data(), dst.size(), progress), TransferDone);
    // Only the low 16 bits decide: 0x1EFFF comes from memory, 0x1F000 to 0x1FFFF read as FF, and
    // 0x20000 comes from memory again. The start lies off a page boundary, so the rule has to hold
    // byte by byte.
    for (int a = start; a <= end; ++a) {
        const unsigned char expected = (a & 0xFFFF) >= 0xF000 ? 0xFF : memory[static_cast<std::size_t>(a)];
        ASSERT_EQ(dst[static_cast<std::size_t>(a - start)], expected) << std::hex << a;
    }
}

// With the port at another rate, it has to be closed, set to 57600 and reopened before the first
// order goes out. Only that order of steps matters here, so the result of the read is not looked
// at.
TEST_F(BoardTest, RestoresTheBoardRateFirst)
{
    host.selection().rateText = "9600";
    Bytes dst(16);
    ReadBoardRange(host, 0, 15, dst.data(), dst.size(), progress);
    // Without this check a shorter trace would make the iterator below run past its end.
    ASSERT_GE(link.trace.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(link.trace.begin(), link.trace.begin() + 6),
              (std::vector<std::string>{"ClosePort", "SetCommBaud 57600", "OpenPort 8 0 0", "RateIndex 5",
                                        "Green", "SendOrder"}));
}

TEST_F(BoardTest, FullRequestsShareOneAttemptBudget)
{
    Bytes dst(0x1000);
    int request = 0;
    link.orderResponder = [&](const LinkCall& call) {
        ++request;
        // Requests 1 and 2 fail (page 0 twice); page 0 then succeeds at request 3;
        // pages 1..8 pass; page 9 fails once more.
        if (request == 1 || request == 2 || request == 12)
            return ScriptedReply::silent();
        return serve(call.data);
    };
    // Twelve requests are three failures and nine pages, 0 to 8. Every failure is followed by a
    // 300 ms sleep, the last one included.
    EXPECT_EQ(ReadBoardRange(host, 0, 0xFFF, dst.data(), dst.size(), progress), TransferCommError);
    EXPECT_EQ(link.countOf("SendOrder"), 12);
    EXPECT_EQ(progressCalls, 9);
    EXPECT_EQ(clock.sleeps(), (std::vector<int>{300, 300, 300}));
}

// 0x180 bytes are one full page and a short request of 0x80. Requests 1 and 2 fail before the page
// passes at 3, then 4 and 5 fail before the rest passes at 6. Four failures in all would exceed a
// shared budget of three, so the short request must count its own.
TEST_F(BoardTest, ShortLastRequestHasAFreshBudget)
{
    Bytes dst(0x180);
    int request = 0;
    link.orderResponder = [&](const LinkCall& call) {
        ++request;
        if (request == 1 || request == 2 || request == 4 || request == 5)
            return ScriptedReply::silent();
        return serve(call.data);
    };
    EXPECT_EQ(ReadBoardRange(host, 0, 0x17F, dst.data(), dst.size(), progress), TransferDone);
    EXPECT_EQ(link.countOf("SendOrder"), 6);
    EXPECT_TRUE(std::equal(dst.begin(), dst.end(), memory.begin()));
}

// Every kind of failure, a refusal included, is tried three times, and nothing reaches the
// caller's buffer. The rows also fix the order of the checks: a bad checksum outweighs a wrong
// status, because a damaged status byte means nothing, and a wrong status outweighs missing data.
TEST_F(BoardTest, ReadFailureKinds)
{
    const Bytes good(256, 0x11);
    ScriptedReply oversized = BoardReply(kBoardStatusDone, Bytes(300, 0x22));
    struct Case {
        const char* what;
        ScriptedReply reply;
        int expected;
    };
    const Case cases[] = {
        {"silent", ScriptedReply::silent(), TransferCommError},
        {"library failure with a good-looking reply",
         ScriptedReply::bytesOf(BoardReply(kBoardStatusDone, good).bytes, 1033), TransferCommError},
        {"wrong status", BoardReply(0xA5, good), TransferRefused},
        {"refused without data", BoardReply(0xA5), TransferRefused},
        {"bad checksum", CorruptChecksum(BoardReply(kBoardStatusDone, good)), TransferCommError},
        {"bad checksum and status", CorruptChecksum(BoardReply(0xA5, good)), TransferCommError},
        {"fewer data bytes than asked", BoardReply(kBoardStatusDone, Bytes(200, 0x11)), TransferCommError},
        {"length beyond the reply buffer", oversized, TransferCommError},
        {"length beyond the buffer, library reports success", ScriptedReply::bytesOf(oversized.bytes, 0),
         TransferCommError},
        {"length field zero", ScriptedReply::bytesOf({0x52, 0xA0, 0x00, 0x00}), TransferCommError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts the count of orders afresh, so that the 3 below is for this row alone.
        link.clear();
        link.orderResponder = [&](const LinkCall&) { return c.reply; };
        Bytes dst(256, 0x77);
        EXPECT_EQ(ReadBoardRange(host, 0, 255, dst.data(), dst.size(), progress), c.expected);
        EXPECT_EQ(link.countOf("SendOrder"), 3);
        EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](unsigned char b) { return b == 0x77; }));
    }
    EXPECT_EQ(progressCalls, 0);
}

TEST_F(BoardTest, EarlierRepliesNeverPassForALaterTry)
{
    // The first try brings a complete, good frame but the library reports a
    // failure; the later tries "succeed" with nothing delivered.
    Bytes dst(256);
    link.queueOrder(ScriptedReply::bytesOf(BoardReply(kBoardStatusDone, Bytes(256, 1)).bytes, 1033));
    // A result of 0 with no bytes. If the reply buffer still held the first frame, that frame
    // would pass every check here, so each try may judge only what it received itself.
    link.queueOrder(ScriptedReply::silent(0));
    link.queueOrder(ScriptedReply::silent(0));
    EXPECT_EQ(ReadBoardRange(host, 0, 255, dst.data(), dst.size(), progress), TransferCommError);
}

TEST_F(BoardTest, BadRangesAreRefusedWithoutTraffic)
{
    Bytes dst(0x100);
    struct Case {
        const char* what;
        int start, end;
        std::size_t capacity;
    };
    // Each range is wrong in its own way: 0x7FF80 to 0x8007F is 256 bytes long and fits the
    // buffer, but runs past 0x7FFFF, and 0 to 0x100 is 257 bytes, one more than the buffer holds.
    const Case cases[] = {
        {"empty", 0x100, 0xFF, dst.size()},
        {"reversed", 0x200, 0x100, dst.size()},
        {"negative start", -1, 0x10, dst.size()},
        {"beyond 20 bits", 0x7FF80, 0x8007F, dst.size()},
        {"larger than the buffer", 0, 0x100, dst.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.clear();
        EXPECT_EQ(ReadBoardRange(host, c.start, c.end, dst.data(), c.capacity, progress), TransferRefused);
        EXPECT_EQ(WriteBoardRangeFrom(host, c.start, c.end, dst.data(), c.capacity, progress),
                  TransferRefused);
        EXPECT_EQ(link.countOf("SendOrder"), 0);
    }
}

// Messages are processed once before each request, so the flag raised at run 4 stops the transfer
// before the fourth order: three orders, three pages reported.
TEST_F(BoardTest, CancelBetweenRequests)
{
    Bytes dst(0x1000);
    abortAtRun = 4; // the exit button is pressed while the fourth request waits
    EXPECT_EQ(ReadBoardRange(host, 0, 0xFFF, dst.data(), dst.size(), progress), TransferCancelled);
    EXPECT_EQ(link.countOf("SendOrder"), 3);
    EXPECT_EQ(progressCalls, 3);

    // The next transfer clears the flag on entry.
    link.clear();
    // Disarms the hook so that it cannot raise the flag again. The flag itself is left set on
    // purpose, to show that the next read is not stopped by it.
    messageRuns = 0;
    abortAtRun = 0;
    EXPECT_TRUE(host.AbortRequested());
    EXPECT_EQ(ReadBoardRange(host, 0, 0xFF, dst.data(), dst.size(), progress), TransferDone);
}

// Run 1 comes before the first send and run 2 before the retry, so a board that does not answer
// cannot hold off a cancel until the tries are used up.
TEST_F(BoardTest, CancelIsSeenBeforeAResend)
{
    Bytes dst(0x100);
    link.queueOrder(ScriptedReply::silent());
    abortAtRun = 2;
    EXPECT_EQ(ReadBoardRange(host, 0, 0xFF, dst.data(), dst.size(), progress), TransferCancelled);
    EXPECT_EQ(link.countOf("SendOrder"), 1);
}

TEST_F(BoardTest, WriteFromTheBufferImage)
{
    Bytes buffer(0x20000);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<unsigned char>((i * 2654435761u) >> 13); // differs page by page

    // 0xF000 bytes are 240 pages, up to just below the bank's I/O map.
    EXPECT_EQ(WriteBoardRange(host, 0x10000, 0x1EFFF, buffer.data(), buffer.size(), progress), TransferDone);
    EXPECT_EQ(progressCalls, 240);
    EXPECT_EQ(link.countOf("SendOrder"), 240);
    EXPECT_TRUE(std::equal(buffer.begin() + 0x10000, buffer.begin() + 0x1F000, memory.begin() + 0x10000));
    EXPECT_EQ(link.callsOf("SendOrder")[0].replyCapacity, kBoardShortReplySize);
    // Each page is taken at its own address of the image.
    EXPECT_EQ(link.callsOf("SendOrder")[1].data, BoardWriteFrame(0x10100, buffer.data() + 0x10100));

    // The image ends before the range does: the page it cannot supply stops the write.
    link.clear();
    progressCalls = 0;
    // Three pages are asked for, but the image ends at 0x20000. The pages at 0x1FE00 and 0x1FF00
    // are sent, and the one at 0x20000 is refused. The two already sent stay written, so a refusal
    // here does not mean an untouched board.
    EXPECT_EQ(WriteBoardRange(host, 0x1FE00, 0x200FF, buffer.data(), buffer.size(), progress),
              TransferRefused);
    EXPECT_EQ(link.countOf("SendOrder"), 2);
    EXPECT_EQ(progressCalls, 2);

    // No image at all: the first page is refused, nothing is sent.
    link.clear();
    EXPECT_EQ(WriteBoardRange(host, 0, 0xFF, nullptr, 0, progress), TransferRefused);
    EXPECT_EQ(link.countOf("SendOrder"), 0);
}

// The length is checked before anything is sent: 0 to 0x17F is a page and a half, and not even its
// whole first page goes out. A range one byte short of a page and an empty one are refused the
// same way.
TEST_F(BoardTest, WriteRefusesAPartialPage)
{
    const Bytes buffer(0x200, 0x12);
    EXPECT_EQ(WriteBoardRange(host, 0, 0x17F, buffer.data(), buffer.size(), progress), TransferRefused);
    EXPECT_EQ(WriteBoardRange(host, 0, 0xFE, buffer.data(), buffer.size(), progress), TransferRefused);
    EXPECT_EQ(WriteBoardRange(host, 0x100, 0xFF, buffer.data(), buffer.size(), progress), TransferRefused);
    EXPECT_EQ(link.countOf("SendOrder"), 0);
    EXPECT_EQ(progressCalls, 0);
}

// Here the buffer begins at the start address, so src[0x100] goes to 0x3100, whereas a write from
// the image takes each page at its own address. The first and last pages hold nothing but FF and
// are still sent.
TEST_F(BoardTest, WriteFromACallersBuffer)
{
    Bytes src(0x300, 0xFF);
    src[0x100] = 0x12;
    EXPECT_EQ(WriteBoardRangeFrom(host, 0x3000, 0x32FF, src.data(), src.size(), progress), TransferDone);
    const auto orders = link.callsOf("SendOrder");
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(readAddressOf(orders[1]), 0x3100);
    EXPECT_EQ(orders[1].data[8], 0x12);
    EXPECT_TRUE(std::equal(src.begin(), src.end(), memory.begin() + 0x3000));
}

TEST_F(BoardTest, WriteFailureKinds)
{
    Bytes src(0x200, 0);
    struct Case {
        const char* what;
        std::vector<ScriptedReply> replies;
        int expected;
        int progress;
    };
    // Each row writes two pages and uses up exactly the replies it queues. In the first, page 0
    // passes and page 1 then gets three damaged confirmations, so one page is reported. In the
    // third, each page fails once, which makes two failures and stays within the budget. A done
    // status with data attached does not count as a confirmation.
    const Case cases[] = {
        {"last reply with a bad checksum",
         {BoardReply(kBoardStatusDone), CorruptChecksum(BoardReply(kBoardStatusDone)),
          CorruptChecksum(BoardReply(kBoardStatusDone)), CorruptChecksum(BoardReply(kBoardStatusDone))},
         TransferCommError,
         1},
        {"refused page", {BoardReply(0xA1), BoardReply(0xA1), BoardReply(0xA1)}, TransferRefused, 0},
        {"recovers within the budget",
         {ScriptedReply::silent(), BoardReply(kBoardStatusDone), ScriptedReply::silent(),
          BoardReply(kBoardStatusDone)},
         TransferDone,
         2},
        {"reply with unexpected data",
         {BoardReply(kBoardStatusDone, {1, 2}), BoardReply(kBoardStatusDone, {1, 2}),
          BoardReply(kBoardStatusDone, {1, 2})},
         TransferCommError,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.clear();
        // Without a responder, an order beyond the queued replies meets silence instead of being
        // served from memory.
        link.orderResponder = nullptr;
        progressCalls = 0;
        for (const ScriptedReply& r : c.replies)
            link.queueOrder(r);
        EXPECT_EQ(WriteBoardRangeFrom(host, 0, 0x1FF, src.data(), src.size(), progress), c.expected);
        EXPECT_EQ(progressCalls, c.progress);
    }
}

TEST_F(BoardTest, WritePagesShareOneAttemptBudget)
{
    // Page 0 fails twice and then passes; page 1 fails once: the third
    // failure of the call ends it, though no page failed three times.
    Bytes src(0x300, 0x5A);
    link.queueOrder(ScriptedReply::silent());
    link.queueOrder(ScriptedReply::silent());
    link.queueOrder(BoardReply(kBoardStatusDone));
    link.queueOrder(ScriptedReply::silent());
    // Whatever is sent after the queue would succeed, so a budget counted per page would end in
    // TransferDone with more than four orders.
    link.orderResponder = [this](const LinkCall& call) { return serve(call.data); };
    EXPECT_EQ(WriteBoardRangeFrom(host, 0, 0x2FF, src.data(), src.size(), progress), TransferCommError);
    EXPECT_EQ(link.countOf("SendOrder"), 4);
    EXPECT_EQ(progressCalls, 1);
}

// Not blank is an answer, not an error: it is taken at the first try, and the two data bytes give
// the address, high byte first, so 12 34 becomes 0x1234. A blank bank leaves the caller's value as
// it was, and so does a failure.
TEST_F(BoardTest, BlankCheckBank)
{
    std::uint16_t first = 0xBEEF;
    link.queueOrder(BoardReply(kBoardStatusNotBlank, {0x12, 0x34}));
    EXPECT_EQ(BlankCheckBoardBank(host, 3, first), BoardBankNotBlank);
    EXPECT_EQ(first, 0x1234);
    ASSERT_EQ(link.countOf("SendOrder"), 1);
    EXPECT_EQ(Hex(link.callsOf("SendOrder")[0].data), "52 25 00 07 03 10 00 00 00 00 6F");
    EXPECT_EQ(link.callsOf("SendOrder")[0].replyCapacity, kBoardShortReplySize);

    first = 0xBEEF;
    link.queueOrder(BoardReply(kBoardStatusDone));
    EXPECT_EQ(BlankCheckBoardBank(host, 0, first), BoardBankBlank);
    EXPECT_EQ(first, 0xBEEF);

    // A wrong status is a failure here, not "not blank".
    struct Case {
        const char* what;
        ScriptedReply reply;
    };
    const Case failures[] = {
        {"silent", ScriptedReply::silent()},
        {"other status", BoardReply(0xA7)},
        {"not blank without address", BoardReply(kBoardStatusNotBlank)},
        {"bad checksum", CorruptChecksum(BoardReply(kBoardStatusNotBlank, {0x12, 0x34}))},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        link.clear();
        // The sleeps add up over the whole test, so they are cleared for each row to be compared
        // with its own three.
        clock.clearSleeps();
        link.orderResponder = [&](const LinkCall&) { return c.reply; };
        EXPECT_EQ(BlankCheckBoardBank(host, 5, first), BoardBankFailure);
        EXPECT_EQ(link.countOf("SendOrder"), 3);
        EXPECT_EQ(clock.sleeps(), (std::vector<int>{300, 300, 300}));
        EXPECT_EQ(first, 0xBEEF);
    }
}

TEST_F(BoardTest, EraseBank)
{
    link.orderResponder = nullptr;
    link.queueOrder(BoardReply(kBoardStatusDone));
    EXPECT_EQ(EraseBoardBank(host, kBoardEraseWholeChip), TransferDone);
    EXPECT_EQ(Hex(link.callsOf("SendOrder")[0].data), "52 24 00 07 FF 10 00 00 00 00 74");

    // A refusal is repeated like any other failure, so one reply is needed for each of the three
    // tries. The next call finds the queue empty and meets silence.
    for (int i = 0; i < 3; ++i)
        link.queueOrder(BoardReply(0xA2));
    EXPECT_EQ(EraseBoardBank(host, 2), TransferRefused);
    EXPECT_EQ(EraseBoardBank(host, 2), TransferCommError); // silent
    EXPECT_EQ(EraseBoardBank(host, 8), TransferRefused);   // no such bank
    // 1 for the whole chip, 3 refused, 3 silent and none for bank 8, which is turned down before
    // anything is sent. The whole-chip value FF is accepted although it too lies above bank 7.
    EXPECT_EQ(link.countOf("SendOrder"), 7);
    // Erase and blank check neither clear nor poll the cancel flag.
    host.SetAbortRequested(true);
    link.queueOrder(BoardReply(kBoardStatusDone));
    EXPECT_EQ(EraseBoardBank(host, 1), TransferDone);
    EXPECT_TRUE(host.AbortRequested());
    EXPECT_EQ(messageRuns, 0);
}

TEST_F(BoardTest, DeviceId)
{
    host.selection().rateText = "9600"; // runs at whatever rate the port has
    link.orderResponder = nullptr;
    link.queueOrder(ScriptedReply::silent());
    link.queueOrder(BoardReply(kBoardStatusDone, {0x01, 0x02, 0x03, 0x04}));
    std::array<unsigned char, 4> id{};
    EXPECT_TRUE(ReadDeviceId(id));
    EXPECT_EQ(id, (std::array<unsigned char, 4>{1, 2, 3, 4}));
    EXPECT_EQ(link.countOf("SetCommBaud"), 0);
    // Each try has a sleep of 100 ms, and a failed one a further 300: the silent first try gives
    // 100 and 300, the second, which succeeds, just 100.
    EXPECT_EQ(clock.sleeps(), (std::vector<int>{100, 300, 100}));
    for (const LinkCall& c : link.callsOf("SendOrder")) {
        EXPECT_EQ(Hex(c.data), "52 26 00 06 10 00 00 00 00 72");
        EXPECT_EQ(c.replyCapacity, kBoardIdReplySize);
    }
}

// Three unanswered tries end in false, with the full 300 ms after the last one too. The caller's
// id keeps its old bytes, so the return value alone tells whether it was read.
TEST_F(BoardTest, DeviceIdWithoutBoard)
{
    link.orderResponder = nullptr;
    std::array<unsigned char, 4> id{9, 9, 9, 9};
    EXPECT_FALSE(ReadDeviceId(id));
    EXPECT_EQ(link.countOf("SendOrder"), 3);
    EXPECT_EQ(clock.sleeps(), (std::vector<int>{100, 300, 100, 300, 100, 300}));
    EXPECT_EQ(id, (std::array<unsigned char, 4>{9, 9, 9, 9}));
}
