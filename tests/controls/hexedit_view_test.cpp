// The view driven like a user drives it: keys, mouse, wheel, undo and search.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <array>
#include <functional>

#include "tests/controls/hexedit_testing.h"

namespace {

// Sends synthetic key, mouse and wheel events to a shown control and checks the bytes, caret,
// selection, scrolling, undo, searches and painted pixels that result. The fixture owns the
// control, which does not exist until a test calls Make; a second Make replaces it with a fresh
// one. Key and Type feed the keyboard path, while CaretTo and HexPoint turn a cell into a caret
// position or a pixel. The position handler records its calls in events_ and lastEvent_. Painting
// tests call RenderView on a QImage and read colours back.
class HexView : public ::testing::Test {
protected:
    // Shows the control at a fixed size and gives it the focus, since rows, scroll limits and
    // selection painting depend on both. Tests take the row count from Layout() because it follows
    // from the font.
    void Make(int bytes)
    {
        edit_ = MakeHexEdit(bytes);
        edit_->resize(700, 420);
        edit_->show();
        edit_->activateWindow();
        edit_->setFocus();
        QApplication::processEvents();
        // Installed after the pending events have run, so position changes raised while the window
        // opens are not counted. A second Make does not reset events_.
        edit_->OnPositionChange = [this](QObject*, int line, int row, int page) {
            ++events_;
            lastEvent_ = {line, row, page};
        };
    }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(edit_.get(), static_cast<Qt::Key>(key), mods);
    }
    void Type(const char* text)
    {
        for (const char* p = text; *p != '\0'; ++p) {
            QTest::keyClick(edit_.get(), *p);
        }
    }
    std::uint8_t Byte(int index) const
    {
        // An index outside the image leaves the 0 in place, so a failed read looks like a zero
        // byte.
        std::uint8_t b = 0;
        edit_->GetData(index, 1, &b);
        return b;
    }
    // Index takes the bytes per line as an argument; 16 matches the line length used in these
    // tests.
    std::int64_t CaretIndex() const { return edit_->Caret().Index(16); }
    // Puts the caret on a byte of the first screen, in the hex columns.
    void CaretTo(int index, bool low = false)
    {
        // Byte 0x11 becomes column 1, row 1. The ASSERT ends just this helper on failure, not the
        // test that called it.
        ASSERT_TRUE(edit_->SetFocusPosition(index % 16, index / 16, 0, true, low, false));
    }
    QPoint HexPoint(int row, int column, bool low = false) const
    {
        // Aims one pixel right and two pixels below the corner of the digit, so the point falls
        // inside the cell. The row counts from the top of the window, not from the start of the
        // buffer.
        const auto& l = edit_->Layout();
        return QPoint(l.HexByteX(column) + (low ? l.Input().cw : 0) + 1, l.RowY(row) + 2);
    }

    std::unique_ptr<THexEdit> edit_;
    int events_ = 0;
    std::array<int, 3> lastEvent_{};
};

} // namespace

TEST_F(HexView, TypingTwoHexDigitsWritesTheByteInTheModifiedColour)
{
    Make(0x1000);
    CaretTo(0x10);
    // Each digit replaces one nibble: 0xFF becomes 0xAF, then 0xA5, and the caret moves on to the
    // high digit of 0x11.
    Type("A5");
    EXPECT_EQ(Byte(0x10), 0xA5);
    EXPECT_EQ(edit_->Image().Attr(0x10).colour, clRed);
    // The count goes up per nibble, not per byte, which lets undo tell when a byte is back to
    // unmodified.
    EXPECT_EQ(edit_->Image().Attr(0x10).modifyCount, 2);
    EXPECT_EQ(CaretIndex(), 0x11);
    EXPECT_EQ(edit_->Caret().nibble, 0);
    EXPECT_EQ(events_, 2);
    EXPECT_EQ(lastEvent_, (std::array<int, 3>{1, 1, 0}));

    Type("g");
    EXPECT_EQ(Byte(0x11), 0xFF);
    EXPECT_EQ(events_, 2) << "a non-hex character raises nothing";
    // The refused "g" must not have moved the caret, because this digit still lands in the high
    // nibble of 0x11: 0xFF becomes 0xCF.
    Type("c");
    EXPECT_EQ(Byte(0x11), 0xCF) << "lower-case digits count";
}

TEST_F(HexView, TextColumnTakesEveryCharacter)
{
    Make(0x1000);
    ASSERT_TRUE(edit_->SetFocusPosition(4, 0, 0, false, false, false));
    // The text column stores the whole character code in one step, so a letter that is no hex
    // digit is valid here.
    Type("g");
    EXPECT_EQ(Byte(4), 0x67);
    // Backspace deletes nothing; its character code 0x08 is written to the next byte.
    Key(Qt::Key_Backspace);
    EXPECT_EQ(Byte(5), 0x08);
    EXPECT_EQ(edit_->Caret().area, hexedit::kAreaAscii);
}

TEST_F(HexView, NothingIsTypedReadOnlyOrWithControl)
{
    Make(0x1000);
    CaretTo(0);
    edit_->SetReadOnly(true);
    Type("12");
    EXPECT_EQ(Byte(0), 0xFF);
    edit_->SetReadOnly(false);
    // "A" is a valid hex digit, so Control is the reason for the refusal. The empty history below
    // shows that refused keys leave no entry either.
    QTest::keyClick(edit_.get(), 'A', Qt::ControlModifier);
    EXPECT_EQ(Byte(0), 0xFF);
    EXPECT_EQ(edit_->History().Count(), 0);
}

