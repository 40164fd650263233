// The boot-loader simulator, spoken to through the real Kestrin exports with
// hand-built records.
#include "chipsimulator.h"
#include "kestrinsession.h"

#include <gtest/gtest.h>

#include <numeric>

namespace sim {
namespace {

constexpr int kReplyCapacity = 128;
constexpr int kShortTimeoutMs = 200;
// The routines' own time-out, which a busy machine does not run out.
constexpr int kAnswerTimeoutMs = 1000;

struct Reply {
    int code = -1;
    std::string text; // what arrived, up to the length asked for
};

// One SendData exchange as the record routines make it: write, then read a
// fixed number of characters.
Reply talk(const std::string& out, int replyLen, int timeoutMs = 1000)
{
    std::vector<unsigned char> buf(kReplyCapacity, 0);
    Reply r;
    r.code = SendData(reinterpret_cast<const unsigned char*>(out.data()), buf.data(),
                      static_cast<int>(out.size()), timeoutMs, replyLen, '\r', true, kReplyCapacity);
    r.text.assign(buf.begin(), buf.begin() + replyLen);
    r.text.erase(r.text.find_last_not_of('\0') + 1);
    return r;
}

std::string displayRecord(std::uint16_t start, std::uint16_t end, std::uint8_t sub)
{
    return chip::record(0x04, 0,
                        {static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start & 0xFF),
                         static_cast<std::uint8_t>(end >> 8), static_cast<std::uint8_t>(end & 0xFF), sub});
}

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed)
{
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), seed);
    return v;
}

class ChipTest : public ::testing::Test {
protected:
    void SetUp() override { chip.setSynced(true); }

    ChipSimulator chip{13};
    KestrinSession port{chip.devicePath()};
};

// Timing: the unsynchronised chip's silence runs out a 200 ms time-out.
TEST(ChipAutobaud, AnswersNothingBeforeItsSyncCharacter)
{
    ChipSimulator chip(13);
    KestrinSession port(chip.devicePath());
    const std::string osc = chip::record(0x02, 0, {11});
    EXPECT_EQ(talk(osc, 16, kShortTimeoutMs).text, "");
    EXPECT_EQ(talk("U", 1, kShortTimeoutMs).text, "U");
    EXPECT_TRUE(chip.synced());
    EXPECT_EQ(talk(osc, 16).text, osc + ".\r\n");
    EXPECT_EQ(talk("U", 1).text, "U");
    EXPECT_EQ(chip.syncCount(), 2);
}

// Timing: the 'U' that an XA chip ignores runs out a 200 ms time-out.
TEST(ChipAutobaud, XaChipSyncsOnLowerCaseF)
{
    ChipSimulator xa(20);
    KestrinSession port(xa.devicePath());
    EXPECT_EQ(talk("U", 1, kShortTimeoutMs).text, "");
    EXPECT_EQ(talk("f", 1).text, "f");
    EXPECT_TRUE(xa.synced());
}

// Timing: a chip deaf at 57600 baud runs out the 200 ms time-out.
TEST(ChipAutobaud, AnswersOnlyAtTheConfiguredRate)
{
    ChipSimulator chip(13);
    chip.setAnswerBaud(9600);
    KestrinSession port(chip.devicePath(), 57600);
    EXPECT_EQ(talk("U", 1, kShortTimeoutMs).code, KESTRIN_READ_TIMEOUT);
    EXPECT_FALSE(chip.synced());
    KestrinSession::reopen(9600);
    EXPECT_EQ(talk("U", 1).text, "U");
    const std::string osc = chip::record(0x02, 0, {12});
    talk(osc, 16);
    ASSERT_EQ(chip.requestCount(), 1u);
    EXPECT_EQ(chip.requests()[0].text(), osc);
    EXPECT_EQ(chip.requests()[0].baud, 9600);
}

TEST_F(ChipTest, BuildsRecordsWithTheirChecksums)
{
    EXPECT_EQ(chip::record(0x03, 0, {0x07, 0x00}), ":020000030700F4");
    EXPECT_EQ(chip::record(0x03, 0, {0x01, 0x20}), ":020000030120DA");
    EXPECT_EQ(chip::record(0x02, 0, {11}), ":010000020BF2");
    EXPECT_EQ(chip::record(0x05, 0, {0x00, 0x01}), ":020000050001F8");
    EXPECT_EQ(displayRecord(0x0000, 0x000F, 0), ":050000040000000F00E8");
}

