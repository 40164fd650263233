/*
 * Checks the ISP protocol code at two levels: the pure functions that turn bytes into hex text and
 * build records, and the transfers that send those records and judge the replies. The transfer
 * tests run on a small simulated boot loader, whose responder echoes single synchronisation
 * characters, hands out scripted faults first and otherwise answers from its own 64 KB of memory.
 * A test sets up faults or answers, calls one transfer function through the host, and then
 * compares the result code with the traffic, pauses, progress calls and stored bytes left behind.
 * Counting exchanges and synchronisation tries is what tells one retry policy from another,
 * because different policies can end in the same result code.
 */
#include "protocol/boardframes.h"
#include "protocol/deviceid.h"
#include "protocol/isprecords.h"
#include "protocol/ispread.h"
#include "protocol/ispwrite.h"

#include "protocolfixture.h"

#include <cstdio>
#include <optional>

using namespace protocol;

// A character that is no hex digit counts as 0 and leaves the other half of the pair alone:
// 'G','1' gives 0x01 and '5','x' gives 0x50. The function therefore cannot report bad input, and a
// caller that must reject it has to test the digits first.
TEST(IspCodec, HexPairToByte)
{
    struct Case {
        char hi, lo;
        unsigned char expected;
    };
    const Case cases[] = {
        {'f', 'F', 0xFF}, {'G', '1', 0x01}, {'3', '\0', 0x30}, {'5', 'x', 0x50},
        {'x', '5', 0x05}, {'a', '0', 0xA0}, {'0', 'c', 0x0C},  {'9', '9', 0x99},
    };
    for (const Case& c : cases) {
        // The braces build a string of exactly two characters, so the row with '\0' keeps its
        // length. The extra parentheses stop the preprocessor from splitting the macro argument at
        // the comma.
        SCOPED_TRACE((std::string{c.hi, c.lo}));
        EXPECT_EQ(HexPairToByte(c.hi, c.lo), c.expected);
    }
}

// The one digit rule serves record bytes (a char, which may be negative) and
// characters typed in a window (UTF-16 code units): nothing may be cut down
// to a byte that happens to be a digit.
TEST(IspCodec, HexDigitValueOfBytesAndCharacters)
{
    struct Case {
        const char* name;
        // Wide enough for any UTF-16 code unit without loss. Cut to a byte, 0x0130 would become
        // 0x30, the digit '0', and 0x0141 would become 0x41, the digit 'A'; the last rows of the
        // table guard against that.
        char32_t c;
        int value;
    };
    // Slash, colon, at and backtick sit directly beside the ranges '0' to '9', 'A' to 'F' and 'a'
    // to 'f', so a comparison that is off by one shows up here, as it does with G and g.
    const Case cases[] = {
        {"0", U'0', 0},
        {"9", U'9', 9},
        {"A", U'A', 10},
        {"f", U'f', 15},
        {"G", U'G', -1},
        {"g", U'g', -1},
        {"slash", U'/', -1},
        {"colon", U':', -1},
        {"at", U'@', -1},
        {"backtick", U'`', -1},
        {"U+0130", 0x0130, -1},
        {"U+0141", 0x0141, -1},
        {"full-width 0", 0xFF10, -1},
        {"Arabic-Indic 1", 0x0661, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HexDigitValue(c.c), c.value);
        EXPECT_EQ(IsHexDigit(c.c), c.value >= 0);
    }
    // A byte above 0x7F in a record, as a signed char.
    const char high = static_cast<char>(0xB1);
    // 0xB1 is '1' (0x31) with the top bit set, so code that masked the byte to seven bits would
    // take it for a digit. Where char is signed the value is negative when it reaches the digit
    // rule.
    EXPECT_FALSE(IsHexDigit(high));
    EXPECT_EQ(HexPairToByte(high, '1'), 0x01);
}

// The function writes two upper-case digits for each byte and no terminating zero. Other code here
// depends on that, because it writes straight into the storage of strings sized for the digits
// alone.
TEST(IspCodec, BytesToHexTextWritesExactlyTwoPerByte)
{
    const unsigned char bytes[] = {0x0A, 0xFF, 0x00, 0x5C};
    char text[10];
    // The filler makes a write past the end visible: after two bytes the fifth character must
    // still be '#', which a terminating zero would have replaced.
    std::fill(std::begin(text), std::end(text), '#');
    BytesToHexText(bytes, 2, text);
    EXPECT_EQ(std::string(text, 5), "0AFF#");
    BytesToHexText(bytes + 2, 2, text);
    EXPECT_EQ(std::string(text, 5), "005C#");
    // Round trip of every byte value.
    for (int b = 0; b < 256; ++b) {
        // The loop counts in an int because an unsigned char would wrap from 255 to 0 and never
        // end the loop; the byte itself is made here.
        const unsigned char v = static_cast<unsigned char>(b);
        BytesToHexText(&v, 1, text);
        EXPECT_EQ(HexPairToByte(text[0], text[1]), v);
    }
}