TEST_F(HexView, LastByteLowNibbleKeepsTheCaret)
{
    Make(0x1000);
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(CaretIndex(), 0xFFF);
    EXPECT_EQ(edit_->Caret().nibble, 1);
    // Typing on the low digit normally steps to the next byte. Here there is none, so the caret
    // stays and a further digit would overwrite the same nibble.
    Type("7");
    EXPECT_EQ(Byte(0xFFF), 0xF7);
    EXPECT_EQ(CaretIndex(), 0xFFF);
    EXPECT_EQ(edit_->Caret().nibble, 1);
}

TEST_F(HexView, KeyTableAtTheEndsOfAHalfMegabyteBuffer)
{
    // 0x80000 bytes are 32768 lines, far more than the window shows, so both ends of the scroll
    // range can be reached.
    Make(0x80000);
    const int maxTop = edit_->Layout().MaxTopLine();
    ASSERT_GT(maxTop, 0);

    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(CaretIndex(), 0x7FFFF);
    EXPECT_EQ(edit_->Caret().nibble, 1);
    EXPECT_EQ(edit_->TopLine(), maxTop);
    Key(Qt::Key_Right);
    EXPECT_EQ(CaretIndex(), 0x7FFFF) << "no step past the last byte";
    Key(Qt::Key_Down);
    EXPECT_EQ(CaretIndex(), 0x7FFFF);
    Key(Qt::Key_PageDown);
    EXPECT_EQ(CaretIndex(), 0x7FFFF);
    EXPECT_EQ(edit_->TopLine(), maxTop);

    Key(Qt::Key_PageUp);
    // A page is the number of full rows; a partly visible bottom row does not count.
    EXPECT_EQ(edit_->TopLine(), maxTop - edit_->Layout().FullRows());
    Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(CaretIndex(), 0);
    EXPECT_EQ(edit_->TopLine(), 0);
    Key(Qt::Key_Left);
    EXPECT_EQ(CaretIndex(), 0) << "no step before byte 0";
    EXPECT_EQ(edit_->Caret().nibble, 0);
    Key(Qt::Key_Up);
    EXPECT_EQ(CaretIndex(), 0);
    Key(Qt::Key_PageUp);
    EXPECT_EQ(CaretIndex(), 0);

    // Walking down a screen and one more line scrolls by one.
    const int rows = edit_->Layout().FullRows();
    // The first rows - 1 steps reach the bottom row, and the last one scrolls. The caret is then
    // on line "rows" while its window row stays rows - 1.
    for (int i = 0; i < rows; ++i) {
        Key(Qt::Key_Down);
    }
    EXPECT_EQ(CaretIndex(), rows * 16);
    EXPECT_EQ(edit_->TopLine(), 1);
    EXPECT_EQ(edit_->Caret().row, rows - 1);
    Key(Qt::Key_End);
    EXPECT_EQ(CaretIndex(), rows * 16 + 15);

    // Page Down repeatedly ends on the last page, never past the buffer.
    for (int i = 0; i < 3000; ++i) {
        Key(Qt::Key_PageDown);
    }
    EXPECT_EQ(edit_->TopLine(), maxTop);
    EXPECT_LT(CaretIndex(), 0x80000);
}

TEST_F(HexView, LeftAndRightStepByNibble)
{
    Make(0x1000);
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        bool startLow;
        int index;
        int nibble;
    };
    // Plain arrows move one nibble. Ctrl+Left lands on the low digit of the byte before, from
    // either digit, and Ctrl+Right from a high digit lands on the high digit of the byte after.
    const Case cases[] = {
        {"ctrl+left from high", Qt::Key_Left, Qt::ControlModifier, false, 4, 1},
        {"left from high", Qt::Key_Left, Qt::NoModifier, false, 4, 1},
        {"left from low", Qt::Key_Left, Qt::NoModifier, true, 5, 0},
        {"ctrl+left from low", Qt::Key_Left, Qt::ControlModifier, true, 4, 1},
        {"right from high", Qt::Key_Right, Qt::NoModifier, false, 5, 1},
        {"right from low", Qt::Key_Right, Qt::NoModifier, true, 6, 0},
        {"ctrl+right from high", Qt::Key_Right, Qt::ControlModifier, false, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from byte 5, so the rows do not depend on their order.
        CaretTo(5, c.startLow);
        Key(c.key, c.mods);
        EXPECT_EQ(CaretIndex(), c.index);
        EXPECT_EQ(edit_->Caret().nibble, c.nibble);
    }
}

TEST_F(HexView, EndIsLimitedToAShortLastLine)
{
    Make(0x100);
    edit_->SetLastLines(5);
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(CaretIndex(), 0x104);
    Key(Qt::Key_Up);
    Key(Qt::Key_End);
    EXPECT_EQ(CaretIndex(), 0xFF);
    // The caret is in column 15 from the End key. Straight down would be 0x10F, outside the
    // buffer.
    Key(Qt::Key_Down);
    EXPECT_EQ(CaretIndex(), 0x104) << "column limited to the last byte";
}