TEST_F(ChipTest, DataRecordIsEchoedProgrammedAndAccepted)
{
    const std::string rec = chip::record(0x00, 0x0100, pattern(16, 0xA0));
    ASSERT_EQ(rec.size(), 43u);
    const Reply r = talk(rec, 46);
    EXPECT_EQ(r.code, KESTRIN_OK);
    EXPECT_EQ(r.text, rec + ".\r\n");
    EXPECT_EQ(chip.bytesAt(0x0100, 16), pattern(16, 0xA0));

    const std::string last = chip::record(0x00, 0x0110, {0x42});
    EXPECT_EQ(talk(last, 16).text, last + ".\r\n");
    EXPECT_EQ(chip.bytesAt(0x0110, 1), std::vector<std::uint8_t>{0x42});

    chip.setFlashProgramming(true);
    talk(chip::record(0x00, 0x0110, {0x18}), 16);
    EXPECT_EQ(chip.bytesAt(0x0110, 1), std::vector<std::uint8_t>{0x00});
}

TEST_F(ChipTest, DisplayAnswersTheImageAsHexAfterTheEcho)
{
    chip.setBytes(0x1230, pattern(16, 0xF0));
    const std::string rec = displayRecord(0x1230, 0x123F, 0);
    const Reply r = talk(rec + ".", 62);
    ASSERT_EQ(r.code, KESTRIN_OK);
    EXPECT_EQ(r.text.substr(0, 21), rec);
    EXPECT_EQ(r.text.substr(21, 7), "\r\n1230=");
    EXPECT_EQ(r.text.substr(28, 32), "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF");
    EXPECT_EQ(r.text.substr(60), "\r\n");

    // The short last record of a range: 2R + 30 characters.
    const Reply one = talk(displayRecord(0x123F, 0x123F, 0) + ".", 32);
    EXPECT_EQ(one.code, KESTRIN_OK);
    EXPECT_EQ(one.text.substr(21), "\r\n123F=FF\r\n");
}

// Timing: a blank answer falls short of the 25 characters read and runs out
// the 200 ms time-out.
TEST_F(ChipTest, BlankCheckAnswersDotOrTheFirstUsedAddress)
{
    const std::string rec = displayRecord(0x0000, 0xFFFF, 1);
    const Reply blank = talk(rec + ".", 25, kShortTimeoutMs);
    EXPECT_EQ(blank.code, KESTRIN_READ_TIMEOUT);
    EXPECT_EQ(blank.text, rec + ".");

    chip.setBytes(0x1A00, {0x00});
    chip.setBytes(0x3000, {0x00});
    const Reply used = talk(rec + ".", 25);
    EXPECT_EQ(used.code, KESTRIN_OK);
    EXPECT_EQ(used.text, rec + "1A00");
    EXPECT_EQ(talk(displayRecord(0x2000, 0x3FFF, 1) + ".", 25).text.substr(21), "3000");

    chip.setFillBlankAnswer(true);
    const Reply filled = talk(displayRecord(0x4000, 0x4FFF, 1) + ".", 25);
    EXPECT_EQ(filled.code, KESTRIN_OK);
    EXPECT_EQ(filled.text.substr(21, 1), ".");
}

// Timing: the '.' comes after the simulator's 50 ms erase, within a 2000 ms
// read.
TEST_F(ChipTest, EraseEchoesThenSendsItsCompletionDot)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        std::size_t first, size;
    };
    const Case cases[] = {
        {"whole chip", {0x07, 0x00}, 0x0000, 0x10000},
        {"BLOCK 1", {0x01, 0x20}, 0x2000, 0x2000},
        {"BLOCK 4", {0x01, 0xC0}, 0xC000, 0x4000},
        {"4 KB block 15", {0x0C, 0xF0}, 0xF000, 0x1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip.fill(0x00);
        const std::string rec = chip::record(0x03, 0, c.data);
        const Reply r = talk(rec, 15);
        EXPECT_EQ(r.code, KESTRIN_OK);
        EXPECT_EQ(r.text, rec);
        unsigned char done = 0;
        EXPECT_EQ(ReadBlock(&done, 1, 2000), KESTRIN_OK);
        EXPECT_EQ(done, '.');
        const auto img = chip.image();
        for (std::size_t a = 0; a < img.size(); ++a) {
            const bool erased = a >= c.first && a < c.first + c.size;
            if (img[a] != (erased ? 0xFF : 0x00)) {
                ADD_FAILURE() << "byte " << a;
                break;
            }
        }
    }
}