// The expected texts are written out in full so that the builders are not checked against
// themselves. The last two digits make the sum of all record bytes 0 modulo 256: for the single
// byte at 0x0010, 01+00+10+00+12 is 23 hex, so the checksum is DD. Display and blank check records
// carry a further '.' after the checksum, and the sector erase has a lower-case 'c' in its text.
TEST(IspCodec, Records)
{
    const std::vector<unsigned char> ff(16, 0xFF);
    const unsigned char one[] = {0x12};
    struct Case {
        const char* what;
        std::string record;
        std::string expected;
    };
    const Case cases[] = {
        {"erase chip", IspEraseChipRecord(), ":020000030700F4"},
        {"erase BLOCK 1", IspEraseBlockRecord(0x20), ":020000030120DA"},
        {"erase BLOCK 4", IspEraseBlockRecord(0xC0), ":0200000301C03A"},
        {"erase 4 KB block 15", IspEraseSectorRecord(0xF0), ":020000030cF0FF"},
        {"erase 4 KB block 0", IspEraseSectorRecord(0x00), ":020000030c00EF"},
        {"oscillator 11 MHz", IspOscillatorRecord(11), ":010000020BF2"},
        {"byte read index 1", IspByteReadRecord(kIspByteReadMisc, 1), ":020000050001F8"},
        {"display 0000-000F", IspDisplayRecord(0, 0xF), ":050000040000000F00E8."},
        {"blank check 0000-1FFF", IspBlankCheckRecord(0, 0x1FFF), ":0500000400001FFF01D8."},
        {"data 16 x FF at 0", IspDataRecord(0, ff.data(), 16), ":10000000" + std::string(32, 'F') + "00"},
        {"data one byte at 0x0010", IspDataRecord(0x10, one, 1), ":0100100012DD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.record, c.expected);
    }
    // One colon, eight header digits, two digits per data byte and two for the checksum: 43
    // characters for 16 bytes and 13 for a single byte.
    EXPECT_EQ(IspDataRecord(0, ff.data(), 16).size(), static_cast<std::size_t>(kIspDataRecordLen));
    EXPECT_EQ(IspDataRecord(0, one, 1).size(), static_cast<std::size_t>(IspDataRecordLen(1)));
}

// A boot loader with 64 KB of memory. Record exchanges first take the
// scripted faults in order; sync bytes are answered while syncOk holds.
class ChipTest : public ProtocolTest {
protected:
    // Every transfer test starts from this state. The lambdas capture this fixture, so replies and
    // counters follow whatever a test changes in its fields afterwards.
    ChipTest() : memory(0x10000)
    {
        select(9, kFamilyPhilips);
        // The factor 13 is odd, so the bytes within one 256-byte page all differ, and adding the
        // high address byte shifts the pattern from page to page. Address 0 holds 0 while 0x0100
        // holds 1, so data fetched from the wrong page does not compare equal.
        for (std::size_t i = 0; i < memory.size(); ++i)
            memory[i] = static_cast<unsigned char>(i * 13 + (i >> 8));
        link.dataResponder = [this](const LinkCall& call) { return serve(call); };
        // Stands in for the user pressing cancel while messages are being processed. The abort is
        // raised during the chosen run, counted from 1; with abortAtRun at 0 it is not raised at
        // all.
        host.onProcessMessages = [this] {
            ++messageRuns;
            if (abortAtRun && messageRuns == abortAtRun)
                host.SetAbortRequested(true);
        };
    }

    // The mask keeps the text to four digits, so it fits the small buffer whatever the argument.
    static std::string Hex4(int v)
    {
        char text[8];
        std::snprintf(text, sizeof text, "%04X", v & 0xFFFF);
        return text;
    }

    // Plays the chip's side of one SendData call. The order matters: synchronisation characters
    // are answered before the fault queue is looked at, so a resynchronisation never uses up a
    // fault meant for a record.
    ScriptedReply serve(const LinkCall& call)
    {
        const std::string sent = call.dataText();
        // A single character is a synchronisation attempt and is echoed back, or met with silence
        // when syncOk is false. Each one is counted, which lets tests tell a plain resend from one
        // that resynchronised first.
        if (sent.size() == 1) {
            ++syncTries;
            return syncOk ? ScriptedReply::text(sent) : ScriptedReply::silent();
        }
        records.push_back(sent);
        // A scripted reply replaces the whole handling of the record. A data record answered this
        // way does not change memory, even if the scripted text says it was accepted.
        if (!faults.empty()) {
            ScriptedReply r = faults.front();
            faults.pop_front();
            return r;
        }
        // Positions in the record text: the colon is 0, the byte count 1 to 2, the address 3 to 6,
        // the type 7 to 8, and the data begins at 9.
        const int type = HexPairToByte(sent[7], sent[8]);
        if (type == kIspTypeDisplay) {
            // The first 21 characters are the record without its closing '.', which the simulated
            // chip leaves out of its echo.
            const std::string echo = sent.substr(0, 21);
            // For this type the range travels in the data bytes, high byte first: start at 9 to
            // 12, end at 13 to 16. The record for 0000 to 000F has zeros at 9 to 12 and 000F at 13
            // to 16.
            const int start = HexPairToByte(sent[9], sent[10]) << 8 | HexPairToByte(sent[11], sent[12]);
            const int end = HexPairToByte(sent[13], sent[14]) << 8 | HexPairToByte(sent[15], sent[16]);
            // The fifth data byte chooses the operation: 01 is a blank check, answered with
            // blankAnswer instead of a look at memory, and any other value is treated as a display
            // request.
            if (HexPairToByte(sent[17], sent[18]) == 1)
                return ScriptedReply::text(echo + blankAnswer);
            // The end address is inclusive, hence the + 1: 0000 to 000F gives 16 bytes and 32
            // digits. With the echo, the CR LF, the address, '=' and the closing CR LF the reply
            // comes to 62 characters.
            std::string data(static_cast<std::size_t>(2 * (end - start + 1)), '0');
            BytesToHexText(memory.data() + start, end - start + 1, &data[0]);
            return ScriptedReply::text(echo + "\r\n" + Hex4(start) + "=" + data + "\r\n");
        }
        if (type == kIspTypeData) {
            const int count = HexPairToByte(sent[1], sent[2]);
            const int address = HexPairToByte(sent[3], sent[4]) << 8 | HexPairToByte(sent[5], sent[6]);
            // Stores the decoded bytes, so a write test can compare memory with its buffer and see
            // where the bytes really went.
            for (int i = 0; i < count; ++i)
                memory[static_cast<std::size_t>(address + i)] = HexPairToByte(
                    sent[static_cast<std::size_t>(9 + 2 * i)], sent[static_cast<std::size_t>(10 + 2 * i)]);
            return ScriptedReply::text(sent + ".\r\n");
        }
        if (type == kIspTypeByteRead)
            return ScriptedReply::text(sent + byteAnswer);
        return ScriptedReply::text(sent); // erase: the echo; the status comes when done
    }

    // A reply that echoes `record` with one character changed at `pos`.
    static std::string Garble(std::string text, std::size_t pos)
    {
        // The new character is certain to differ from the old one: '0' becomes '1' and anything
        // else becomes '0'. The length stays the same, so the result tests the comparison and not
        // a length check.
        text[pos] = text[pos] == '0' ? '1' : '0';
        return text;
    }

    // Builds the same line as serve() would, for tests that need a good reply inside the fault
    // queue or as the starting point for a damaged one. The echo occupies 0 to 20, CR LF 21 to 22,
    // the address 23 to 26, '=' 27, and the data starts at 28.
    std::string displayReply(int start, int count)
    {
        std::string data(static_cast<std::size_t>(2 * count), '0');
        BytesToHexText(memory.data() + start, count, &data[0]);
        return IspDisplayRecord(static_cast<std::uint16_t>(start),
                                static_cast<std::uint16_t>(start + count - 1))
                   .substr(0, 21)
               + "\r\n" + Hex4(start) + "=" + data + "\r\n";
    }

    // Leaves out the one-character synchronisation sends, so sizes and indexes in the tests count
    // record exchanges, resends included.
    std::vector<LinkCall> recordCalls() const
    {
        std::vector<LinkCall> out;
        for (const LinkCall& c : link.callsOf("SendData")) {
            if (c.data.size() > 1)
                out.push_back(c);
        }
        return out;
    }

    std::vector<unsigned char> memory;
    // Source for the write tests, indexed by chip address, so buffer[5] is the byte meant for
    // address 5.
    std::vector<unsigned char> buffer = std::vector<unsigned char>(0x10000, 0xFF);
    // Taken from the front, one per record exchange. Once it is empty serve() answers normally
    // again, so a test need only list the replies up to the last fault.
    std::deque<ScriptedReply> faults;
    std::vector<std::string> records;
    std::string blankAnswer = ".";
    std::string byteAnswer = "97.\r\n";
    // When false, synchronisation characters get no answer and every resynchronisation fails.
    bool syncOk = true;
    int syncTries = 0;
    int messageRuns = 0;
    int abortAtRun = 0;
    int progressCalls = 0;
    ProgressFn progress = [this] { ++progressCalls; };
};

// Pins down the exchange for a full record: 21 echo characters, 2 for CR LF, 4 for the address, 1
// for '=', 32 digits and 2 for CR LF make the 62 asked for. A read of a single full record makes
// no pause.
TEST_F(ChipTest, ReadOneRecord)
{
    std::vector<unsigned char> dst(16);
    EXPECT_EQ(ReadIspRange(host, 0, 0xF, dst.data(), dst.size(), progress), TransferDone);
    const auto calls = recordCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dataText(), ":050000040000000F00E8.");
    EXPECT_EQ(calls[0].timeoutMs, 1000);
    EXPECT_EQ(calls[0].replyLen, 62);
    EXPECT_EQ(calls[0].replyCapacity, 62);
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_EQ(progressCalls, 1);
    EXPECT_TRUE(std::equal(dst.begin(), dst.end(), memory.begin()));
}

