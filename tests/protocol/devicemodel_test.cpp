/*
 * Pins the tables that turn a device type name into a numeric code and a code into a memory size,
 * then the yes-or-no rules that sort codes into boards, boot loader chips and special cases. Names
 * and sizes meet only through the code, so a wrong code would also pick a wrong size and a wrong
 * family. The rule tests step past both ends of 0 to 20, because callers can hold codes that name
 * no device.
 */
#include "protocol/devicemodel.h"

#include <gtest/gtest.h>

using namespace protocol;

// KX-40 and P89C668 both give code 13, so a code cannot be turned back into one name.
TEST(DeviceModel, TypeNamesGiveTheirCodesAndSizes)
{
    struct Case {
        const char* name;
        int code;
        int size;
    };
    const Case cases[] = {
        {"KX-10", 0, 0x80000},        {"KX-20", 1, 0x80000},        {"KX-30", 2, 0x10000},
        {"KX-40", 13, 0x10000},       {"P89C51RB2HXX", 5, 0x4000},  {"P89C51RC2HXX", 7, 0x8000},
        {"P89C51RD2HXX", 9, 0x10000}, {"P89C660", 10, 0x4000},      {"P89C662", 11, 0x8000},
        {"P89C664", 12, 0x10000},     {"P89C668", 13, 0x10000},     {"P89C60X2", 14, 0x10000},
        {"P89C61X2", 15, 0x10000},    {"P89C51RA2XX", 16, 0x2000},  {"P89C51RB2XX", 17, 0x4000},
        {"P89C51RC2XX", 18, 0x8000},  {"P89C51RD2XX", 19, 0x10000}, {"P51XAG49", 20, 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceTypeCodeForName(c.name), c.code);
        EXPECT_EQ(MemorySizeForCode(c.code), c.size);
    }
}

TEST(DeviceModel, UnknownTextsGiveNoDevice)
{
    // Near misses: other case, a trailing space, a shortened name and a family name. Matching is
    // exact, with no trimming and no prefix search.
    for (const char* text : {"", "kx-10", "KX-10 ", "P89LPC93X", "P89C51RB2", "KX-50"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(DeviceTypeCodeForName(text), kNoDeviceType);
    }
    EXPECT_EQ(MemorySizeForCode(kNoDeviceType), 0);
    EXPECT_EQ(MemorySizeForCode(-1), 0);
    EXPECT_EQ(MemorySizeForCode(21), 0);
}

// No name in the table above yields 3, 4, 6 or 8, yet each must keep its size.
TEST(DeviceModel, CodesWithoutNameHaveSizes)
{
    EXPECT_EQ(MemorySizeForCode(3), 0x80000);
    EXPECT_EQ(MemorySizeForCode(4), 0x4000);
    EXPECT_EQ(MemorySizeForCode(6), 0x8000);
    EXPECT_EQ(MemorySizeForCode(8), 0x10000);
}

TEST(DeviceModel, FamiliesListTheirTypesInOrder)
{
    EXPECT_EQ(TypeNamesForFamily("KX下载实验仪"),
              (std::vector<std::string>{"KX-10", "KX-20", "KX-30", "KX-40"}));
    const auto& chips = TypeNamesForFamily("PHILIPS MCU");
    // Fourteen is the 18 names of the first test less the four boards, in the same order, which
    // puts P89C668 at index 6.
    ASSERT_EQ(chips.size(), 14u);
    EXPECT_EQ(chips.front(), "P89C51RB2HXX");
    EXPECT_EQ(chips[6], "P89C668");
    EXPECT_EQ(chips.back(), "P51XAG49");
    EXPECT_TRUE(TypeNamesForFamily("P89LPC93X").empty());
    // Every listed name maps to a device.
    for (const auto& name : chips)
        EXPECT_TRUE(IsBootLoaderFamily(DeviceTypeCodeForName(name))) << name;
    // Boards get the weaker check because KX-40 has code 13, which counts as a boot loader code
    // and not as a board code.
    for (const auto& name : BoardTypeNames())
        EXPECT_TRUE(IsKnownDevice(DeviceTypeCodeForName(name))) << name;
}

TEST(DeviceModel, ClassesOfCodes)
{
    for (int code = -1; code <= 21; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(IsBoardFamily(code), code >= 0 && code <= 3);
        EXPECT_EQ(IsBootLoaderFamily(code), code >= 4 && code <= 20);
        // Code 2 is the KX-30 board and 20 the P51XAG49 chip: the device rule takes both, the chip
        // rule only 20.
        EXPECT_EQ(IsXaDevice(code), code == 2 || code == 20);
        EXPECT_EQ(IsXaChip(code), code == 20);
        EXPECT_EQ(ErasesIn4KbBlocks(code), code == 14 || code == 15);
        EXPECT_EQ(IsOscillatorEditable(code), code == 13);
        EXPECT_EQ(SyncCharForCode(code), code == 20 ? 'f' : 'U');
    }
    EXPECT_FALSE(IsKnownDevice(kNoDeviceType));
}

// The rules that read "3 or less", "above 3" or "below 4" agree on 0 to 20
// and part on the codes outside it; each answer here is the one its caller
// has always had.
TEST(DeviceModel, RulesThatLookAlikePartOutsideTheKnownCodes)
{
    struct Case {
        int code;
        bool board;      // IsBoardFamily
        bool bootLoader; // IsBootLoaderFamily
        DeviceFamily family;
        bool boardEntry;  // HasBoardEntry: signed, 3 or less
        bool oscillator;  // NeedsOscillatorCheck: signed, above 3
        // For -1 the signed test "3 or less" holds, while the same bits read as unsigned are a
        // huge number, so "below 4" fails. Merging the two rules would change the answer for -1.
        bool boardColumn; // ShowsBoardButtonColumn: unsigned, below 4
    };
    const auto B = DeviceFamily::Board;
    const auto I = DeviceFamily::Isp;
    const auto N = DeviceFamily::None;
    const Case cases[] = {
        {-1, false, false, N, true, false, false}, {0, true, false, B, true, false, true},
        {1, true, false, B, true, false, true},    {2, true, false, B, true, false, true},
        {3, true, false, B, true, false, true},    {4, false, true, I, false, true, false},
        {13, false, true, I, false, true, false},  {20, false, true, I, false, true, false},
        {21, false, false, N, false, true, false}, {10000, false, false, N, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(IsBoardFamily(c.code), c.board);
        EXPECT_EQ(IsBootLoaderFamily(c.code), c.bootLoader);
        EXPECT_EQ(FamilyOf(c.code), c.family);
        EXPECT_EQ(HasBoardEntry(c.code), c.boardEntry);
        EXPECT_EQ(NeedsOscillatorCheck(c.code), c.oscillator);
        EXPECT_EQ(ShowsBoardButtonColumn(c.code), c.boardColumn);
    }
}

// Code 13 alone cannot tell the KX-40 from the P89C668, so the family text has to decide, and the
// right family with another code is not enough.
TEST(DeviceModel, Kx40BoardNeedsTheBoardFamily)
{
    EXPECT_TRUE(IsKx40Board("KX下载实验仪", 13));
    EXPECT_FALSE(IsKx40Board("PHILIPS MCU", 13));
    EXPECT_FALSE(IsKx40Board("KX下载实验仪", 2));
    EXPECT_FALSE(IsKx40Board("", 13));
}
