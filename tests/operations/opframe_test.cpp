// Address entry, validation, the bank and block tables and the outcome
// table of the operation dialogs.
#include "operations/opframe.h"

#include "protocol/boardframes.h"

#include <gtest/gtest.h>

using namespace opframe;

TEST(OpFrame, FamilyAndAddressLength)
{
    struct Case {
        OpKind kind;
        int code;
        Family family;
        int maxLen;
    };
    const Case cases[] = {
        {OpKind::Read, 0, Family::Board, 5},      {OpKind::Read, 2, Family::Board, 5},
        {OpKind::Read, 3, Family::Board, 5},      {OpKind::Read, 4, Family::Isp, 4},
        {OpKind::Read, 20, Family::Isp, 4},       {OpKind::Read, 10000, Family::None, 4},
        {OpKind::Read, -1, Family::None, 5},      {OpKind::Program, 2, Family::Board, 5},
        {OpKind::BlankCheck, 13, Family::Isp, 4}, {OpKind::Erase, 13, Family::Isp, 5},
        {OpKind::Verify, 0, Family::Board, 4},    {OpKind::Read, 21, Family::None, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(familyOf(c.code), c.family);
        EXPECT_EQ(addressMaxLength(c.kind, c.code), c.maxLen);
    }
}

TEST(OpFrame, KeyFilter)
{
    struct Case {
        char16_t ch;
        int len;
        bool selection;
        int max;
        bool accepted;
    };
    const Case cases[] = {
        {'0', 0, false, 5, true},     {'9', 4, false, 5, true},  {'a', 2, false, 4, true},
        {'F', 2, false, 4, true},     {'f', 5, false, 5, false}, {'f', 5, true, 5, true},
        {'g', 0, false, 5, false},    {'G', 0, false, 5, false}, {'-', 0, false, 5, false},
        {' ', 0, false, 5, false},    {'x', 0, false, 5, false}, {8, 5, false, 5, true},
        {8, 0, false, 4, true},       {13, 0, false, 4, false},  {0x0661, 0, false, 5, false},
        {0xFF10, 0, false, 5, false}, // full-width digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.ch));
        EXPECT_EQ(acceptAddressKey(QChar(c.ch), c.len, c.selection, c.max), c.accepted);
    }
}

TEST(OpFrame, RangeValidation)
{
    struct Case {
        const char* start;
        const char* end;
        std::uint32_t size;
        int digits;
        RangeError error;
        std::uint32_t s;
        std::uint32_t e;
    };
    const Case cases[] = {
        {"", "", 0x10000, 4, RangeError::Incomplete, 0, 0},
        {"0", "", 0x10000, 4, RangeError::Incomplete, 0, 0},
        {"", "FFFF", 0x10000, 4, RangeError::Incomplete, 0, 0},
        {"  ", "1", 0x10000, 4, RangeError::Incomplete, 0, 0},
        {"0", "0", 0x10000, 4, RangeError::None, 0, 0},
        {"10", "F", 0x10000, 4, RangeError::EndBeforeStart, 0x10, 0xF},
        {"0", "FFFF", 0x10000, 4, RangeError::None, 0, 0xFFFF},
        {"0", "10000", 0x10000, 5, RangeError::TooLarge, 0, 0},
        {"2000", "1FFF", 0x2000, 4, RangeError::TooLarge, 0, 0},
        {"0", "7ffff", 0x80000, 5, RangeError::None, 0, 0x7FFFF},
        {"0", "80000", 0x80000, 5, RangeError::TooLarge, 0, 0},
        // Pasted text: never a negative or wrapped address, never a throw.
        {"-1", "10", 0x10000, 4, RangeError::TooLarge, 0, 0},
        {"0x10", "20", 0x10000, 4, RangeError::TooLarge, 0, 0},
        {"12G4", "20", 0x10000, 4, RangeError::TooLarge, 0, 0},
        {"0", "FFFFFFFF", 0x80000, 5, RangeError::TooLarge, 0, 0},
        {"0", "100000010", 0x80000, 5, RangeError::TooLarge, 0, 0},
        {"0", "00010", 0x10000, 4, RangeError::TooLarge, 0, 0},
        {" 10 ", "20", 0x10000, 4, RangeError::None, 0x10, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.end);
        const Range r = validateRange(QString::fromUtf8(c.start), QString::fromUtf8(c.end), c.size, c.digits);
        EXPECT_EQ(r.error, c.error);
        if (c.error == RangeError::None || c.error == RangeError::EndBeforeStart) {
            EXPECT_EQ(r.start, c.s);
            EXPECT_EQ(r.end, c.e);
        }
    }
}

TEST(OpFrame, BankAndBlockTables)
{
    EXPECT_EQ(bankCaption(0), QStringLiteral("BANK 0 (0x00000-0x0FFFF)"));
    EXPECT_EQ(bankCaption(7), QStringLiteral("BANK 7 (0x70000-0x7FFFF)"));
    EXPECT_EQ(blockCaption(0), QStringLiteral("BLOCK 0 (0x0000-0x1FFF)"));
    EXPECT_EQ(blockCaption(4), QStringLiteral("BLOCK 4 (0xC000-0xFFFF)"));
    int units = 0;
    for (int k = 0; k < kBlockCount; ++k) {
        EXPECT_EQ(ispUnits(block(k).first, block(k).last), block(k).units);
        units += block(k).units;
    }
    EXPECT_EQ(units, 0x10000 / 16);

    struct Case {
        int code;
        int blocks;
    };
    const Case cases[] = {{16, 1}, {4, 2},  {5, 2},  {10, 2}, {17, 2}, {6, 3}, {7, 3},  {11, 3},
                          {18, 3}, {13, 5}, {14, 5}, {15, 5}, {20, 5}, {9, 5}, {19, 5}, {10000, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(blocksOffered(c.code), c.blocks);
    }
}

TEST(OpFrame, UnitsAndBoardWindow)
{
    EXPECT_EQ(boardUnits(0, 0x7FFFF), 2048);
    EXPECT_EQ(boardUnits(0, 0xFFFF), 256);
    EXPECT_EQ(boardUnits(0, 0), 1);
    EXPECT_EQ(ispUnits(0, 0x1FFF), 512);
    EXPECT_EQ(ispUnits(0, 0x10), 2);
    EXPECT_EQ(ispUnits(5, 5), 1);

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
        boardWindow(c.start, c.end, first, last);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
    EXPECT_EQ(hex5(0x1F), QStringLiteral("0001F"));
    EXPECT_EQ(hex5(0xABCDE), QStringLiteral("ABCDE"));
}

TEST(OpFrame, BoardSegmentsStopBelowEachBanksIoMap)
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
        const std::vector<Segment> got = boardSegments(c.start, c.end);
        ASSERT_EQ(got.size(), c.segments.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, c.segments[i].first) << i;
            EXPECT_EQ(got[i].last, c.segments[i].last) << i;
        }
    }

    for (std::uint32_t a : {0x0EFFFu, 0x10000u, 0x7EFFFu})
        EXPECT_FALSE(protocol::InBoardIoMap(a)) << a;
    for (std::uint32_t a : {0x0F000u, 0x1FFFFu, 0x7F000u})
        EXPECT_TRUE(protocol::InBoardIoMap(a)) << a;
    EXPECT_EQ(ioMapRefusal(QStringLiteral("查空")),
              QStringLiteral("地址范围已经延伸到I/O映射区(F000H-FFFFH),查空无效"));
}

TEST(OpFrame, OutcomeTable)
{
    const Outcome done = outcomeFor(kDone);
    EXPECT_EQ(done.beeps, 1);
    EXPECT_TRUE(done.successText && done.log && done.closeIfAsked);
    EXPECT_FALSE(done.commError || done.failureText || done.closeAlways);

    const Outcome refused = outcomeFor(kRefused);
    EXPECT_EQ(refused.beeps, 3);
    EXPECT_TRUE(refused.failureText && refused.log);
    EXPECT_FALSE(refused.commError || refused.closeIfAsked || refused.closeAlways);

    const Outcome cancelled = outcomeFor(kCancelled);
    EXPECT_EQ(cancelled.beeps, 0);
    EXPECT_TRUE(cancelled.closeAlways);
    EXPECT_FALSE(cancelled.log || cancelled.successText || cancelled.commError);

    // An unknown result is never reported as success.
    for (int r : {int(kCommError), -1, 4, 1033}) {
        const Outcome o = outcomeFor(r);
        EXPECT_EQ(o.beeps, 3);
        EXPECT_TRUE(o.commError && o.log);
        EXPECT_FALSE(o.successText || o.closeIfAsked || o.closeAlways);
    }
}