// 17 bytes are split into 16 and 1. The short record asks for just its own reply length,
// 21+2+4+1+2+2 = 32, since waiting for 62 characters would run into the timeout. The 50 ms pause
// belongs to the short record.
TEST_F(ChipTest, ReadWithAShortLastRecord)
{
    std::vector<unsigned char> dst(0x11);
    EXPECT_EQ(ReadIspRange(host, 0, 0x10, dst.data(), dst.size(), progress), TransferDone);
    const auto calls = recordCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].dataText(), IspDisplayRecord(0x10, 0x10));
    EXPECT_EQ(calls[1].replyLen, 32);
    EXPECT_EQ(clock.sleeps(), std::vector<int>{50});
    EXPECT_EQ(progressCalls, 2);
    EXPECT_TRUE(std::equal(dst.begin(), dst.end(), memory.begin()));
}

// Records are cut from the start address and not aligned to multiples of 16. The 65531 bytes make
// 4095 full records and one of 11 bytes, which starts at 5 + 65520 = 0xFFF5. Ending at 0xFFFF also
// shows that the address arithmetic does not wrap at 64 KB.
TEST_F(ChipTest, ReadAWholeChipAtAnOddStart)
{
    std::vector<unsigned char> dst(0x10000 - 5);
    EXPECT_EQ(ReadIspRange(host, 5, 0xFFFF, dst.data(), dst.size(), progress), TransferDone);
    EXPECT_EQ(progressCalls, 4096);
    EXPECT_EQ(recordCalls().back().dataText(), IspDisplayRecord(0xFFF5, 0xFFFF));
    EXPECT_TRUE(std::equal(dst.begin(), dst.end(), memory.begin() + 5));
}

// The full records have three failures between them, and successes do not refill the budget. Here
// two are spent on the first record, four records pass, and the single failure of the fifth ends
// the read: 2 + 4 + 1 = 7 exchanges. Progress is reported per stored record, not per attempt.
TEST_F(ChipTest, FullRecordsShareOneBudget)
{
    std::vector<unsigned char> dst(0x60);
    // Records 1 and 1 again fail in the library; record 1 passes; 2, 3, 4 pass; 5 fails.
    faults = {ScriptedReply::silent(),
              ScriptedReply::silent(),
              ScriptedReply::text(displayReply(0, 16)),
              ScriptedReply::text(displayReply(16, 16)),
              ScriptedReply::text(displayReply(32, 16)),
              ScriptedReply::text(displayReply(48, 16)),
              ScriptedReply::silent()};
    EXPECT_EQ(ReadIspRange(host, 0, 0x5F, dst.data(), dst.size(), progress), TransferCommError);
    EXPECT_EQ(recordCalls().size(), 7u);
    EXPECT_EQ(progressCalls, 4);
    // Every failure resynchronises, the last one too: one sync try each.
    EXPECT_EQ(syncTries, 3);
}

// 24 bytes make one full record and one of 8 bytes. Two failures in each add up to four, more than
// one shared budget of three would allow, yet the read completes because the short record is
// counted afresh.
TEST_F(ChipTest, LastRecordHasItsOwnBudget)
{
    std::vector<unsigned char> dst(0x18);
    faults = {ScriptedReply::silent(), ScriptedReply::silent(), ScriptedReply::text(displayReply(0, 16)),
              ScriptedReply::silent(), ScriptedReply::silent()};
    EXPECT_EQ(ReadIspRange(host, 0, 0x17, dst.data(), dst.size(), progress), TransferDone);
    EXPECT_TRUE(std::equal(dst.begin(), dst.end(), memory.begin()));
    EXPECT_EQ(syncTries, 4);
    // The 50 ms pause comes once, not again for the resends.
    int pauses = 0;
    for (int s : clock.sleeps())
        pauses += s == 50;
    EXPECT_EQ(pauses, 1);
}