// Timing: the '.' comes after the simulator's 50 ms erase, within a 2000 ms
// read.
TEST_F(ChipTest, FourKilobyteEraseTakesTheLowerCaseSubCode)
{
    chip.fill(0x00);
    const std::string rec = ":020000030cF0FF";
    EXPECT_EQ(talk(rec, 15).text, rec);
    unsigned char done = 0;
    EXPECT_EQ(ReadBlock(&done, 1, 2000), KESTRIN_OK);
    EXPECT_EQ(done, '.');
    EXPECT_EQ(chip.bytesAt(0xF000, 0x1000), std::vector<std::uint8_t>(0x1000, 0xFF));
    EXPECT_EQ(chip.bytesAt(0xEFFF, 1), std::vector<std::uint8_t>{0x00});
}

// Timing: a sync try of 50 ms inside the 300 ms erase gets no echo; the '.'
// then comes within a 2000 ms read.
TEST_F(ChipTest, ErasingChipIsDeafUntilItsDot)
{
    chip.setEraseDelay(300);
    talk(chip::record(0x03, 0, {0x07, 0x00}), 15);
    EXPECT_EQ(talk("U", 1, 50).text, "");
    unsigned char done = 0;
    EXPECT_EQ(ReadBlock(&done, 1, 2000), KESTRIN_OK);
    EXPECT_EQ(done, '.');
    EXPECT_EQ(talk("U", 1).text, "U");
}

TEST_F(ChipTest, OscillatorAndByteReadRecords)
{
    const std::string osc = ":010000020BF2";
    EXPECT_EQ(talk(osc, 16).text, osc + ".\r\n");
    EXPECT_EQ(chip.oscillatorMHz(), 11);

    chip.setMiscBytes({0x97, 0xDD, 0x00});
    const std::string misc = ":020000050001F8";
    const Reply r = talk(misc, 20);
    EXPECT_EQ(r.code, KESTRIN_OK);
    EXPECT_EQ(r.text, misc + "DD.\r\n");
}

TEST_F(ChipTest, RefusalsKeepTheAnswerLength)
{
    std::string bad = chip::record(0x00, 0x0200, pattern(16, 1));
    bad[bad.size() - 1] = bad.back() == '0' ? '1' : '0';
    const Reply x = talk(bad, 46);
    EXPECT_EQ(x.code, KESTRIN_OK);
    EXPECT_EQ(x.text.substr(43), "X\r\n");
    EXPECT_EQ(chip.bytesAt(0x0200, 16), std::vector<std::uint8_t>(16, 0xFF));

    chip.scheduleFault({FaultKind::Refuse});
    const Reply display = talk(displayRecord(0, 15, 0) + ".", 62);
    EXPECT_EQ(display.code, KESTRIN_OK);
    EXPECT_EQ(display.text[21], 'R');

    chip.scheduleFault({FaultKind::Refuse, 'X'});
    const Reply misc = talk(chip::record(0x05, 0, {0x00, 0x00}), 20);
    EXPECT_EQ(misc.code, KESTRIN_OK);
    EXPECT_EQ(misc.text[15], 'X');

    chip.scheduleFault({FaultKind::Refuse});
    const std::string data = chip::record(0x00, 0x0300, pattern(16, 1));
    EXPECT_EQ(talk(data, 46).text, data + "R\r\n");
    EXPECT_EQ(chip.bytesAt(0x0300, 16), std::vector<std::uint8_t>(16, 0xFF));
}

TEST(ChipMemory, SizeFollowsTheTypeCode)
{
    struct Case {
        int type;
        std::size_t size;
    };
    for (const Case& c :
         {Case{4, 0x4000}, Case{5, 0x4000}, Case{10, 0x4000}, Case{17, 0x4000}, Case{6, 0x8000},
          Case{7, 0x8000}, Case{11, 0x8000}, Case{18, 0x8000}, Case{16, 0x2000}, Case{9, 0x10000},
          Case{13, 0x10000}, Case{14, 0x10000}, Case{20, 0x10000}}) {
        EXPECT_EQ(chip::memorySizeForType(c.type), c.size) << "type " << c.type;
    }
}

TEST(ChipMemory, RefusesAddressesBeyondItsMemory)
{
    ChipSimulator small(16);
    small.setSynced(true);
    KestrinSession port(small.devicePath());
    EXPECT_EQ(talk(displayRecord(0x1FF0, 0x1FFF, 0) + ".", 62).text[21], '\r');
    EXPECT_EQ(talk(displayRecord(0x2000, 0x200F, 0) + ".", 62).text[21], 'R');
    const std::string data = chip::record(0x00, 0x2000, pattern(16, 0));
    EXPECT_EQ(talk(data, 46).text.substr(43), "R\r\n");
}