TEST_F(HexView, ShiftExtendsTheSelectionAndPlainKeysCollapseIt)
{
    Make(0x1000);
    // The click sets both anchor and end to 0x22. Shift then moves just the end, 16 bytes per
    // line.
    QTest::mouseClick(edit_->viewport(), Qt::LeftButton, {}, HexPoint(2, 2));
    Key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(edit_->SelAnchor().Index(16), 0x22);
    EXPECT_EQ(edit_->SelEnd().Index(16), 0x32);
    Key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(edit_->SelEnd().Index(16), 0x42);
    // Without Shift the move starts from the selection's end, so the result is 0x52, and the
    // anchor joins it there.
    Key(Qt::Key_Down);
    EXPECT_EQ(edit_->SelAnchor(), edit_->SelEnd());
    EXPECT_EQ(edit_->SelEnd().Index(16), 0x52);
}

TEST_F(HexView, MouseClicksAndDrags)
{
    Make(0x1000);
    QWidget* vp = edit_->viewport();
    // Row 2, column 9 is byte 0x29. Columns from 8 on belong to the right half, which is reported
    // as an area of its own.
    QTest::mouseClick(vp, Qt::LeftButton, {}, HexPoint(2, 9, true));
    EXPECT_EQ(CaretIndex(), 0x29);
    EXPECT_EQ(edit_->Caret().nibble, 1);
    EXPECT_EQ(edit_->Caret().area, hexedit::kAreaHexRight);
    const int before = events_;

    // The address column takes no caret and raises nothing.
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(edit_->Layout().AddressX() + 2, 40));
    EXPECT_EQ(CaretIndex(), 0x29);
    EXPECT_EQ(events_, before);

    // Drag from byte 0x03 to byte 0x25.
    QTest::mousePress(vp, Qt::LeftButton, {}, HexPoint(0, 3));
    // Built by hand because a drag is recognised by the held buttons: the move names no button of
    // its own but carries the left one as pressed.
    QMouseEvent move(QEvent::MouseMove, HexPoint(2, 5), vp->mapToGlobal(HexPoint(2, 5)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, HexPoint(2, 5));
    EXPECT_EQ(edit_->SelAnchor().Index(16), 0x03);
    EXPECT_EQ(edit_->SelEnd().Index(16), 0x25);
    EXPECT_EQ(CaretIndex(), 0x25);

    // A click right of the text column on a short last line lands on the last byte.
    edit_->ModifyDisplayMainSize(2);
    edit_->SetLastLines(5);
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(690, edit_->Layout().RowY(2) + 2));
    EXPECT_EQ(CaretIndex(), 0x24);
}