// Separates a refusal by the chip from a damaged exchange. Either kind is attempted three times,
// resynchronises after each failure, reports no progress and leaves the destination untouched.
TEST_F(ChipTest, ReadFailureKinds)
{
    const std::string good = displayReply(0, 16);
    std::string refused = good;
    // Position 21 is the status character, which is the CR in a good reply.
    refused[21] = 'R';
    // Data digits run from 28 to 59; each half of them is checked.
    std::string garbledData = good;
    // Positions 40 and 44 lie on either side of the middle of the data, which falls between 43 and
    // 44, so a check that covered just one half would miss one of them.
    garbledData[40] = 'G';
    std::string garbledSecondHalf = good;
    garbledSecondHalf[44] = 'G';
    std::string garbledLastDigit = good;
    // ':' is the character directly after '9', which also catches a digit test with its upper
    // limit one too high.
    garbledLastDigit[59] = ':';
    struct Case {
        const char* what;
        ScriptedReply reply;
        int expected;
    };
    const Case cases[] = {
        {"refused", ScriptedReply::text(refused), TransferRefused},
        {"wrong echo, accepted status", ScriptedReply::text(Garble(good, 5)), TransferRefused},
        {"library failure", ScriptedReply::text(good, 104), TransferCommError},
        {"truncated", ScriptedReply::text(good.substr(0, 40)), TransferCommError},
        {"data no hex digit", ScriptedReply::text(garbledData), TransferCommError},
        {"data no hex digit in the second half", ScriptedReply::text(garbledSecondHalf), TransferCommError},
        {"last data digit no hex digit", ScriptedReply::text(garbledLastDigit), TransferCommError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.clear();
        syncTries = 0;
        progressCalls = 0;
        faults = {c.reply, c.reply, c.reply};
        std::vector<unsigned char> dst(16, 0x77);
        EXPECT_EQ(ReadIspRange(host, 0, 0xF, dst.data(), dst.size(), progress), c.expected);
        EXPECT_EQ(recordCalls().size(), 3u);
        EXPECT_EQ(syncTries, 3);
        EXPECT_EQ(progressCalls, 0);
        EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](unsigned char b) { return b == 0x77; }));
    }
}

// A display line garbled on the line: the reply still has its full length
// and every character the old check looked at (echo, status, 32 hex digits
// from position 28) is in order, but the line around the data is not.
TEST_F(ChipTest, GarbledDisplayLinesAreRetriedAndNeverStored)
{
    const std::string echo = IspDisplayRecord(0x0120, 0x012F).substr(0, 21);
    std::string data(32, '0');
    BytesToHexText(memory.data() + 0x0120, 16, &data[0]);
    const std::string good = echo + "\r\n0120=" + data + "\r\n";
    ASSERT_EQ(good, displayReply(0x0120, 16));
    // The line with `text` in place of the characters after the echo, cut to
    // the reply length.
    auto line = [&](const std::string& text) { return (echo + text).substr(0, 62); };
    // Several rows keep 32 hex digits from position 28 on. In the one that loses the LF and gains
    // a digit, the two changes cancel out and even the closing CR LF is back in place, so only the
    // part before the data shows the damage.
    const struct {
        const char* what;
        std::string reply;
    } cases[] = {
        {"one digit inserted in the data",
         line("\r\n0120=" + data.substr(0, 9) + "7" + data.substr(9) + "\r\n")},
        {"LF lost, one digit inserted", line("\r0120=" + data.substr(0, 4) + "7" + data.substr(4) + "\r\n")},
        {"address of another record", line("\r\n0130=" + data + "\r\n")},
        {"address digit garbled", line("\r\n01?0=" + data + "\r\n")},
        {"CR LF before the address lost", line("0120=" + data + "AB\r\n")},
        {"no CR LF after the data", line("\r\n0120=" + data + "FF")},
        {"'=' before the address", line("\r\n=0120" + data + "\r\n")},
        {"'=' turned into a digit", line("\r\n01200" + data + "\r\n")},
        {"CR before the address garbled", line("#\n0120=" + data + "\r\n")},
        {"LF before the address garbled", line("\r#0120=" + data + "\r\n")},
        {"CR after the data garbled", line("\r\n0120=" + data + "#\n")},
        {"LF after the data garbled", line("\r\n0120=" + data + "\r#")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Full length and a real difference are preconditions of the test: a shorter line would
        // fail as truncated and prove nothing about the check of its contents.
        ASSERT_EQ(c.reply.size(), 62u);
        ASSERT_NE(c.reply, good);

        // Once: resynchronised and sent again; the good answer is stored.
        link.clear();
        syncTries = 0;
        // One fault only, so the resend is answered from memory.
        faults = {ScriptedReply::text(c.reply)};
        std::vector<unsigned char> dst(16, 0x77);
        EXPECT_EQ(ReadIspRange(host, 0x0120, 0x012F, dst.data(), dst.size(), progress), TransferDone);
        EXPECT_EQ(recordCalls().size(), 2u);
        EXPECT_EQ(syncTries, 1);
        EXPECT_TRUE(std::equal(dst.begin(), dst.end(), memory.begin() + 0x0120));

        // On every attempt: a communication error and nothing stored.
        link.clear();
        syncTries = 0;
        faults = {ScriptedReply::text(c.reply), ScriptedReply::text(c.reply), ScriptedReply::text(c.reply)};
        std::fill(dst.begin(), dst.end(), 0x77);
        EXPECT_EQ(ReadIspRange(host, 0x0120, 0x012F, dst.data(), dst.size(), progress), TransferCommError);
        EXPECT_EQ(recordCalls().size(), 3u);
        EXPECT_EQ(syncTries, 3);
        EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](unsigned char b) { return b == 0x77; }));
    }
}

// The short last record: its CR LF follows its own data, and its line names
// its own address.
TEST_F(ChipTest, ShortLastRecordLineIsCheckedWhole)
{
    const std::string good = displayReply(0x0010, 3);
    ASSERT_EQ(good.size(), 36u);
    std::string wrongAddress = good;
    wrongAddress[25] = '0'; // "0010" becomes "0000"
    // Two digits in place of CR LF keep the length at 36, so the reply still counts as complete.
    std::string noCrLf = good.substr(0, 34) + "00";
    for (const std::string& bad : {wrongAddress, noCrLf}) {
        link.clear();
        faults = {ScriptedReply::text(displayReply(0, 16)), ScriptedReply::text(bad),
                  ScriptedReply::text(bad), ScriptedReply::text(bad)};
        std::vector<unsigned char> dst(0x13, 0x77);
        EXPECT_EQ(ReadIspRange(host, 0, 0x12, dst.data(), dst.size(), progress), TransferCommError);
        EXPECT_EQ(recordCalls().size(), 4u);
        // The first 16 bytes come from the record that passed; the rest must still hold the
        // filler.
        EXPECT_TRUE(std::all_of(dst.begin() + 16, dst.end(), [](unsigned char b) { return b == 0x77; }));
    }
}

// A failed resynchronisation ends the read without a resend, though the retry budget is not used
// up. The nine tries all belong to that one resynchronisation.
TEST_F(ChipTest, FailedResyncEndsTheReadAtOnce)
{
    std::vector<unsigned char> dst(16);
    faults = {ScriptedReply::silent()};
    syncOk = false;
    EXPECT_EQ(ReadIspRange(host, 0, 0xF, dst.data(), dst.size(), progress), TransferCommError);
    EXPECT_EQ(recordCalls().size(), 1u);
    EXPECT_EQ(syncTries, 9);
    EXPECT_EQ(link.trace.back(), "Red");
}

