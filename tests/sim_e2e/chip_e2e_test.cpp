// The boot-loader record routines and the synchronisation end to end against
// the simulated chip boot loader.
#include "chipsimulator.h"
#include "e2efixture.h"
#include "kestrinsession.h"

#include "protocol/deviceid.h"
#include "protocol/ispread.h"
#include "protocol/ispwrite.h"
#include "protocol/targetlink.h"

namespace sim {
namespace {

using namespace protocol;

// The chip's completion character after an accepted erase, read as the
// erase workers read it: before any other exchange, which would discard it.
int awaitEraseEnd(unsigned char& status)
{
    return ReadBlock(&status, 1, 2000);
}

class ChipE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        chip.setEraseDelay(10);
        chip.setFillBlankAnswer(true);
        ASSERT_EQ(SyncWithDevice(h.host), 'U');
    }

    ChipSimulator chip{13};
    KestrinSession port{chip.devicePath()};
    E2eHost h{13, kFamilyPhilips};
};

// Timing: a chip deaf at 57600 baud runs out six sync tries of 30 ms (20 ms
// raised by the adapter floor) before the fall-back to 9600.
TEST(ChipSyncE2e, FindsTheBootLoaderAndFallsBackTo9600)
{
    ChipSimulator chip(13);
    KestrinSession port(chip.devicePath());
    E2eHost h(13, kFamilyPhilips);
    EXPECT_EQ(SyncWithDevice(h.host), 'U');
    EXPECT_TRUE(chip.synced());
    EXPECT_EQ(h.host.RateText(), "57600");

    ChipSimulator slow(13);
    slow.setAnswerBaud(9600);
    KestrinSession slowPort(slow.devicePath());
    E2eHost hs(13, kFamilyPhilips);
    EXPECT_EQ(SyncWithDevice(hs.host), 'U');
    EXPECT_EQ(hs.host.RateText(), "9600");
    EXPECT_EQ(slow.lineBaud(), 9600);
    EXPECT_TRUE(slow.synced());
}

TEST(ChipSyncE2e, XaChipAnswersItsOwnCharacter)
{
    ChipSimulator xa(20);
    KestrinSession port(xa.devicePath());
    E2eHost h(20, kFamilyPhilips);
    EXPECT_EQ(SyncWithDevice(h.host), 'U');
    EXPECT_TRUE(xa.synced());
}

// Timing: the silent chip runs out all nine sync tries' 30 ms waits.
TEST(ChipSyncE2e, SilentChipIsNotFound)
{
    ChipSimulator chip(13);
    chip.setSilent(true);
    KestrinSession port(chip.devicePath());
    E2eHost h(13, kFamilyPhilips);
    EXPECT_NE(SyncWithDevice(h.host), 'U');
    EXPECT_EQ(h.host.RateText(), "9600");
}

TEST_F(ChipE2e, ReadsARangeWithAShortLastRecord)
{
    chip.setBytes(0x1000, pattern(0x21, 0x40));
    std::vector<std::uint8_t> dst(0x21, kUntouched);
    EXPECT_EQ(ReadIspRange(h.host, 0x1000, 0x1020, dst.data(), dst.size(), h.progress), TransferDone);
    EXPECT_EQ(dst, pattern(0x21, 0x40));
    EXPECT_EQ(h.progressCount, 3);
}

TEST_F(ChipE2e, WritesRecordsFromTheBuffer)
{
    h.buffer.assign(0x10000, 0xFF);
    const auto data = pattern(0x23, 0x90);
    std::copy(data.begin(), data.end(), h.buffer.begin() + 0x0200);
    EXPECT_EQ(WriteIspRecords(h.host, 0x0200, 0x0222, h.buffer.data(), h.buffer.size(), h.progress),
              TransferDone);
    EXPECT_EQ(h.progressCount, 3);
    EXPECT_EQ(chip.bytesAt(0x0200, 0x23), data);
    EXPECT_EQ(chip.requests().back().text().size(), 2u * 3u + 11u);
}

TEST_F(ChipE2e, BlankCheckReportsDataOrBlank)
{
    std::uint16_t firstUsed = 0;
    EXPECT_EQ(BlankCheckIspRange(h.host, 0x0000, 0xFFFF, firstUsed), IspRangeBlank);
    chip.setBytes(0x1A00, {0x12});
    EXPECT_EQ(BlankCheckIspRange(h.host, 0x0000, 0xFFFF, firstUsed), IspRangeHasData);
    EXPECT_EQ(firstUsed, 0x1A00);
}

// A real blank answer is the lone '.' where the host reads four characters:
// the exchange ends with its time-out (8000 ms of line time, which no clock
// can shorten) and the '.' it did bring still means blank.
TEST_F(ChipE2e, LoneDotAnswerEndsInTimeOutAndMeansBlank)
{
    chip.setFillBlankAnswer(false);
    const int syncs = chip.syncCount();
    chip.clearRequests();
    std::uint16_t firstUsed = 0x5555;
    EXPECT_EQ(BlankCheckIspRange(h.host, 0x0000, 0x1FFF, firstUsed), IspRangeBlank);
    EXPECT_EQ(firstUsed, 0x5555);
    // One exchange: the time-out was neither a failure nor a reason to resend.
    EXPECT_EQ(chip.requestCount(), 1u);
    EXPECT_EQ(chip.syncCount(), syncs);
}

