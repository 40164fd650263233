// The image model, the access and sizing operations, and the view geometry.
#include <gtest/gtest.h>

#include <climits>

#include "tests/controls/hexedit_testing.h"

using hexedit::HexLayout;
using hexedit::HexLayoutInput;

// Checks the control's data side without showing a window: range checks on byte access, resizing,
// protection, colours, the undo store and the layout arithmetic. The control tests change the
// image through the setters and read it back through Contents or Image().Attr, so a refused call
// is judged by what it leaves behind as well as by its result. The history and layout tests build
// EditHistory and HexLayout directly from plain numbers.
TEST(HexEditModel, NewControlHoldsFourKilobytesOfEmptyCells)
{
    auto edit = MakeHexEdit(4096);
    // Built without MakeHexEdit, whose resize would hide the size that the constructor sets.
    THexEdit fresh;
    EXPECT_EQ(fresh.DisplayLength(), 4096);
    // 256 full lines of 16 bytes make the 4096 bytes, with no bytes on a short last line.
    EXPECT_EQ(fresh.GetFullLine(), 256);
    EXPECT_EQ(fresh.GetLastLines(), 0);
    EXPECT_EQ(fresh.GetAdrSize(), 4);
    EXPECT_EQ(fresh.GetDataFontColor(), clBlack);
    EXPECT_EQ(fresh.GetModifyDataColor(), clRed);
    EXPECT_EQ(fresh.GetAdrFontColor(), 0xBF0000u);
    for (std::uint8_t b : Contents(fresh)) {
        ASSERT_EQ(b, 0xFF);
    }
    EXPECT_EQ(fresh.Caret().area, hexedit::kAreaHexLeft);
    EXPECT_EQ(fresh.History().Count(), 0);
}