TEST_F(HexView, WheelNotchTowardTheUserMovesOneLineDown)
{
    Make(0x1000);
    // Qt reports 120 units for one notch of a common wheel; a negative value means the wheel turns
    // toward the user.
    QWheelEvent wheel(QPointF(100, 100), edit_->mapToGlobal(QPoint(100, 100)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(edit_->viewport(), &wheel);
    EXPECT_EQ(edit_->TopLine(), 1);
    EXPECT_EQ(CaretIndex(), 0) << "the caret keeps its place";
}

TEST_F(HexView, UndoAndRedoTakeNibblesBackOneAtATime)
{
    Make(0x1000);
    CaretTo(0x10);
    Type("A5");
    ASSERT_TRUE(edit_->UndoData());
    EXPECT_EQ(Byte(0x10), 0xAF);
    // The first nibble's change is still in place, so the byte stays marked as modified with a
    // count of 1. Its colour returns to black when the second undo takes the count to 0.
    EXPECT_EQ(edit_->Image().Attr(0x10).colour, clRed);
    EXPECT_EQ(edit_->Image().Attr(0x10).modifyCount, 1);
    EXPECT_EQ(CaretIndex(), 0x10);
    EXPECT_EQ(edit_->Caret().nibble, 1);
    ASSERT_TRUE(edit_->UndoData());
    EXPECT_EQ(Byte(0x10), 0xFF);
    EXPECT_EQ(edit_->Image().Attr(0x10).colour, clBlack);
    EXPECT_EQ(edit_->Caret().nibble, 0);
    EXPECT_FALSE(edit_->UndoData());
    // Redo goes forward in typing order, so the high nibble returns first and the byte is 0xAF
    // again, not 0xA5.
    ASSERT_TRUE(edit_->RedoData());
    EXPECT_EQ(Byte(0x10), 0xAF);
    EXPECT_EQ(edit_->Image().Attr(0x10).colour, clRed);

    // A new edit leaves nothing to redo.
    CaretTo(0x30);
    // One undone nibble of 0x10 is still waiting for a redo at this point. The new edit drops it,
    // and the byte keeps the nibble that was already redone.
    Type("1");
    EXPECT_FALSE(edit_->RedoData());
    EXPECT_EQ(Byte(0x10), 0xAF);
}

TEST_F(HexView, ANewEditAfterSeveralUndosLeavesNothingToRedo)
{
    Make(0x1000);
    CaretTo(0x10);
    Type("A5");
    ASSERT_TRUE(edit_->UndoData());
    ASSERT_TRUE(edit_->UndoData());
    ASSERT_EQ(Byte(0x10), 0xFF);
    CaretTo(0x30);
    Type("1");
    // Both undone nibbles of 0x10 are gone from the history: a redo would
    // write a byte back that the user took away before the new edit.
    EXPECT_FALSE(edit_->RedoData());
    EXPECT_EQ(Byte(0x10), 0xFF);
    EXPECT_EQ(Byte(0x30), 0x1F);
    // One undo takes back the new nibble and the next finds nothing, so the history held that
    // single entry.
    ASSERT_TRUE(edit_->UndoData());
    EXPECT_EQ(Byte(0x30), 0xFF);
    EXPECT_FALSE(edit_->UndoData());
}

TEST_F(HexView, UndoOfATextEditReturnsToTheTextColumn)
{
    Make(0x1000);
    ASSERT_TRUE(edit_->SetFocusPosition(2, 1, 0, false, false, false));
    Type("Z");
    // Moves the caret to another byte and into the hex columns, so the undo has to restore both
    // the place and the area.
    CaretTo(0);
    ASSERT_TRUE(edit_->UndoData());
    EXPECT_EQ(Byte(0x12), 0xFF);
    EXPECT_EQ(edit_->Caret().area, hexedit::kAreaAscii);
    EXPECT_EQ(CaretIndex(), 0x12);
    // "Q" is no hex digit and would be ignored in the hex columns. That it is stored proves that
    // typing goes to the text column again.
    Type("Q");
    EXPECT_EQ(Byte(0x12), 'Q');
}

TEST_F(HexView, ReplacingTheImageClearsTheHistory)
{
    struct Case {
        const char* name;
        std::function<void(THexEdit&)> replace;
    };
    const Case cases[] = {
        {"device read",
         [](THexEdit& e) {
             // Writes the whole image at once, as opposed to the typed edits that the history
             // records.
             std::vector<std::uint8_t> img(0x1000, 0x11);
             e.SetData(0, 0x1000, img.data(), e.GetDataFontColor());
         }},
        {"blank", [](THexEdit& e) { e.InitBuff(false); }},
        {"resize", [](THexEdit& e) { e.ModifyDisplayMainSize(256); }},
        {"hex file load",
         [](THexEdit& e) {
             // The directory and its file exist until the lambda returns, so the load has to
             // finish inside it.
             QTemporaryDir dir;
             const QString name = dir.filePath(QStringLiteral("in.hex"));
             // Two data bytes, AB CD, at address 0008. The record's bytes add up to 0x182, and
             // 0x7E is the two's complement of the low byte 0x82. The second line is the end
             // record.
             ASSERT_TRUE(WriteFile(name, ":02000800ABCD7E\r\n:00000001FF\r\n"));
             ASSERT_TRUE(e.LoadFromHexFile(name));
         }},
        {"binary file load",
         [](THexEdit& e) {
             QTemporaryDir dir;
             const QString name = dir.filePath(QStringLiteral("in.bin"));
             ASSERT_TRUE(WriteFile(name, std::string(0x20, '\x5A')));
             ASSERT_TRUE(e.LoadFromBinFile(name));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(0x1000);
        CaretTo(0);
        // Leaves two entries that could be undone. Without them the checks after the replacement
        // would pass even if the history were kept.
        Type("12");
        // The lambda replaces the image first and then copies it, so "before" means before the
        // undo and redo attempts, not before the replacement.
        const std::vector<std::uint8_t> before = [&] {
            c.replace(*edit_);
            return Contents(*edit_);
        }();
        EXPECT_FALSE(edit_->UndoData());
        EXPECT_FALSE(edit_->RedoData());
        EXPECT_EQ(Contents(*edit_), before) << "undo never writes into the new image";
    }
}

TEST_F(HexView, HistoryKeepsTheLastTenThousandNibbles)
{
    Make(0x4000);
    CaretTo(0);
    // One nibble more than the history holds. 10001 nibbles fill bytes 0 to 4999 and the high
    // digit of byte 5000, well inside the 0x4000 bytes.
    const int typed = hexedit::EditHistory::kCapacity + 1;
    for (int i = 0; i < typed; ++i) {
        QTest::keyClick(edit_.get(), '0');
    }
    EXPECT_EQ(edit_->History().Count(), hexedit::EditHistory::kCapacity);
    int undone = 0;
    while (edit_->UndoData()) {
        ++undone;
        // Each undo lowers Count by one but leaves the entry stored for a redo, so the entry at
        // position Count is the one just undone. The caret must stand on its byte and nibble.
        const auto& e = edit_->History().At(edit_->History().Count());
        ASSERT_EQ(CaretIndex(), e.index);
        ASSERT_EQ(edit_->Caret().nibble, e.kind == hexedit::EditHistory::kLowNibble ? 1 : 0);
    }
    EXPECT_EQ(undone, hexedit::EditHistory::kCapacity);
    // The entry for the first high nibble was pushed out, so its 0 cannot be undone. The low
    // nibble goes back to F, which gives 0x0F.
    EXPECT_EQ(Byte(0), 0x0F) << "the first nibble's edit stays";
    EXPECT_EQ(Byte(1), 0xFF);
}

TEST_F(HexView, ProtectedByteRefusedByTheHandlerKeepsItsValue)
{
    Make(0x1000);
    edit_->SetProtected(0, 4, 0, 4);
    int asked = 0;
    // The handler gets the display line first and the column second, whatever the parameter names
    // suggest: byte 4 arrives as 0 and 4. The value is the complete new byte, 0x3F for a "3" typed
    // over the high digit of 0xFF, and it comes by reference.
    edit_->OnProtectedChange = [&](QObject*, int row, int line, unsigned char& value, bool& allow) {
        ++asked;
        EXPECT_EQ(row, 0);
        EXPECT_EQ(line, 4);
        EXPECT_EQ(value, 0x3F);
        allow = false;
    };
    CaretTo(4);
    Type("3");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Byte(4), 0xFF);
    EXPECT_EQ(edit_->Image().Attr(4).colour, clBlack);
    EXPECT_EQ(edit_->History().Count(), 1) << "the edit stays in the history";

    // This handler does not touch the last argument, and the edit goes through, so a handler has
    // to clear that flag to refuse.
    edit_->OnProtectedChange = [](QObject*, int, int, unsigned char& value, bool&) { value = 0x77; };
    Type("1");
    EXPECT_EQ(Byte(4), 0x77) << "the handler may replace the byte";
}

TEST_F(HexView, ByteAndTextSearches)
{
    Make(0x1000);
    EXPECT_TRUE(edit_->FindHexData(0xFF));
    EXPECT_EQ(CaretIndex(), 0);
    EXPECT_FALSE(edit_->FindHexData(0x00));
    EXPECT_FALSE(edit_->FindNextAsciiData("AB", 2)) << "no text search yet";

    const std::uint8_t ab[2] = {'A', 'B'};
    edit_->SetData(0x20, 2, ab, clBlack);
    edit_->SetData(0xF00, 2, ab, clBlack);
    ASSERT_TRUE(edit_->FindAsciiData("AB", 2));
    EXPECT_EQ(edit_->SelAnchor().Index(16), 0x20);
    // The end of a selection is its last byte, not one past it: two characters cover 0x20 and
    // 0x21. The caret goes to the first of them.
    EXPECT_EQ(edit_->SelEnd().Index(16), 0x21);
    EXPECT_EQ(CaretIndex(), 0x20);
    ASSERT_TRUE(edit_->FindNextAsciiData("AB", 2));
    EXPECT_EQ(CaretIndex(), 0xF00);
    EXPECT_GE(0xF00 / 16, edit_->TopLine());
    EXPECT_LT(0xF00 / 16, edit_->TopLine() + edit_->Layout().FullRows()) << "scrolled into view";
    // No third copy exists, and the search does not wrap around to 0x20.
    EXPECT_FALSE(edit_->FindNextAsciiData("AB", 2));

    const std::uint8_t zero = 0;
    edit_->SetData(0x40, 1, &zero, clBlack);
    ASSERT_TRUE(edit_->FindHexData(0x00));
    EXPECT_EQ(CaretIndex(), 0x40);
    EXPECT_FALSE(edit_->FindHexNext());
    // No byte in the image has the value 0x01, so this match can come just from the zero stored at
    // 0x40.
    EXPECT_TRUE(edit_->FindAsciiData("\x01", 1)) << "0x01 in the text matches a zero byte";
    EXPECT_EQ(CaretIndex(), 0x40);
}

TEST_F(HexView, MakeVisibleNeverPassesTheLastCell)
{
    Make(0x80000);
    // 0x80000 is one past the last cell and is refused outright. A valid start with too great a
    // length, as below, is cut instead.
    EXPECT_FALSE(edit_->MakeVisible(0x80000, 0, true));
    EXPECT_FALSE(edit_->MakeVisible(-1, 0, true));
    // 100 bytes from 0x7FFFE would run past the end, so the selection stops at 0x7FFFF.
    ASSERT_TRUE(edit_->MakeVisible(0x7FFFE, 100, true));
    EXPECT_EQ(edit_->SelEnd().Index(16), 0x7FFFF);
    EXPECT_EQ(CaretIndex(), 0x7FFFE);
    EXPECT_EQ(edit_->TopLine(), edit_->Layout().MaxTopLine());
}

TEST_F(HexView, ShrinkingTheBufferClampsPositionsAndStillPaints)
{
    Make(0x80000);
    Key(Qt::Key_End, Qt::ControlModifier);
    // Separates the anchor from the selection end. Both then lie beyond the new size and have to
    // be clamped individually.
    Key(Qt::Key_Up, Qt::ShiftModifier);
    // 512 lines of 16 bytes leave 0x2000 cells.
    ASSERT_TRUE(edit_->ModifyDisplayMainSize(512));
    EXPECT_LT(CaretIndex(), 0x2000);
    EXPECT_LT(edit_->SelAnchor().Index(16), 0x2000);
    EXPECT_LT(edit_->SelEnd().Index(16), 0x2000);
    EXPECT_LE(edit_->TopLine(), edit_->Layout().MaxTopLine());
    QImage img(edit_->viewport()->size(), QImage::Format_RGB32);
    QPainter p(&img);
    // Painting and typing use the stored positions, so both are run to show that they stay within
    // the smaller buffer.
    edit_->RenderView(p);
    Type("1");
    EXPECT_LT(CaretIndex(), 0x2000);
}

TEST_F(HexView, ModifiedBytesArePaintedInTheirColour)
{
    Make(0x1000);
    CaretTo(0x11);
    Type("00");
    QImage img(edit_->viewport()->size(), QImage::Format_RGB32);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter p(&img);
        edit_->RenderView(p);
    }
    const auto& l = edit_->Layout();
    auto countRed = [&](int x0, int y0, int w, int h) {
        int red = 0;
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                const QColor c = img.pixelColor(x, y);
                // A loose test for red, because smoothed glyph edges are not pure red.
                red += c.red() > 150 && c.green() < 100 && c.blue() < 100;
            }
        }
        return red;
    };
    const int cw = l.Input().cw;
    const int lh = l.Input().lh;
    EXPECT_GT(countRed(l.HexByteX(1), l.RowY(1), 2 * cw, lh), 0) << "byte 0x11 in red";
    // Looks at 0x13 and not at 0x12, because after two digits the caret stands on 0x12.
    EXPECT_EQ(countRed(l.HexByteX(3), l.RowY(1), 2 * cw, lh), 0) << "byte 0x13 not";
}