// The blank check forgives one wrong echo with a free resend and one more
// wrong character after it; beyond that it gives up without resynchronising.
TEST_F(ChipE2e, BlankCheckEchoTolerance)
{
    chip.setBytes(0x0800, {0x00});
    std::uint16_t firstUsed = 0;
    chip.scheduleFault({FaultKind::BadEcho, 4}, 2);
    EXPECT_EQ(BlankCheckIspRange(h.host, 0, 0xFFF, firstUsed), IspRangeHasData);
    EXPECT_EQ(firstUsed, 0x0800);
    EXPECT_EQ(chip.requestCount(), 2u);

    chip.clearRequests();
    const int syncs = chip.syncCount();
    chip.scheduleFault({FaultKind::BadEcho, 4});
    chip.scheduleFault({FaultKind::Noise, 2}, 1, 1);
    firstUsed = 0xBEEF;
    EXPECT_EQ(BlankCheckIspRange(h.host, 0, 0xFFF, firstUsed), IspBlankCommError);
    EXPECT_EQ(firstUsed, 0xBEEF);
    EXPECT_EQ(chip.requestCount(), 2u);
    EXPECT_EQ(chip.syncCount(), syncs);
}

TEST_F(ChipE2e, OscillatorAndMiscBytes)
{
    SendIspOscillator(h.host);
    EXPECT_EQ(chip.oscillatorMHz(), 11);

    chip.setMiscBytes({0x97, 0xDD, 0x00});
    unsigned char value = 0;
    EXPECT_EQ(ReadIspMiscByte(h.host, 1, value), IspByteRead);
    EXPECT_EQ(value, 0xDD);
}