// Each attempt must judge just the bytes it received itself. If the reply area kept its contents
// between attempts, the good line from the first one would pass as the answer to the second and
// the read would report success.
TEST_F(ChipTest, EarlierReplyNeverCompletesALaterAttempt)
{
    // The first attempt brings the whole reply but the library reports a
    // failure; the second "completes" without delivering anything.
    std::vector<unsigned char> dst(16);
    faults = {ScriptedReply::text(displayReply(0, 16), 1032), ScriptedReply::silent(0),
              ScriptedReply::silent(0)};
    EXPECT_EQ(ReadIspRange(host, 0, 0xF, dst.data(), dst.size(), progress), TransferRefused);
}

// Messages are processed once per record before it is sent, so an abort raised in the third run
// comes after two records. The 32 bytes already read stay in the destination.
TEST_F(ChipTest, ReadCancelledBetweenRecords)
{
    std::vector<unsigned char> dst(0x40, 0x77);
    host.SetAbortRequested(true); // forgotten: the read clears it on entry
    abortAtRun = 3;
    EXPECT_EQ(ReadIspRange(host, 0, 0x3F, dst.data(), dst.size(), progress), TransferCancelled);
    EXPECT_EQ(recordCalls().size(), 2u);
    EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + 32, memory.begin()));
    EXPECT_TRUE(std::all_of(dst.begin() + 32, dst.end(), [](unsigned char b) { return b == 0x77; }));
}

// In order: an empty range, a reversed one, one that runs past 0xFFFF, one that needs 17 bytes
// where 16 are provided, and negative addresses. All are turned down before anything is sent.
TEST_F(ChipTest, BadReadRangesAreRefusedWithoutTraffic)
{
    std::vector<unsigned char> dst(16);
    EXPECT_EQ(ReadIspRange(host, 0x10, 0xF, dst.data(), dst.size(), progress), TransferRefused);
    EXPECT_EQ(ReadIspRange(host, 0x20, 0x10, dst.data(), dst.size(), progress), TransferRefused);
    EXPECT_EQ(ReadIspRange(host, 0xFFF0, 0x1000F, dst.data(), dst.size(), progress), TransferRefused);
    EXPECT_EQ(ReadIspRange(host, 0, 0x10, dst.data(), dst.size(), progress), TransferRefused);
    EXPECT_EQ(ReadIspRange(host, -16, -1, dst.data(), dst.size(), progress), TransferRefused);
    EXPECT_EQ(link.countOf("SendData"), 0);
}

// The reply length of 25 leaves room for the echo and a four-digit address. Shorter answers are
// valid too: '.' alone means blank, and digits that did not arrive count as 0, so "3" is read as
// 0x3000. The address argument is written just when data is reported.
TEST_F(ChipTest, BlankCheckAnswers)
{
    struct Case {
        const char* answer;
        int expected;
        std::uint16_t first;
    };
    const Case cases[] = {
        {".", IspRangeBlank, 0xBEEF},
        {"1A00", IspRangeHasData, 0x1A00},
        {"3", IspRangeHasData, 0x3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        link.clear();
        blankAnswer = c.answer;
        std::uint16_t first = 0xBEEF;
        EXPECT_EQ(BlankCheckIspRange(host, 0, 0x1FFF, first), c.expected);
        EXPECT_EQ(first, c.first);
        const auto calls = recordCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].dataText(), ":0500000400001FFF01D8.");
        EXPECT_EQ(calls[0].timeoutMs, 8000);
        EXPECT_EQ(calls[0].replyLen, 25);
        EXPECT_EQ(calls[0].replyCapacity, 25);
    }
    EXPECT_EQ(syncTries, 0);
}

// The blank check judges its echo more leniently than the display read, and keeps this free resend
// apart from the retries that resynchronise.
TEST_F(ChipTest, BlankCheckEchoTolerance)
{
    const std::string echo = IspBlankCheckRecord(0, 0x3FFF).substr(0, 21);
    std::uint16_t first = 0;

    // One wrong character: a free resend after 150 ms; one wrong character
    // again is let through once.
    faults = {ScriptedReply::text(Garble(echo, 9) + "."), ScriptedReply::text(Garble(echo, 12) + ".")};
    EXPECT_EQ(BlankCheckIspRange(host, 0, 0x3FFF, first), IspRangeBlank);
    EXPECT_EQ(recordCalls().size(), 2u);
    EXPECT_EQ(clock.sleeps(), std::vector<int>{150});
    EXPECT_EQ(syncTries, 0);

    // A further difference after that: 2 at once, without resynchronising.
    link.clear();
    faults = {ScriptedReply::text(Garble(echo, 9) + "."),
              ScriptedReply::text(Garble(Garble(echo, 12), 14) + ".")};
    EXPECT_EQ(BlankCheckIspRange(host, 0, 0x3FFF, first), IspBlankCommError);
    EXPECT_EQ(recordCalls().size(), 2u);
    EXPECT_EQ(syncTries, 0);
}

// An answer that is neither '.', a refusal nor an address in hex digits was
// garbled on the line: a communication failure, never "data from 0000H".
TEST_F(ChipTest, GarbledBlankAnswersAreCommunicationFailures)
{
    const std::string echo = IspBlankCheckRecord(0, 0x1FFF).substr(0, 21);
    // The length argument keeps the embedded zero and what follows it. Without it the string would
    // end after "1", which is a valid short answer for 0x1000.
    const std::string cases[] = {"?", "?\r\n ", "1A?0", "1A0?", " 1A0", std::string("1\0A0", 4), "-"};
    for (const std::string& answer : cases) {
        SCOPED_TRACE(answer);
        const ScriptedReply bad = ScriptedReply::text(echo + answer);
        link.clear();
        syncTries = 0;
        faults = {bad, bad, bad};
        std::uint16_t first = 0xBEEF;
        // The caller's address must keep its old value, so that a garbled answer cannot leave a
        // partly decoded address behind.
        EXPECT_EQ(BlankCheckIspRange(host, 0, 0x1FFF, first), IspBlankCommError);
        EXPECT_EQ(recordCalls().size(), 3u);
        EXPECT_EQ(syncTries, 3);
        EXPECT_EQ(first, 0xBEEF);

        // A garbled answer is retried like any failed exchange.
        link.clear();
        faults = {bad, ScriptedReply::text(echo + "1A00")};
        EXPECT_EQ(BlankCheckIspRange(host, 0, 0x1FFF, first), IspRangeHasData);
        EXPECT_EQ(first, 0x1A00);
    }
}

