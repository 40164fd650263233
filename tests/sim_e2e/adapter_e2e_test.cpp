// The board and the boot loader reached through the USB-serial adapters that
// users have (the device's answers handed on in packets, the device taking a
// varying time to answer), end to end through the real library.
#include "boardsimulator.h"
#include "chipsimulator.h"
#include "e2efixture.h"
#include "kestrinsession.h"

#include "protocol/boardframes.h"
#include "protocol/ispread.h"
#include "protocol/targetlink.h"

#include <ostream>
#include <string>

namespace sim {

void PrintTo(const Adapter& adapter, std::ostream* os)
{
    *os << adapterName(adapter);
}

namespace {

using namespace protocol;

const Adapter kAdapters[] = {
    {AdapterKind::Ftdi, 16}, {AdapterKind::Ftdi, 8},   {AdapterKind::Ftdi, 4},  {AdapterKind::Ftdi, 1},
    {AdapterKind::Ch340, 0}, {AdapterKind::Cp2102, 0}, {AdapterKind::Plain, 0},
};

std::string rowName(const Adapter& adapter)
{
    std::string name = adapterName(adapter);
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
}

// A board read and program at 57600 baud, the board answering after 0-20 ms.
class BoardThroughAdapter : public ::testing::TestWithParam<Adapter> {
protected:
    BoardThroughAdapter()
    {
        board.setPacing(true);
        board.setAdapter(GetParam());
        board.setAnswerDelay(0, 20);
    }

    BoardSimulator board{0};
    KestrinSession port{board.devicePath()};
    E2eHost h{0, kFamilyBoard};
};

// Timing: answers 0-20 ms late, in packets (FTDI timers of 1-16 ms), against
// the 1000 ms time-out and the budgets inside a reply; each exchange must
// pass at its first try.
TEST_P(BoardThroughAdapter, ReadsAndProgramsEveryByte)
{
    const int start = 0x20000, readSize = 0x2000, writeSize = 0x1000;
    const auto image = pattern(readSize, 0x31);
    board.setBytes(start, image);
    std::vector<std::uint8_t> dst(readSize, kUntouched);
    EXPECT_EQ(ReadBoardRange(h.host, start, start + readSize - 1, dst.data(), dst.size(), h.progress),
              TransferDone);
    EXPECT_EQ(dst, image);

    h.buffer.assign(0x80000, 0xFF);
    const auto program = pattern(writeSize, 0x77);
    std::copy(program.begin(), program.end(), h.buffer.begin() + start);
    EXPECT_EQ(
        WriteBoardRange(h.host, start, start + writeSize - 1, h.buffer.data(), h.buffer.size(), h.progress),
        TransferDone);
    EXPECT_EQ(board.bytesAt(start, writeSize), program);
    // Every exchange went through at its first try.
    EXPECT_EQ(board.requestCount(), std::size_t(readSize / 256 + writeSize / 256));
}

INSTANTIATE_TEST_SUITE_P(Adapters, BoardThroughAdapter, ::testing::ValuesIn(kAdapters),
                         [](const auto& info) { return rowName(info.param); });

struct ChipRow {
    Adapter adapter;
    int baud;
};

void PrintTo(const ChipRow& row, std::ostream* os)
{
    *os << adapterName(row.adapter) << " at " << row.baud;
}

std::vector<ChipRow> chipRows()
{
    std::vector<ChipRow> rows;
    for (const Adapter& a : kAdapters)
        for (int baud : {2400, 4800, 9600, 57600})
            rows.push_back({a, baud});
    return rows;
}

// Synchronisation, a read and a blank check at the user's rate, the boot
// loader answering after 0-2 ms.
class ChipThroughAdapter : public ::testing::TestWithParam<ChipRow> {
protected:
    ChipThroughAdapter()
    {
        chip.setPacing(true);
        chip.setAdapter(GetParam().adapter);
        chip.setAnswerDelay(0, 2);
        chip.setFillBlankAnswer(true);
    }

    ChipSimulator chip{13};
    KestrinSession port{chip.devicePath(), GetParam().baud};
    E2eHost h{13, kFamilyPhilips, std::to_string(GetParam().baud).c_str()};
};

// Timing: answers 0-2 ms late, in packets (FTDI timers of 1-16 ms), at 2400
// to 57600 baud; an echo later than a sync try's 30 ms wait may cost a second
// try, but each record must pass at its first within its time-out.
TEST_P(ChipThroughAdapter, SynchronisesReadsAndBlankChecks)
{
    const auto image = pattern(0x30, 0x52);
    chip.setBytes(0x0400, image);
    ASSERT_EQ(SyncWithDevice(h.host), 'U');
    // Found at the chosen rate, not at the fall-back.
    EXPECT_EQ(h.host.RateText(), std::to_string(GetParam().baud));
    EXPECT_EQ(chip.lineBaud(), GetParam().baud);

    std::vector<std::uint8_t> dst(image.size(), kUntouched);
    EXPECT_EQ(ReadIspRange(h.host, 0x0400, 0x042F, dst.data(), dst.size(), h.progress), TransferDone);
    EXPECT_EQ(dst, image);
    std::uint16_t firstUsed = 0;
    EXPECT_EQ(BlankCheckIspRange(h.host, 0x0300, 0x04FF, firstUsed), IspRangeHasData);
    EXPECT_EQ(firstUsed, 0x0400);
    EXPECT_EQ(BlankCheckIspRange(h.host, 0x0500, 0x05FF, firstUsed), IspRangeBlank);
    // No record sent twice: nothing was taken for a failure. (The sync may
    // need a second try when this machine holds the simulator back; its
    // late echo must then not reach a record either.)
    EXPECT_EQ(chip.requestCount(), 3u + 2u);
}

INSTANTIATE_TEST_SUITE_P(AdaptersAndRates, ChipThroughAdapter, ::testing::ValuesIn(chipRows()),
                         [](const auto& info) {
                             return rowName(info.param.adapter) + "_" + std::to_string(info.param.baud);
                         });

// The boot loader's echo comes later than a sync try waits for it: the
// second try takes the first try's echo, and its own follows. That echo must
// not land in the reply of the record after the sync.
// Timing: a 45 ms echo against a sync try's 20 ms wait, which the 30 ms
// adapter floor raises; the 60 ms quiet wait then drops the late echoes.
TEST(ChipSyncLateEcho, AnEchoLaterThanItsTryNeverReachesTheNextRecord)
{
    ChipSimulator chip(13);
    chip.setPacing(true);
    chip.setAnswerDelay(45, 45);
    KestrinSession port(chip.devicePath());
    E2eHost h(13, kFamilyPhilips);
    const auto image = pattern(16, 0x0B);
    chip.setBytes(0x0100, image);

    ASSERT_EQ(SyncWithDevice(h.host), 'U');
    EXPECT_EQ(h.host.RateText(), "57600");
    std::vector<std::uint8_t> dst(16, kUntouched);
    EXPECT_EQ(ReadIspRange(h.host, 0x0100, 0x010F, dst.data(), dst.size(), h.progress), TransferDone);
    EXPECT_EQ(dst, image);
    // The record went once: no resynchronisation after the sync's own.
    EXPECT_EQ(chip.requestCount(), 1u);
    // The first try's echo came after its wait, so it took more than one.
    EXPECT_GE(chip.syncCount(), 2);
}

} // namespace
} // namespace sim