// Runs one set of ranges through SetData, GetData and SetBlockColor, which must agree on what is
// in range. A refused call has to leave the image and the destination as they were.
TEST(HexEditModel, AccessRangesAreCheckedWithoutOverflow)
{
    struct Case {
        const char* name;
        int address;
        int length;
        bool ok;
    };
    const int len = 4096;
    // A length of zero is accepted up to and including the end (4096) but not beyond it. The
    // INT_MAX rows guard the form of the check: 1 + INT_MAX does not fit in an int, so comparing
    // address + length with the size would not be reliable.
    const Case cases[] = {
        {"whole image", 0, len, true},
        {"one past the end", 0, len + 1, false},
        {"last byte", len - 1, 1, true},
        {"empty at the end", len, 0, true},
        {"one byte at the end", len, 1, false},
        {"negative address", -1, 1, false},
        {"negative length", 0, -1, false},
        {"sum overflows int", 1, INT_MAX, false},
        {"both huge", INT_MAX, INT_MAX, false},
        {"address far beyond", INT_MAX, 0, false},
        {"middle", 100, 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto edit = MakeHexEdit(len);
        // Varied bytes make a stray write visible, which a blank image of equal cells could hide.
        std::vector<std::uint8_t> before = GappyImage(static_cast<std::size_t>(len), 3);
        ASSERT_TRUE(edit->SetData(0, len, before.data(), clBlack));

        // One byte longer than the image, so the source really holds the 4097 bytes that the "one
        // past the end" case names.
        std::vector<std::uint8_t> src(static_cast<std::size_t>(len) + 1, 0x5A);
        EXPECT_EQ(edit->SetData(c.address, c.length, src.data(), clBlue), c.ok);
        // Starts as the old image, and just the accepted range is overwritten: address 100 with
        // length 200 changes cells 100 to 299.
        std::vector<std::uint8_t> expected = before;
        if (c.ok) {
            for (int i = 0; i < c.length; ++i) {
                expected[static_cast<std::size_t>(c.address + i)] = 0x5A;
            }
        }
        EXPECT_EQ(Contents(*edit), expected);

        // The 0x11 filler marks cells that GetData must not touch. The loop below runs to i ==
        // len, so it also covers the extra cell behind a full copy.
        std::vector<std::uint8_t> dest(static_cast<std::size_t>(len) + 1, 0x11);
        EXPECT_EQ(edit->GetData(c.address, c.length, dest.data()), c.ok);
        for (int i = 0; i <= len; ++i) {
            const bool copied = c.ok && i < c.length;
            const std::uint8_t want = copied ? expected[static_cast<std::size_t>(c.address + i)] : 0x11;
            ASSERT_EQ(dest[static_cast<std::size_t>(i)], want) << "byte " << i;
        }
        EXPECT_EQ(edit->SetBlockColor(c.address, c.length, clGreen), c.ok);
    }
}

// A write at 10 of length 3 colours cells 10 to 12, and cells 9 and 13 are read to prove that the
// colour stops at both ends.
TEST(HexEditModel, SetDataColoursTheBytesAndNullDataIsRefused)
{
    auto edit = MakeHexEdit(64);
    const std::uint8_t data[3] = {1, 2, 3};
    ASSERT_TRUE(edit->SetData(10, 3, data, clBlue));
    EXPECT_EQ(edit->Image().Attr(9).colour, clBlack);
    EXPECT_EQ(edit->Image().Attr(10).colour, clBlue);
    EXPECT_EQ(edit->Image().Attr(12).colour, clBlue);
    EXPECT_EQ(edit->Image().Attr(13).colour, clBlack);
    // The range 0 to 3 is valid here, so the null pointer alone causes the refusal.
    EXPECT_FALSE(edit->SetData(0, 4, nullptr, clBlack));
    EXPECT_FALSE(edit->GetData(0, 4, nullptr));
    EXPECT_TRUE(edit->SetBlockColor(0, 2, clGreen));
    EXPECT_EQ(edit->Image().Attr(1).colour, clGreen);
}

TEST(HexEditModel, ResizingBlanksAndRefusesImpossibleSizes)
{
    auto edit = MakeHexEdit(4096);
    // Zeros differ from the blank value 0xFF, so the blanking after the resize can be seen.
    const std::vector<std::uint8_t> data(4096, 0x00);
    edit->SetData(0, 4096, data.data(), clBlack);

    // The size is given in lines: 1024 lines of 16 bytes are 16384 bytes.
    EXPECT_TRUE(edit->ModifyDisplayMainSize(1024));
    EXPECT_EQ(edit->DisplayLength(), 16384);
    EXPECT_EQ(edit->GetFullLine(), 1024);
    for (std::uint8_t b : Contents(*edit)) {
        ASSERT_EQ(b, 0xFF);
    }

    // Marks the blanked image again, so that a refused resize which blanks it anyway would be
    // noticed.
    edit->SetData(0, 4, data.data(), clBlack);
    EXPECT_FALSE(edit->ModifyDisplayMainSize(-1));
    // INT_MAX lines of 16 bytes do not fit in an int, so the size has to be refused before
    // anything is changed.
    EXPECT_FALSE(edit->ModifyDisplayMainSize(INT_MAX));
    EXPECT_EQ(edit->DisplayLength(), 16384);
    EXPECT_EQ(edit->GetFullLine(), 1024);
    std::uint8_t first[4];
    edit->GetData(0, 4, first);
    EXPECT_EQ(first[0], 0x00) << "a refused size keeps the image";

    EXPECT_TRUE(edit->ModifyDisplayMainSize(32768));
    EXPECT_EQ(edit->DisplayLength(), 512 * 1024);
}

TEST(HexEditModel, LastLineBytesAndAddressDigitsAreReplacedWhenOutOfRange)
{
    struct LastCase {
        int in;
        int stored;
    };
    // A count outside 0 to 16 is stored as 0 and the call still returns true, so callers learn the
    // outcome from GetLastLines. An input of 5 gives 256 + 5 = 261 bytes, while 17 leaves 256.
    for (const LastCase c : {LastCase{16, 16}, LastCase{17, 0}, LastCase{-1, 0}, LastCase{5, 5}}) {
        auto edit = MakeHexEdit(256);
        EXPECT_TRUE(edit->SetLastLines(c.in));
        EXPECT_EQ(edit->GetLastLines(), c.stored) << c.in;
        EXPECT_EQ(edit->DisplayLength(), 256 + c.stored) << c.in;
    }
    struct AdrCase {
        int in;
        int stored;
    };
    THexEdit edit;
    // Values below 1 become 4, and 9 is cut to 7.
    for (const AdrCase c : {AdrCase{0, 4}, AdrCase{-3, 4}, AdrCase{9, 7}, AdrCase{7, 7}, AdrCase{5, 5}}) {
        edit.SetAdrSize(c.in);
        EXPECT_EQ(edit.GetAdrSize(), c.stored) << c.in;
    }
}

TEST(HexEditModel, ProtectionSurvivesPartialBlankOnly)
{
    auto edit = MakeHexEdit(4096);
    edit->SetProtected(0, 0, 1, 15);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(edit->Image().Attr(i).protect != 0, i < 32) << i;
    }
    auto reversed = MakeHexEdit(4096);
    // The ends come in reverse order and must protect the same cells, with 31 as the last one.
    reversed->SetProtected(1, 15, 0, 0);
    EXPECT_NE(reversed->Image().Attr(31).protect, 0);
    EXPECT_EQ(reversed->Image().Attr(32).protect, 0);

    auto past = MakeHexEdit(4096);
    past->SetProtected(0, 0, 256, 0);
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(past->Image().Attr(i).protect, 0);
    }

    // The flag decides whether blanking also removes the protection; false keeps it.
    edit->InitBuff(false);
    EXPECT_NE(edit->Image().Attr(0).protect, 0);
    edit->InitBuff(true);
    EXPECT_EQ(edit->Image().Attr(0).protect, 0);
    // Protects cells again because InitBuff(true) has just cleared them. Otherwise the resize
    // would have nothing to remove.
    edit->SetProtected(0, 0, 0, 3);
    edit->ModifyDisplayMainSize(256);
    EXPECT_EQ(edit->Image().Attr(0).protect, 0);
}