// Complete silence takes a different route from a damaged answer: one resend, no
// resynchronisation, then a communication error. The responder is replaced because serve() would
// answer from memory once its faults ran out.
TEST_F(ChipTest, BlankCheckOfASilentChip)
{
    link.dataResponder = [this](const LinkCall& call) {
        if (call.data.size() == 1)
            ++syncTries;
        return ScriptedReply::silent();
    };
    std::uint16_t first = 0x1234;
    EXPECT_EQ(BlankCheckIspRange(host, 0, 0xFFFF, first), IspBlankCommError);
    EXPECT_EQ(recordCalls().size(), 2u);
    EXPECT_EQ(syncTries, 0);
    EXPECT_EQ(first, 0x1234);
}

// As soon as the echo has arrived the usual three attempts apply, each followed by a
// resynchronisation. An 'X' after the echo ends as a refusal, while a missing answer or a library
// error ends as a communication error.
TEST_F(ChipTest, BlankCheckRefusalsAndSilenceAfterTheEcho)
{
    const std::string echo = IspBlankCheckRecord(0, 0x7FFF).substr(0, 21);
    struct Case {
        const char* what;
        ScriptedReply reply;
        int expected;
    };
    const Case cases[] = {
        {"refused", ScriptedReply::text(echo + "X"), IspBlankRefused},
        {"echo, then nothing", ScriptedReply::text(echo), IspBlankCommError},
        {"library failure", ScriptedReply::text(echo + ".", 104), IspBlankCommError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.clear();
        syncTries = 0;
        faults = {c.reply, c.reply, c.reply};
        std::uint16_t first = 0xBEEF;
        EXPECT_EQ(BlankCheckIspRange(host, 0, 0x7FFF, first), c.expected);
        EXPECT_EQ(recordCalls().size(), 3u);
        EXPECT_EQ(syncTries, 3);
        EXPECT_EQ(first, 0xBEEF);
    }
}

// The record has no closing '.', so its echo is 15 characters; two digits, '.', CR and LF bring
// the reply to 20.
TEST_F(ChipTest, ByteRead)
{
    unsigned char value = 0;
    EXPECT_EQ(ReadIspMiscByte(host, 1, value), IspByteRead);
    EXPECT_EQ(value, 0x97);
    const auto calls = recordCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dataText(), ":020000050001F8");
    EXPECT_EQ(calls[0].timeoutMs, 600);
    EXPECT_EQ(calls[0].replyLen, 20);
    EXPECT_EQ(calls[0].replyCapacity, 20);
    EXPECT_EQ(calls[0].terminator, '.');
}

// A complete reply with a correct echo is final even if its contents are unusable, hence one
// exchange and no resynchronisation. An incomplete reply or a wrong echo is tried three times. The
// output byte is left alone in every case.
TEST_F(ChipTest, ByteReadFailures)
{
    const std::string echo = IspByteReadRecord(kIspByteReadMisc, 0);
    struct Case {
        const char* what;
        ScriptedReply reply;
        int expected;
        int exchanges;
        int syncs;
    };
    const Case cases[] = {
        {"18 characters only", ScriptedReply::text(echo + "97."), IspByteCommError, 3, 3},
        {"refused", ScriptedReply::text(echo + "X7.\r\n"), IspByteRefused, 1, 0},
        {"no closing dot", ScriptedReply::text(echo + "97X\r\n"), IspByteRefused, 1, 0},
        {"no hex digits", ScriptedReply::text(echo + "9?.\r\n"), IspByteRefused, 1, 0},
        {"wrong echo", ScriptedReply::text(Garble(echo, 3) + "97.\r\n"), IspByteRefused, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.clear();
        syncTries = 0;
        faults = {c.reply, c.reply, c.reply};
        unsigned char value = 0x55;
        EXPECT_EQ(ReadIspMiscByte(host, 0, value), c.expected);
        EXPECT_EQ(static_cast<int>(recordCalls().size()), c.exchanges);
        EXPECT_EQ(syncTries, c.syncs);
        EXPECT_EQ(value, 0x55);
    }
}

// The chip echoes the 43 characters of the record and adds '.', CR and LF, which gives the 46
// asked for. The checksum is 00 because 10 hex plus sixteen times FF is 1000 hex.
TEST_F(ChipTest, WriteOneRecord)
{
    EXPECT_EQ(WriteIspRecords(host, 0, 0xF, buffer.data(), buffer.size(), progress), TransferDone);
    const auto calls = recordCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dataText(), ":10000000" + std::string(32, 'F') + "00");
    EXPECT_EQ(calls[0].timeoutMs, 1000);
    EXPECT_EQ(calls[0].replyLen, 46);
    EXPECT_EQ(calls[0].replyCapacity, 46);
    EXPECT_EQ(progressCalls, 1);
    EXPECT_TRUE(clock.sleeps().empty());
}

// The last byte is 16 * 3 = 0x30 at address 0x0010, so the sum 01+10+30 = 41 hex gives the
// checksum BF. The record has 13 characters and its reply 16, and the 50 ms pause comes once, as
// in the read.
TEST_F(ChipTest, WriteWithAShortLastRecord)
{
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<unsigned char>(i * 3);
    EXPECT_EQ(WriteIspRecords(host, 0, 0x10, buffer.data(), buffer.size(), progress), TransferDone);
    const auto calls = recordCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].data.size(), 13u);
    EXPECT_EQ(calls[1].dataText(), ":0100100030BF");
    EXPECT_EQ(calls[1].replyLen, 16);
    EXPECT_EQ(clock.sleeps(), std::vector<int>{50});
    EXPECT_EQ(progressCalls, 2);
    EXPECT_TRUE(std::equal(memory.begin(), memory.begin() + 0x11, buffer.begin()));
}

// Addresses 0x05 to 0x25 are 33 bytes, sent as 16, 16 and 1.
TEST_F(ChipTest, WriteARangeAtAnOddAddress)
{
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<unsigned char>(~i);
    EXPECT_EQ(WriteIspRecords(host, 0x0005, 0x0025, buffer.data(), buffer.size(), progress), TransferDone);
    EXPECT_EQ(progressCalls, 3);
    EXPECT_TRUE(std::equal(memory.begin() + 5, memory.begin() + 0x26, buffer.begin() + 5));
    // The byte just below the range keeps its start value, so the write did not round the start
    // address down.
    EXPECT_EQ(memory[4], static_cast<unsigned char>(4 * 13));
}