TEST_F(HexView, ScrollBarFollowsTheViewAndItsActionsMoveIt)
{
    Make(0x80000);
    QScrollBar* bar = edit_->verticalScrollBar();
    const int rows = edit_->Layout().FullRows();
    EXPECT_EQ(bar->maximum(), edit_->Layout().MaxTopLine());
    EXPECT_EQ(bar->pageStep(), rows);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(edit_->TopLine(), 1);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(edit_->TopLine(), 1 + rows);
    EXPECT_EQ(bar->value(), 1 + rows);
    // The view follows the step and page actions. After this one the bar's value must be set back
    // too, or bar and view would disagree.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(edit_->TopLine(), 1 + rows) << "other codes do not move the view";
    EXPECT_EQ(bar->value(), 1 + rows);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(edit_->TopLine(), 0);

    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), edit_->Layout().MaxTopLine());

    // A buffer that fits the window has no vertical bar.
    edit_->ModifyDisplayMainSize(4);
    EXPECT_EQ(edit_->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(edit_->TopLine(), 0);
}

TEST_F(HexView, ResizeAndFontChangeSettleTheViewBeforeAnyPaint)
{
    Make(0x1000);
    // Puts the view at its lowest position. As soon as more rows fit, that top line lies beyond
    // the new limit and has to be pulled back.
    Key(Qt::Key_End, Qt::ControlModifier);
    QScrollBar* bar = edit_->verticalScrollBar();
    const int atBottom = edit_->TopLine();
    ASSERT_EQ(atBottom, edit_->Layout().MaxTopLine());
    ASSERT_GT(atBottom, 0);

    // Each change shows more rows, so the bottom of the buffer needs a lower
    // top line: view and bar must follow at once, not at the next paint.
    const std::function<void()> changes[] = {
        [this] { edit_->resize(700, 900); },
        [this] {
            QFont f = edit_->font();
            f.setPixelSize(9);
            edit_->setFont(f);
        },
    };
    int previous = atBottom;
    for (const auto& change : changes) {
        change();
        const int maxTop = edit_->Layout().MaxTopLine();
        EXPECT_LT(maxTop, previous);
        EXPECT_EQ(edit_->TopLine(), maxTop);
        EXPECT_EQ(bar->maximum(), maxTop);
        EXPECT_EQ(bar->value(), maxTop);
        // The second change starts from the enlarged window, so its limit has to fall below the
        // first one's, not just below the original.
        previous = maxTop;
    }

    // A paint draws that state and changes none of it.
    edit_->grab();
    QApplication::processEvents();
    EXPECT_EQ(edit_->TopLine(), previous);
    EXPECT_EQ(bar->maximum(), previous);
    EXPECT_EQ(bar->value(), previous);
}