TEST(HexEditModel, DataColourRepaintsEveryCellIncludingModifiedOnes)
{
    auto edit = MakeHexEdit(64);
    const std::uint8_t b = 0x12;
    // Gives one cell the colour of a typed change, so the loop shows that such cells are repainted
    // too.
    edit->SetData(5, 1, &b, edit->GetModifyDataColor());
    edit->SetDataFontColor(clNavy);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(edit->Image().Attr(i).colour, clNavy);
    }
    EXPECT_EQ(edit->GetDataFontColor(), clNavy);
    // Blanking fills with the current data colour, so navy stays after InitBuff.
    edit->InitBuff(false);
    EXPECT_EQ(edit->Image().Attr(5).colour, clNavy);
}

TEST(HexEditModel, BytesPerLineChangeKeepsTheImageCoveringTheDisplay)
{
    auto edit = MakeHexEdit(4096);
    // The 256 lines stay and become shorter, which shrinks the image from 4096 to 2048 bytes.
    edit->SetDisplayBytesPerLine(8);
    EXPECT_EQ(edit->DisplayLength(), 8 * 256);
    edit->SetDisplayBytesPerLine(0);
    EXPECT_EQ(edit->DisplayBytesPerLine(), 8);
    std::vector<std::uint8_t> all(2048, 1);
    EXPECT_TRUE(edit->SetData(0, 2048, all.data(), clBlack));
    // The source holds 2048 bytes, so the refusal has to come before any byte is read.
    EXPECT_FALSE(edit->SetData(0, 2049, all.data(), clBlack));
}

TEST(HexEditModel, PrintableCharactersOnly)
{
    const struct {
        int byte;
        // Both edges of the printable range are covered: 0x20 and 0x7E are shown as they are,
        // their outer neighbours 0x1F and 0x7F as dots.
        char shown;
    } cases[] = {{0x20, ' '}, {0x7E, '~'}, {0x41, 'A'}, {0x1F, '.'}, {0x7F, '.'}, {0xFF, '.'}, {0x00, '.'}};
    for (const auto& c : cases) {
        EXPECT_EQ(THexEdit::ConvertDecToAscii(c.byte), c.shown) << c.byte;
    }
}

TEST(HexEditHistory, KeepsTheNewestTenThousandEntries)
{
    auto h = std::make_unique<hexedit::EditHistory>();
    // Appends one entry more than fits. Entry 0 drops out, and the index field then shows that 1
    // to kCapacity remain in order.
    for (int i = 0; i < hexedit::EditHistory::kCapacity + 1; ++i) {
        h->Append(i, static_cast<std::uint8_t>(i), 1);
    }
    EXPECT_EQ(h->Count(), hexedit::EditHistory::kCapacity);
    EXPECT_EQ(h->At(0).index, 1);
    EXPECT_EQ(h->At(hexedit::EditHistory::kCapacity - 1).index, hexedit::EditHistory::kCapacity);
    // The position starts behind the newest entry. StepBack returns the entry it passes,
    // StepForward returns it again, and a further step forward finds null.
    auto* back = h->StepBack();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->index, hexedit::EditHistory::kCapacity);
    EXPECT_NE(h->StepForward(), nullptr);
    EXPECT_EQ(h->StepForward(), nullptr);
    // Two steps back leave two entries ahead, and Append has to discard both of them.
    h->StepBack();
    h->StepBack();
    h->Append(7, 0, 0);
    EXPECT_EQ(h->StepForward(), nullptr) << "a new edit after two undos leaves nothing to redo";
}