// A wrong echo counts as a refusal even when the status is '.', because the chip may have taken in
// something other than what was sent. An echo with no status is an incomplete reply and so a
// communication error.
TEST_F(ChipTest, WriteFailureKinds)
{
    const std::string record = ":10000000" + std::string(32, 'F') + "00";
    struct Case {
        const char* what;
        ScriptedReply reply;
        int expected;
    };
    const Case cases[] = {
        {"status Z", ScriptedReply::text(record + "Z\r\n"), TransferRefused},
        {"status X", ScriptedReply::text(record + "X\r\n"), TransferRefused},
        {"wrong echo", ScriptedReply::text(Garble(record, 20) + ".\r\n"), TransferRefused},
        {"silent", ScriptedReply::silent(), TransferCommError},
        {"echo without status", ScriptedReply::text(record), TransferCommError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.clear();
        syncTries = 0;
        progressCalls = 0;
        faults = {c.reply, c.reply, c.reply};
        EXPECT_EQ(WriteIspRecords(host, 0, 0xF, buffer.data(), buffer.size(), progress), c.expected);
        EXPECT_EQ(recordCalls().size(), 3u);
        EXPECT_EQ(syncTries, 3);
        EXPECT_EQ(progressCalls, 0);
    }
}

// Records after the failed one are not attempted: one exchange for the first record and three for
// the second, although the range covers four.
TEST_F(ChipTest, WriteStopsAtTheFirstRecordThatFailsForGood)
{
    const std::string first = IspDataRecord(0, buffer.data(), 16);
    faults = {ScriptedReply::text(first + ".\r\n"), ScriptedReply::silent(), ScriptedReply::silent(),
              ScriptedReply::silent()};
    EXPECT_EQ(WriteIspRecords(host, 0, 0x3F, buffer.data(), buffer.size(), progress), TransferCommError);
    EXPECT_EQ(recordCalls().size(), 4u);
    EXPECT_EQ(progressCalls, 1);
}

TEST_F(ChipTest, WriteFullRecordsShareOneBudget)
{
    // Record 0 fails twice and then passes; record 1 fails once: the third
    // failure among the full records ends the write.
    const std::string first = IspDataRecord(0, buffer.data(), 16);
    faults = {ScriptedReply::silent(), ScriptedReply::silent(), ScriptedReply::text(first + ".\r\n"),
              ScriptedReply::silent()};
    EXPECT_EQ(WriteIspRecords(host, 0, 0x2F, buffer.data(), buffer.size(), progress), TransferCommError);
    EXPECT_EQ(recordCalls().size(), 4u);
    EXPECT_EQ(progressCalls, 1);
}

// A write checks its whole range against the buffer before the first record goes out, so it cannot
// stop half way for lack of data. The first range has its second record outside the buffer, the
// second ends just one byte past it.
TEST_F(ChipTest, WriteBeyondTheBufferSendsNothing)
{
    buffer.resize(0x4000);
    host.SetAbortRequested(true);
    EXPECT_EQ(WriteIspRecords(host, 0x3FF0, 0x400F, buffer.data(), buffer.size(), progress), TransferRefused);
    EXPECT_EQ(WriteIspRecords(host, 0x3FF1, 0x4000, buffer.data(), buffer.size(), progress), TransferRefused);
    // The refusals above return before the step that clears the abort flag, so a pending request
    // survives them.
    EXPECT_TRUE(host.AbortRequested());
    EXPECT_EQ(WriteIspRecords(host, 0x20, 0x10, buffer.data(), buffer.size(), progress), TransferRefused);
    EXPECT_EQ(WriteIspRecords(host, 0xFFF0, 0x1000F, buffer.data(), buffer.size(), progress),
              TransferRefused);
    EXPECT_EQ(WriteIspRecords(host, 0, 0xF, nullptr, 0, progress), TransferRefused);
    EXPECT_EQ(link.countOf("SendData"), 0);
    // Empty range: the buffer gives nothing, the flag is cleared, nothing sent.
    EXPECT_EQ(WriteIspRecords(host, 0x10, 0xF, buffer.data(), buffer.size(), progress), TransferRefused);
    EXPECT_FALSE(host.AbortRequested());
    EXPECT_EQ(link.countOf("SendData"), 0);
}

// The abort arrives in the second run of message processing, before the second record is sent, so
// the first one is complete and already reported.
TEST_F(ChipTest, WriteCancelledBetweenRecords)
{
    abortAtRun = 2;
    EXPECT_EQ(WriteIspRecords(host, 0, 0x2F, buffer.data(), buffer.size(), progress), TransferCancelled);
    EXPECT_EQ(recordCalls().size(), 1u);
    EXPECT_EQ(progressCalls, 1);
}

// The text is read as a decimal number: "11" becomes 0B in the record. The reply is not judged, so
// a silent chip causes neither a resend nor a synchronisation.
TEST_F(ChipTest, Oscillator)
{
    host.selection().oscillatorText = "11";
    link.dataResponder = nullptr; // no reply at all changes nothing
    SendIspOscillator(host);
    // Uses all SendData calls and not recordCalls(), so a synchronisation character would be
    // counted too.
    const auto calls = link.callsOf("SendData");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dataText(), ":010000020BF2");
    EXPECT_EQ(calls[0].timeoutMs, 400);
    EXPECT_EQ(calls[0].replyLen, 16);
    EXPECT_EQ(calls[0].replyCapacity, 16);
    EXPECT_EQ(clock.sleeps(), std::vector<int>{100});
    EXPECT_EQ(link.countOf("SetDTR"), 0);

    // Text that is empty or not a plain number sends nothing; "1e3" must not be taken for 1000,
    // nor for its leading 1.
    link.clear();
    host.selection().oscillatorText = "";
    SendIspOscillator(host);
    host.selection().oscillatorText = "1e3";
    SendIspOscillator(host);
    EXPECT_EQ(link.countOf("SendData"), 0);
}

