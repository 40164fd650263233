// Banks, blocks, the I/O map and the pages and units of a run.
#include "protocol/memorymap.h"

#include <gtest/gtest.h>

using namespace protocol;

TEST(MemoryMap, BanksAndBlocks)
{
    EXPECT_EQ(BankFirst(0), 0x00000u);
    EXPECT_EQ(BankLast(0), 0x0FFFFu);
    EXPECT_EQ(BankFirst(7), 0x70000u);
    EXPECT_EQ(BankLast(7), 0x7FFFFu);

    int units = 0;
    for (int k = 0; k < kBlockCount; ++k) {
        EXPECT_EQ(IspUnits(BlockAt(k).first, BlockAt(k).last), BlockAt(k).units);
        units += BlockAt(k).units;
    }
    EXPECT_EQ(units, 0x10000 / 16);
    EXPECT_EQ(BlockAt(0).first, 0x0000u);
    EXPECT_EQ(BlockAt(1).first, 0x2000u);
    EXPECT_EQ(BlockAt(4).last, 0xFFFFu);

    // The erase records name a block or sector by its first address's high byte.
    const unsigned char blockBases[kBlockCount] = {0x00, 0x20, 0x40, 0x80, 0xC0};
    for (int k = 0; k < kBlockCount; ++k)
        EXPECT_EQ(BlockEraseBase(k), blockBases[k]) << k;
    EXPECT_EQ(SectorEraseBase(0), 0x00);
    EXPECT_EQ(SectorEraseBase(1), 0x10);
    EXPECT_EQ(SectorEraseBase(kSectorCount - 1), 0xF0);

    struct Case {
        int code;
        int blocks;
    };
    const Case cases[] = {{16, 1}, {4, 2},  {5, 2},  {10, 2}, {17, 2}, {6, 3}, {7, 3},  {11, 3},
                          {18, 3}, {13, 5}, {14, 5}, {15, 5}, {20, 5}, {9, 5}, {19, 5}, {10000, 5},
                          {0, 5},  {2, 5},  {3, 5},  {8, 5},  {-1, 5}, {21, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(BlocksOffered(c.code), c.blocks);
    }
}

TEST(MemoryMap, UnitsAndBoardWindow)
{
    EXPECT_EQ(BoardUnits(0, 0x7FFFF), 2048);
    EXPECT_EQ(BoardUnits(0, 0xFFFF), 256);
    EXPECT_EQ(BoardUnits(0, kBankWritableLast), 240);
    EXPECT_EQ(BoardUnits(0, 0), 1);
    EXPECT_EQ(IspUnits(0, 0x1FFF), 512);
    EXPECT_EQ(IspUnits(0, 0x10), 2);
    EXPECT_EQ(IspUnits(5, 5), 1);

    struct Case {
        std::uint32_t start, end, first, last;
    };
    const Case cases[] = {
        {0x10, 0x1F, 0x00, 0xFF},
        {0xEFF0, 0xF00F, 0xEF00, 0xF0FF},
        {0x00, 0xFF, 0x00, 0xFF},
        {0xFF, 0x100, 0x00, 0x1FF},
        {0x7FF00, 0x7FFFF, 0x7FF00, 0x7FFFF},
        {0x12345, 0x12345, 0x12300, 0x123FF},
    };
    for (const Case& c : cases) {
        std::uint32_t first = 0, last = 0;
        BoardWindow(c.start, c.end, first, last);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

TEST(MemoryMap, BoardSegmentsStopBelowEachBanksIoMap)
{
    struct Case {
        const char* name;
        std::uint32_t start, end;
        std::vector<Segment> segments;
    };
    const Case cases[] = {
        {"inside one page", 0x10, 0x1F, {{0x00, 0xFF}}},
        {"last page below the map", 0xEE80, 0xEFFF, {{0xEE00, 0xEFFF}}},
        {"two banks", 0xE000, 0x10010, {{0xE000, 0xEFFF}, {0x10000, 0x100FF}}},
        {"three banks, the middle one whole",
         0x0EF00,
         0x20345,
         {{0x0EF00, 0x0EFFF}, {0x10000, 0x1EFFF}, {0x20000, 0x203FF}}},
        {"top of the last bank", 0x7EF00, 0x7EF00, {{0x7EF00, 0x7EFFF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Segment> got = BoardSegments(c.start, c.end);
        ASSERT_EQ(got.size(), c.segments.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, c.segments[i].first) << i;
            EXPECT_EQ(got[i].last, c.segments[i].last) << i;
        }
    }

    for (std::uint32_t a : {0x0EFFFu, 0x10000u, 0x7EFFFu})
        EXPECT_FALSE(InBoardIoMap(a)) << a;
    for (std::uint32_t a : {0x0F000u, 0x1FFFFu, 0x7F000u})
        EXPECT_TRUE(InBoardIoMap(a)) << a;
}