TEST(HexEditLayout, GeometryOfTheMainWindowBuffer)
{
    HexLayoutInput in;
    in.bytesPerLine = 16;
    in.cw = 8;
    in.lh = 15;
    in.adrSize = 5;
    in.displayLength = 512 * 1024;
    in.clientWidth = 700;
    in.clientHeight = 5 + 15 + 5 + 20 * 15; // caption plus exactly 20 rows
    // Worked from the inputs: the address takes 5 * 8 = 40 pixels. A half has 8 bytes of three
    // characters less the last gap, 23 * 8 = 184. Data starts at 5 + 15 + 5 = 25, and 300 / 15
    // gives 20 rows.
    const HexLayout l(in);
    EXPECT_EQ(l.AddressX(), 15);
    EXPECT_EQ(l.AddressWidth(), 40);
    EXPECT_EQ(l.HexX(), 80);
    EXPECT_EQ(l.HalfWidth(), 184);
    EXPECT_EQ(l.RightX(), 277);
    EXPECT_EQ(l.AsciiX(), 481);
    EXPECT_EQ(l.AsciiWidth(), 128);
    EXPECT_EQ(l.DataTop(), 25);
    EXPECT_EQ(l.FullRows(), 20);
    EXPECT_EQ(l.VisibleRows(), 20);
    EXPECT_EQ(l.PartialRowHeight(), 15);
    EXPECT_EQ(l.TotalLines(), 32768);
    EXPECT_EQ(l.MaxTopLine(), 32768 - 20);
    EXPECT_EQ(l.MaxHorizontal(), 0);
    EXPECT_EQ(l.HexByteX(0), 80);
    EXPECT_EQ(l.HexByteX(7), 80 + 21 * 8);
    EXPECT_EQ(l.HexByteX(8), 277);
    EXPECT_EQ(l.AsciiByteX(15), 481 + 120);

    // Seven more pixels show part of a 21st row. It counts as visible but not as full.
    in.clientHeight += 7;
    in.clientWidth = 400;
    const HexLayout partial(in);
    EXPECT_EQ(partial.FullRows(), 20);
    EXPECT_EQ(partial.VisibleRows(), 21);
    EXPECT_EQ(partial.PartialRowHeight(), 7);
    // The text column ends at 481 + 128 = 609, so 234 pixels can be scrolled.
    EXPECT_EQ(partial.MaxHorizontal(), 609 - 400 + 15 + 10);

    in.showCaption = false;
    EXPECT_EQ(HexLayout(in).DataTop(), 5);
}

TEST(HexEditLayout, HitTestFindsAreaColumnAndNibble)
{
    HexLayoutInput in;
    in.cw = 8;
    in.lh = 15;
    in.adrSize = 5;
    in.displayLength = 16 * 3 + 5; // the last line ends after five bytes
    in.clientWidth = 700;
    in.clientHeight = 300;
    const HexLayout l(in);
    const int y0 = l.RowY(0) + 3;
    const int y2 = l.RowY(2) + 3;
    struct Case {
        const char* name;
        int x;
        int y;
        int row;
        int column;
        int area;
        int nibble;
    };
    // The x values follow from HexX 80 and 24 pixels per byte. At x = 100 the offset 20 lies in
    // the gap after byte 0's digits, which counts as its low digit. Points right of the text take
    // the last byte of their line: column 15, or column 4 on the short one.
    const Case cases[] = {
        {"address column", 20, y0, 0, 0, hexedit::kAreaAddress, 0},
        {"first digit of byte 0", 81, y0, 0, 0, hexedit::kAreaHexLeft, 0},
        {"second digit of byte 0", 89, y0, 0, 0, hexedit::kAreaHexLeft, 1},
        {"byte 1 high", 80 + 24 + 1, y0, 0, 1, hexedit::kAreaHexLeft, 0},
        {"right half first byte", 278, y0, 0, 8, hexedit::kAreaHexRight, 0},
        {"ascii column 3", 481 + 3 * 8 + 2, y0, 0, 3, hexedit::kAreaAscii, 0},
        {"beyond the text column", 690, y0, 0, 15, hexedit::kAreaAscii, 0},
        {"last line ends mid-line", 690, y2 + 15, 3, 4, hexedit::kAreaAscii, 1},
        {"below the data", 100, 290, -1, 0, hexedit::kAreaHexLeft, 0},
        {"above the data counts as row 0", 100, 2, 0, 0, hexedit::kAreaHexLeft, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const hexedit::HitResult r = l.HitTest(c.x, c.y, 0, 0);
        EXPECT_EQ(r.row, c.row);
        EXPECT_EQ(r.area, c.area);
        // With row -1 there is no cell, so column and nibble are not compared.
        if (c.row >= 0) {
            EXPECT_EQ(r.column, c.column);
            EXPECT_EQ(r.nibble, c.nibble);
        }
    }
}

TEST(HexEditLayout, AddressTextHasTheColumnsDigits)
{
    const struct {
        std::int64_t address;
        int digits;
        const char* text;
    } cases[] = {{0x8000, 5, "08000"}, {0x10, 4, "0010"},        {0x10000, 4, "1000"}, {0x7FFF0, 5, "7FFF0"},
                 {0x123, 9, "0123"},   {0xABCDEF, 7, "0ABCDEF"}, {0x5, 1, "5"}};
    for (const auto& c : cases) {
        EXPECT_EQ(hexedit::FormatAddress(c.address, c.digits), c.text) << c.address;
    }
}