// Timing: the auto-scroll timer gets up to 5 s to move the view three lines;
// after the release the view must stay put for 50 ms.
TEST_F(HexView, DraggingBelowTheWindowScrollsTheSelectionOn)
{
    Make(0x80000);
    QWidget* vp = edit_->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, HexPoint(0, 0));
    // The pointer is 14 pixels below the viewport but over column 4, so the selection end keeps a
    // definite column while the view scrolls.
    const QPoint below(HexPoint(0, 4).x(), vp->height() + 14);
    QMouseEvent move(QEvent::MouseMove, below, vp->mapToGlobal(below), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    // The auto-scroll runs on its own timer; wait until it has moved the view.
    for (int i = 0; i < 500 && edit_->TopLine() < 3; ++i) {
        QTest::qWait(10);
    }
    EXPECT_GE(edit_->TopLine(), 3);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, HexPoint(edit_->Layout().FullRows() - 1, 4));
    // Read after the release, when the timer should no longer move the view. The selection end is
    // expected on the last full row counted from this line.
    const int stopped = edit_->TopLine();
    EXPECT_EQ(edit_->SelAnchor().Index(16), 0);
    EXPECT_EQ(edit_->SelEnd().Line(), stopped + edit_->Layout().FullRows() - 1);
    EXPECT_EQ(edit_->SelEnd().column, 4);
    QTest::qWait(50);
    EXPECT_EQ(edit_->TopLine(), stopped) << "the release stops the auto-scroll";
}

TEST_F(HexView, SelectionAndTwinHighlightArePaintedOnlyWithTheFocus)
{
    Make(0x1000);
    // No move event is sent in between: the release alone extends the selection to byte 0x16.
    QTest::mousePress(edit_->viewport(), Qt::LeftButton, {}, HexPoint(1, 2));
    QTest::mouseRelease(edit_->viewport(), Qt::LeftButton, {}, HexPoint(1, 6));
    const auto& l = edit_->Layout();
    // Renders a new image for every sample, so a change of focus between two samples shows up. The
    // painter is ended before the pixel is read.
    auto colourAt = [&](int x, int y) {
        QImage img(edit_->viewport()->size(), QImage::Format_RGB32);
        QPainter p(&img);
        edit_->RenderView(p);
        p.end();
        return img.pixelColor(x, y);
    };
    const QColor selected = TColorToQColor(edit_->GetSelectedBkColor());
    const QColor twin = TColorToQColor(edit_->GetFocusBkColor());
    // A corner of byte 0x14 (selected) in the hex and text columns; the caret
    // on byte 0x16 has its twin marked in the text column.
    const int y = l.RowY(1) + 1;
    EXPECT_EQ(colourAt(l.HexByteX(4), y), selected);
    EXPECT_EQ(colourAt(l.AsciiByteX(4), y), selected);
    EXPECT_EQ(colourAt(l.HexByteX(8), y), QColor(Qt::white));
    // Takes the last pixel column of the character cell, where the background is likely to be free
    // of ink. Byte 0x16 is also the selection's end, yet its text cell shows the twin colour.
    EXPECT_EQ(colourAt(l.AsciiByteX(6) + l.Input().cw - 1, y), twin);

    // Sent straight to the control, so the result does not depend on how the window system hands
    // out the focus.
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(edit_.get(), &out);
    EXPECT_EQ(colourAt(l.HexByteX(4), y), QColor(Qt::white));
    EXPECT_EQ(colourAt(l.AsciiByteX(6) + l.Input().cw - 1, y), QColor(Qt::white));
    EXPECT_FALSE(edit_->CaretShown());
}