// An erase call returns once the 15-character echo has come back; the result says that the erase
// has started, not that it has finished. Waiting for the completion character is left to the
// caller.
TEST_F(ChipTest, EraseAccepted)
{
    EXPECT_EQ(EraseIspChip(host), IspEraseStarted);
    EXPECT_EQ(EraseIspBlock(host, 0xC0), IspEraseStarted);
    EXPECT_EQ(EraseIspSector(host, 0xF0), IspEraseStarted);
    const auto calls = recordCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].dataText(), ":020000030700F4");
    EXPECT_EQ(calls[1].dataText(), ":0200000301C03A");
    EXPECT_EQ(calls[2].dataText(), ":020000030cF0FF");
    for (const LinkCall& c : calls) {
        EXPECT_EQ(c.timeoutMs, 500);
        EXPECT_EQ(c.replyLen, 15);
        EXPECT_EQ(c.replyCapacity, 15);
    }
    EXPECT_EQ(clock.sleeps(), (std::vector<int>{100, 100, 100}));
    // Nothing after the echo is read: the completion character stays queued.
    EXPECT_EQ(link.countOf("ReadBlock"), 0);
}

// An erase gets two attempts, not three, with a resynchronisation in between; if that fails there
// is no second one. An incomplete or wrong echo ends as a refusal, a library error as a
// communication error.
TEST_F(ChipTest, EraseFailures)
{
    const std::string echo = IspEraseChipRecord();
    struct Case {
        const char* what;
        ScriptedReply reply;
        bool syncOk;
        int expected;
        int exchanges;
    };
    const Case cases[] = {
        {"echo never complete", ScriptedReply::text(echo.substr(0, 9)), true, IspEraseRefused, 2},
        {"wrong echo", ScriptedReply::text(Garble(echo, 4)), true, IspEraseRefused, 2},
        {"library failure", ScriptedReply::text(echo, 104), true, IspEraseCommError, 2},
        {"resync fails", ScriptedReply::text(Garble(echo, 4)), false, IspEraseCommError, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.clear();
        clock.clearSleeps();
        syncOk = c.syncOk;
        faults = {c.reply, c.reply};
        EXPECT_EQ(EraseIspChip(host), c.expected);
        EXPECT_EQ(static_cast<int>(recordCalls().size()), c.exchanges);
        // Every send is followed by its 100 ms pause.
        int pauses = 0;
        for (int s : clock.sleeps())
            pauses += s == 100;
        // A lower bound, because the resynchronisation may add pauses of the same length.
        EXPECT_GE(pauses, c.exchanges);
    }
}

TEST_F(ChipTest, ErasePausesAfterAFailedSendToo)
{
    // The pause follows the send itself, before the resynchronisation
    // touches the line, whatever the send brought.
    const std::string echo = IspEraseChipRecord();
    const ScriptedReply failures[] = {ScriptedReply::text(echo, 104), ScriptedReply::text(Garble(echo, 4))};
    for (const ScriptedReply& failure : failures) {
        link.clear();
        faults = {failure};
        EXPECT_EQ(EraseIspChip(host), IspEraseStarted);
        // The trace's SendData entries are the link's SendData calls in order;
        // the one-character ones are the resynchronisation's.
        const auto dataCalls = link.callsOf("SendData");
        std::vector<std::size_t> sends;
        std::size_t k = 0;
        // The counter k advances only on SendData entries, because && skips its right-hand side
        // for the others; that keeps it in step with dataCalls. Stopping one entry before the end
        // means that trace[i + 1] below exists.
        for (std::size_t i = 0; i + 1 < link.trace.size(); ++i)
            if (link.trace[i] == "SendData" && dataCalls[k++].data.size() > 1)
                sends.push_back(i);
        // Confirms that both the failed send and its resend were found, since the loop below would
        // pass without checking anything if the list were empty.
        ASSERT_EQ(recordCalls().size(), 2u);
        ASSERT_EQ(sends.size(), 2u);
        for (std::size_t i : sends)
            EXPECT_EQ(link.trace[i + 1], "Sleep 100") << "after trace entry " << i;
    }
}

// If the reply area were not emptied before the resend, the old echo would make the erase look
// started.
TEST_F(ChipTest, EraseEchoFromAnEarlierAttemptDoesNotCount)
{
    // The whole echo arrives with a failed write; the resend times out with
    // nothing delivered. Only the resend's own bytes may be judged.
    faults = {ScriptedReply::text(IspEraseChipRecord(), 104), ScriptedReply::silent(1033)};
    EXPECT_EQ(EraseIspChip(host), IspEraseRefused);
}

// This board's ID is read with three byte read records, index 0 to 2, and joined as hex pairs with
// spaces. The responder echoes each record and adds the next answer in the queue.
TEST_F(ChipTest, DeviceIdOfTheKx40Board)
{
    select(13, kFamilyBoard);
    std::deque<std::string> answers = {"97.\r\n", "DD.\r\n", "00.\r\n"};
    link.dataResponder = [&](const LinkCall& call) {
        const std::string sent = call.dataText();
        std::string answer = answers.front();
        answers.pop_front();
        return ScriptedReply::text(sent + answer);
    };
    std::string text;
    EXPECT_TRUE(DetectDeviceId(host, text));
    EXPECT_EQ(text, "97 DD 00");
    const auto calls = link.callsOf("SendData");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].dataText(), IspByteReadRecord(kIspByteReadMisc, 2));
    EXPECT_EQ(link.countOf("SendOrder"), 0);
    EXPECT_EQ(link.countOf("SetDTR"), 0); // no synchronisation first
}

// The second byte is refused, which a byte read does not retry, so there are two exchanges and no
// third index. The output text is set only when all bytes have been read.
TEST_F(ChipTest, DeviceIdStopsAtTheFirstFailedByte)
{
    select(13, kFamilyBoard);
    const std::string second = IspByteReadRecord(kIspByteReadMisc, 1);
    faults = {ScriptedReply::text(IspByteReadRecord(kIspByteReadMisc, 0) + "97.\r\n"),
              ScriptedReply::text(second + "X0.\r\n")};
    std::string text = "unchanged";
    EXPECT_FALSE(DetectDeviceId(host, text));
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(recordCalls().size(), 2u);
}

// This selection takes the other route: the ID comes as the data bytes of a single board frame
// sent with SendOrder, not from ISP records.
TEST_F(ChipTest, DeviceIdOfABoard)
{
    select(0, kFamilyBoard);
    link.queueOrder(ScriptedReply::bytesOf(BuildBoardFrame(kBoardStatusDone, {0x01, 0x02, 0x03, 0x04})));
    std::string text;
    EXPECT_TRUE(DetectDeviceId(host, text));
    EXPECT_EQ(text, "01 02 03 04");

    // The queue is empty now, so the three failed tries add to the one successful order above and
    // make 4.
    EXPECT_FALSE(DetectDeviceId(host, text)); // no board: three tries
    EXPECT_EQ(link.countOf("SendOrder"), 4);
}