// Timing: the completion character comes after the simulator's 10 ms erase,
// within a 2000 ms read.
TEST_F(ChipE2e, ErasesStartAndTheChipSignalsTheirEnd)
{
    struct Case {
        const char* name;
        int (*erase)(ITargetHost&, unsigned char);
        unsigned char arg;
        std::size_t first, size;
    };
    const Case cases[] = {
        {"whole chip", [](ITargetHost& host, unsigned char) { return EraseIspChip(host); }, 0, 0, 0x10000},
        {"BLOCK 1", &EraseIspBlock, 0x20, 0x2000, 0x2000},
        {"4 KB block 15", &EraseIspSector, 0xF0, 0xF000, 0x1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip.fill(0x00);
        EXPECT_EQ(c.erase(h.host, c.arg), IspEraseStarted);
        unsigned char status = 0;
        EXPECT_EQ(awaitEraseEnd(status), 0);
        EXPECT_EQ(status, '.');
        EXPECT_EQ(chip.bytesAt(c.first, c.size), std::vector<std::uint8_t>(c.size, 0xFF));
        if (c.first > 0) {
            EXPECT_EQ(chip.bytesAt(c.first - 1, 1), std::vector<std::uint8_t>{0x00});
        }
    }
}

// Timing: the unsynchronised chip's silence runs out the first byte read's
// 600 ms time-out.
TEST(ChipIdE2e, Kx40BoardAnswersThreeBootLoaderBytes)
{
    ChipSimulator chip(13);
    chip.setMiscBytes({0x97, 0xDD, 0x00});
    KestrinSession port(chip.devicePath());
    E2eHost h(13, kFamilyBoard);
    // No synchronisation first: the first record fails and the routine's
    // resynchronisation brings the boot loader in.
    std::string text;
    EXPECT_TRUE(DetectDeviceId(h.host, text));
    EXPECT_EQ(text, "97 DD 00");

    // A refused second byte ends the detection; the third is not asked for.
    chip.clearRequests();
    chip.scheduleFault({FaultKind::Refuse}, 1, 1);
    EXPECT_FALSE(DetectDeviceId(h.host, text));
    EXPECT_EQ(chip.requestCount(), 2u);
}

// Faults on every attempt of the second record: the read ends with the
// failure's result, reports no success and leaves the rest of dst alone.
TEST_F(ChipE2e, PersistentFaultsEndTheReadWithTheirResult)
{
    struct Case {
        const char* name;
        Fault fault;
        int expected;
    };
    const Case cases[] = {
        {"refusal", {FaultKind::Refuse}, TransferRefused},
        {"wrong echo", {FaultKind::BadEcho, 5}, TransferRefused},
        {"noise before the echo", {FaultKind::Noise, 1}, TransferRefused},
    };
    chip.setBytes(0, pattern(48, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.progressCount = 0;
        chip.scheduleFault(c.fault, 3, 1);
        std::vector<std::uint8_t> dst(48, kUntouched);
        EXPECT_EQ(ReadIspRange(h.host, 0, 47, dst.data(), dst.size(), h.progress), c.expected);
        EXPECT_EQ(h.progressCount, 1);
        EXPECT_EQ(std::vector<std::uint8_t>(dst.begin(), dst.begin() + 16), pattern(16, 1));
        EXPECT_EQ(std::vector<std::uint8_t>(dst.begin() + 16, dst.end()),
                  std::vector<std::uint8_t>(32, kUntouched));
    }
}

// Timing: each of the three tries runs out the record's 1000 ms time-out.
TEST_F(ChipE2e, SilentRecordsAreACommunicationError)
{
    chip.scheduleFault({FaultKind::Silence}, 3);
    std::vector<std::uint8_t> dst(16, kUntouched);
    EXPECT_EQ(ReadIspRange(h.host, 0, 15, dst.data(), dst.size(), h.progress), TransferCommError);
    EXPECT_EQ(dst, std::vector<std::uint8_t>(16, kUntouched));
}

TEST_F(ChipE2e, ResynchronisesAndResendsAfterAFailure)
{
    chip.setBytes(0x0100, pattern(16, 7));
    chip.scheduleFault({FaultKind::BadEcho}, 2);
    const int syncsBefore = chip.syncCount();
    std::vector<std::uint8_t> dst(16);
    EXPECT_EQ(ReadIspRange(h.host, 0x0100, 0x010F, dst.data(), dst.size(), h.progress), TransferDone);
    EXPECT_EQ(dst, pattern(16, 7));
    EXPECT_EQ(chip.requestCount(), 3u);
    EXPECT_GE(chip.syncCount(), syncsBefore + 2);
}

TEST_F(ChipE2e, RefusedRecordStopsTheWrite)
{
    h.buffer = pattern(48, 0x30);
    chip.scheduleFault({FaultKind::Refuse}, 3, 1);
    EXPECT_EQ(WriteIspRecords(h.host, 0, 47, h.buffer.data(), h.buffer.size(), h.progress), TransferRefused);
    EXPECT_EQ(h.progressCount, 1);
    EXPECT_EQ(chip.bytesAt(0, 16), pattern(16, 0x30));
    EXPECT_EQ(chip.bytesAt(16, 32), std::vector<std::uint8_t>(32, 0xFF));
}

TEST_F(ChipE2e, FailedBlankCheckByteReadAndEraseReportNoSuccess)
{
    chip.setBytes(0x0040, {0x00});
    std::uint16_t firstUsed = 0xBEEF;
    chip.scheduleFault({FaultKind::Refuse}, 3);
    EXPECT_EQ(BlankCheckIspRange(h.host, 0, 0xFF, firstUsed), IspBlankRefused);
    EXPECT_EQ(firstUsed, 0xBEEF);

    unsigned char value = 0x5C;
    chip.scheduleFault({FaultKind::Refuse});
    EXPECT_EQ(ReadIspMiscByte(h.host, 0, value), IspByteRefused);
    EXPECT_EQ(value, 0x5C);

    chip.fill(0x00);
    chip.scheduleFault({FaultKind::Refuse});
    // A refused erase echoes its record, so it starts; the chip's status
    // character then tells the waiting worker that it was refused.
    EXPECT_EQ(EraseIspChip(h.host), IspEraseStarted);
    unsigned char status = 0;
    EXPECT_EQ(awaitEraseEnd(status), 0);
    EXPECT_EQ(status, 'R');
    EXPECT_EQ(chip.bytesAt(0, 1), std::vector<std::uint8_t>{0x00});

    chip.scheduleFault({FaultKind::BadEcho, 9}, 2);
    EXPECT_EQ(EraseIspBlock(h.host, 0x00), IspEraseRefused);
}

TEST_F(ChipE2e, ExitButtonCancelsBeforeTheNextRecord)
{
    h.abortAfter = 2;
    std::vector<std::uint8_t> dst(64, kUntouched);
    EXPECT_EQ(ReadIspRange(h.host, 0, 63, dst.data(), dst.size(), h.progress), TransferCancelled);
    EXPECT_EQ(chip.requestCount(), 1u);
    EXPECT_EQ(h.progressCount, 1);
}

// Timing: the record the chip no longer hears runs out its 1000 ms time-out,
// then six sync tries of 30 ms at 57600 baud before 9600.
TEST_F(ChipE2e, FallbackRateCarriesTheRestOfTheCall)
{
    // The chip stops answering at 57600 after the first record: the routine's
    // resynchronisation falls back to 9600 and finishes there.
    chip.setBytes(0, pattern(32, 3));
    h.host.onProcessMessages = [&] {
        if (chip.requestCount() == 1)
            chip.setAnswerBaud(9600);
    };
    std::vector<std::uint8_t> dst(32);
    EXPECT_EQ(ReadIspRange(h.host, 0, 31, dst.data(), dst.size(), h.progress), TransferDone);
    EXPECT_EQ(dst, pattern(32, 3));
    EXPECT_EQ(h.host.RateText(), "9600");
    EXPECT_EQ(chip.requests().back().baud, 9600);
}

} // namespace
} // namespace sim