TEST_F(HexView, DragAutoScrollSpeedGrowsWithTheDistance)
{
    Make(0x80000);
    QWidget* vp = edit_->viewport();
    const int top = edit_->Layout().DataTop();
    const int bottom = vp->height();
    struct Case {
        const char* name;
        int y;
        bool running;
        int direction;
        int reload;
    };
    // The reload value is one less than the ticks per line: 5 means a line every 6 ticks, 1 a line
    // every 2. The pointer at y = bottom is already the first pixel outside, hence 1 pixel below.
    const Case cases[] = {
        {"1 pixel below: a line every 6 ticks", bottom, true, 1, 5},
        {"15 pixels below: a line every 2 ticks", bottom + 14, true, 1, 1},
        {"far below: still every 2 ticks", bottom + 300, true, 1, 1},
        {"6 pixels above the data", top - 6, true, -1, 3},
        {"back inside the data", top + 30, false, 0, 0},
    };
    // One press serves all cases, so each move must replace the direction and speed of the one
    // before, and the last must stop the scrolling.
    QTest::mousePress(vp, Qt::LeftButton, {}, HexPoint(3, 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at(200, c.y);
        QMouseEvent move(QEvent::MouseMove, at, vp->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
        EXPECT_EQ(edit_->MouseRepeatRunning(), c.running);
        if (c.running) {
            EXPECT_EQ(edit_->MouseRepeatDirection(), c.direction);
            EXPECT_EQ(edit_->MouseRepeatReload(), c.reload);
        }
    }
    QTest::mouseRelease(vp, Qt::LeftButton, {}, HexPoint(3, 3));
}

TEST_F(HexView, AShortBufferLeavesTheRowsBelowItsEndWhite)
{
    Make(0x20);
    // 0x20 bytes fill rows 0 and 1, and five more give row 2 with bytes 0x20 to 0x24.
    edit_->SetLastLines(5);
    std::vector<std::uint8_t> zeros(0x25, 0x00);
    edit_->SetData(0, 0x25, zeros.data(), clBlack);
    QImage img(edit_->viewport()->size(), QImage::Format_RGB32);
    {
        QPainter p(&img);
        edit_->RenderView(p);
    }
    const auto& l = edit_->Layout();
    // Counts every pixel that is not white, so it reports stray backgrounds and lines as well as
    // glyphs.
    auto inkIn = [&](int x0, int y0, int w, int h) {
        int ink = 0;
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                ink += img.pixelColor(x, y) != QColor(Qt::white);
            }
        }
        return ink;
    };
    const int cw = l.Input().cw;
    const int lh = l.Input().lh;
    EXPECT_GT(inkIn(l.HexByteX(4), l.RowY(2), 2 * cw, lh), 0) << "byte 0x24 is drawn";
    EXPECT_EQ(inkIn(l.HexByteX(5), l.RowY(2), 2 * cw, lh), 0) << "nothing after the last byte";
    EXPECT_EQ(inkIn(l.AddressX(), l.RowY(3), l.AddressWidth(), lh), 0) << "no address below it";
    EXPECT_GT(inkIn(l.AddressX(), l.RowY(2), l.AddressWidth(), lh), 0);
}