// Timing: a chip that answers gets the routines' own 1000 ms time-out. An
// answer three quarters of it late still has 250 ms to spare, which the
// chip's thread and this one, both ahead of ordinary work, never lose; a
// read that waited half the time-out or less would end 250 ms before it.
// Silence, a dropped echo character and a short answer run out a 200 ms
// time-out.
TEST_F(ChipTest, EachFaultSpoilsOneExchange)
{
    const std::string osc = chip::record(0x02, 0, {11});
    const std::string good = osc + ".\r\n";
    std::string badEcho = good;
    badEcho[1] = '#';
    std::string dropped = good;
    dropped.erase(3, 1);

    struct Case {
        const char* name;
        Fault fault;
        int expectedCode;
        std::string expected;
    };
    const Case cases[] = {
        {"silence", {FaultKind::Silence}, KESTRIN_READ_TIMEOUT, ""},
        {"noise before the echo", {FaultKind::Noise, 2}, KESTRIN_OK, ("##" + good).substr(0, 16)},
        {"wrong echo character", {FaultKind::BadEcho}, KESTRIN_OK, badEcho},
        {"dropped echo character", {FaultKind::DropEcho, 3}, KESTRIN_READ_TIMEOUT, dropped},
        {"short answer", {FaultKind::ShortReply, 2}, KESTRIN_READ_TIMEOUT, osc + "."},
        {"bad checksum", {FaultKind::BadChecksum}, KESTRIN_OK, osc + "X\r\n"},
        {"late answer within the time-out", {FaultKind::Delay, kAnswerTimeoutMs * 3 / 4}, KESTRIN_OK, good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip.scheduleFault(c.fault);
        const Reply r = talk(osc, 16, c.expectedCode == KESTRIN_OK ? kAnswerTimeoutMs : kShortTimeoutMs);
        EXPECT_EQ(r.code, c.expectedCode);
        EXPECT_EQ(r.text, c.expected);
        EXPECT_EQ(talk(osc, 16).text, good);
    }
}

// Timing: the answer, three characters short, runs out the 200 ms time-out.
TEST_F(ChipTest, ShortBlankCheckAnswer)
{
    chip.setBytes(0x3000, {0x00});
    chip.scheduleFault({FaultKind::ShortReply, 3});
    const std::string rec = displayRecord(0x0000, 0x7FFF, 1);
    const Reply r = talk(rec + ".", 25, kShortTimeoutMs);
    EXPECT_EQ(r.code, KESTRIN_READ_TIMEOUT);
    EXPECT_EQ(r.text, rec + "3");
}

TEST_F(ChipTest, PacedEchoAndAnswerArriveWhole)
{
    chip.setPacing(true);
    const std::string rec = chip::record(0x00, 0x0400, pattern(16, 0x10));
    EXPECT_EQ(talk(rec, 46).text, rec + ".\r\n");
}

// Paced, the loader hears a character once it has crossed the line and its
// echo takes a character time back: the first echo comes no sooner than two
// characters after the write, the answer's last character no sooner than
// the record's 15, the last echo and the 3 of ".\r\n". Bounds from below only.
TEST_F(ChipTest, PacedEchoAndAnswerFollowTheRecordAcrossTheLine)
{
    chip.setPacing(true);
    ASSERT_EQ(KestrinSession::reopen(2400), KESTRIN_OK);
    const std::string rec = chip::record(0x00, 0x0400, pattern(2, 0x10));
    ASSERT_EQ(rec.size(), 15u);
    const auto charTime = PtySimulator::lineTime(2400, 1);

    unsigned char first = 0;
    std::vector<unsigned char> rest(17, 0);
    const auto start = SimClock::now();
    ASSERT_EQ(
        SendData(reinterpret_cast<const unsigned char*>(rec.data()), &first, 15, 1000, 1, '\r', true, 1),
        KESTRIN_OK);
    const auto firstAt = SimClock::now();
    ASSERT_EQ(ReadBlock(rest.data(), static_cast<int>(rest.size()), 1000), KESTRIN_OK);
    const auto endAt = SimClock::now();

    EXPECT_EQ(std::string(1, static_cast<char>(first)) + std::string(rest.begin(), rest.end()),
              rec + ".\r\n");
    EXPECT_GE(firstAt - start, 2 * charTime);
    EXPECT_GE(endAt - start, 19 * charTime);
}

} // namespace
} // namespace sim