TEST_F(HexView, TypingBringsACaretOutOfViewBackIntoTheWindow)
{
    Make(0x1000);
    // A positive count scrolls down. Several notches travel in one event, and each must move one
    // line.
    auto turnWheel = [&](int notches) {
        QWheelEvent wheel(QPointF(100, 100), edit_->mapToGlobal(QPoint(100, 100)), QPoint(),
                          QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(edit_->viewport(), &wheel);
    };
    // Caret above the window.
    CaretTo(0x10);
    turnWheel(6);
    ASSERT_EQ(edit_->TopLine(), 6);
    Type("4");
    EXPECT_EQ(Byte(0x10), 0x4F);
    EXPECT_EQ(edit_->TopLine(), 0);
    EXPECT_TRUE(edit_->CaretShown());
    // Typing also collapses the selection: both ends follow the caret to its new nibble.
    EXPECT_EQ(edit_->SelAnchor(), edit_->Caret());
    EXPECT_EQ(edit_->SelEnd(), edit_->Caret());

    // Caret below the window.
    Key(Qt::Key_End, Qt::ControlModifier);
    const int maxTop = edit_->Layout().MaxTopLine();
    turnWheel(-10);
    ASSERT_EQ(edit_->TopLine(), maxTop - 10);
    // Ctrl+End left the caret on the low digit. This step reaches the high digit of the same byte,
    // so the "7" below gives 0x7F.
    Key(Qt::Key_Left);
    Type("7");
    EXPECT_EQ(Byte(0xFFF), 0x7F);
    EXPECT_EQ(edit_->TopLine(), maxTop);
    EXPECT_TRUE(edit_->CaretShown());
}

TEST_F(HexView, PageDownIsLimitedToAShortLastLine)
{
    Make(0x1000);
    edit_->SetLastLines(5);
    const int rows = edit_->Layout().FullRows();
    // Column 10 on the bottom row: the last page puts the short last line there.
    ASSERT_TRUE(edit_->SetFocusPosition(10, rows - 1, 0, true, false, false));
    for (int i = 0; i < 40; ++i) {
        Key(Qt::Key_PageDown);
    }
    EXPECT_EQ(edit_->TopLine(), edit_->Layout().MaxTopLine());
    // Column 10 of the last line would be 0x100A, outside the buffer, so the caret moves back to
    // column 4.
    EXPECT_EQ(CaretIndex(), 0x1004);
    Type("0");
    EXPECT_EQ(Byte(0x1004), 0x0F);
}

// The caret is drawn where the digit or character it stands on is painted.
TEST_F(HexView, CaretStandsOnTheClickedDigitOrCharacter)
{
    Make(0x1000);
    const auto& l = edit_->Layout();
    const int cw = l.Input().cw;
    // Works out the digit's position from the column instead of calling HexByteX: three characters
    // per byte, plus the gap between the halves from column 8 on. The caret is thus checked
    // against a second calculation.
    auto hexX = [&](int column, bool low) {
        return l.HexX() + 3 * column * cw + (column >= 8 ? edit_->nHexLHexRSpace() : 0) + (low ? cw : 0);
    };
    struct Case {
        const char* name;
        int row;
        int column;
        bool ascii;
        bool low;
        int x;
    };
    const Case cases[] = {
        {"left half, high digit", 1, 2, false, false, hexX(2, false)},
        {"left half, low digit", 1, 2, false, true, hexX(2, true)},
        {"right half, low digit", 3, 13, false, true, hexX(13, true)},
        {"text column", 2, 11, true, false, l.AsciiX() + 11 * cw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clicks in the middle of the character, so a rounding error at its edges cannot pick the
        // neighbour.
        const QPoint at(c.x + cw / 2, l.RowY(c.row) + 2);
        QTest::mouseClick(edit_->viewport(), Qt::LeftButton, {}, at);
        ASSERT_EQ(CaretIndex(), c.row * 16 + c.column);
        ASSERT_TRUE(edit_->CaretShown());
        EXPECT_EQ(edit_->CaretRect().x(), c.x);
        EXPECT_EQ(edit_->CaretRect().y(), l.RowY(c.row));
        EXPECT_EQ(edit_->CaretRect().width(), cw);
    }
    // Two steps to the right in the text column move one character on.
    Key(Qt::Key_Right);
    Key(Qt::Key_Right);
    EXPECT_EQ(edit_->CaretRect().x(), l.AsciiX() + 12 * cw);
}

TEST_F(HexView, ReleaseBelowTheDataPutsTheCaretOnTheLowDigitOfTheSelectionEnd)
{
    Make(0x40);
    QWidget* vp = edit_->viewport();
    const auto& l = edit_->Layout();
    ASSERT_GT(l.FullRows(), 6) << "the window shows rows below the data";
    QTest::mousePress(vp, Qt::LeftButton, {}, HexPoint(0, 3));
    QMouseEvent move(QEvent::MouseMove, HexPoint(1, 5), vp->mapToGlobal(HexPoint(1, 5)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    // Row 5 is below the four data rows, so the release point names no byte. The selection end
    // from the last move, 0x15, has to stand, and the caret goes there.
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(HexPoint(5, 5).x(), l.RowY(5) + 2));
    EXPECT_EQ(edit_->SelAnchor().Index(16), 0x03);
    EXPECT_EQ(CaretIndex(), 0x15);
    EXPECT_EQ(edit_->Caret().nibble, 1);
    EXPECT_EQ(edit_->CaretRect().x(), l.HexByteX(5) + l.Input().cw);
    Type("9");
    EXPECT_EQ(Byte(0x15), 0xF9) << "typing goes to the low digit";
}

TEST_F(HexView, UndoReturnsTheCaretToWhereTheByteWasLastTyped)
{
    Make(0x1000);
    QWidget* vp = edit_->viewport();
    QTest::mouseClick(vp, Qt::LeftButton, {}, HexPoint(1, 0));
    Type("1");
    // One line down, the same byte is on the window's first row.
    QWheelEvent wheel(QPointF(100, 100), edit_->mapToGlobal(QPoint(100, 100)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(vp, &wheel);
    ASSERT_EQ(edit_->TopLine(), 1);
    QTest::mouseClick(vp, Qt::LeftButton, {}, HexPoint(0, 0, true));
    Type("2");
    ASSERT_EQ(Byte(0x10), 0x12);
    // Takes both caret and view away from the byte, so the undo has to restore the top line as
    // well.
    Key(Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(edit_->UndoData());
        EXPECT_EQ(CaretIndex(), 0x10);
        EXPECT_EQ(edit_->Caret().row, 0);
        EXPECT_EQ(edit_->Caret().topLine, 1);
    }
    EXPECT_EQ(Byte(0x10), 0xFF);
    EXPECT_EQ(edit_->Image().Attr(0x10).modifyCount, 0);
    EXPECT_EQ(edit_->Image().Attr(0x10).colour, clBlack);
}
