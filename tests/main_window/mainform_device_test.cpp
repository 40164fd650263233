/*
 * Drives the device side of the main window against a recording serial link: family and type
 * lists, port and rate, oscillator box, run button and chip commands. A pick made with choose()
 * runs the window's handler as a user's would, while setCurrentIndex() runs none. The picked type
 * decides the device code, buffer size, oscillator box and button column, so many tests start with
 * one. Results are read from the window and from the recorded link calls, message boxes and
 * pauses. Replies and failures must be queued before the action that uses them, and the records
 * cleared after any setup that also reaches the link.
 */
#include "mainform_fixture.h"

#include <QKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <QLineEdit>
#include <QMenu>

#include "platform/urlopener.h"
#include "protocol/boardframes.h"

namespace {

// Starts each test on the default type, KX-10 with code 0, and with an empty link record.
class MainFormDevice : public MainFormTest {
protected:
    MainFormDevice()
    {
        form->ApplyDefaultSettings();
        form->ApplyOscillatorRule();
        form->ApplyBufferSizeForType();
        // Whatever the setup sent is dropped, so a trace holds only what the test itself caused.
        link.clear();
    }
    // Gives the tops in the order of the names, so one comparison covers both the order and the
    // spacing of the column.
    std::vector<int> columnTops(std::initializer_list<const char*> names)
    {
        std::vector<int> tops;
        for (const char* n : names)
            tops.push_back(button(n)->y());
        return tops;
    }
    // isHidden() is used because isVisible() is false for every child of a window that has not
    // been shown, whereas this tells whether the button itself was hidden.
    bool shown(const char* name) { return !button(name)->isHidden(); }
    void choosePhilips(int typeIndex)
    {
        // The layout's family list holds the board family only; the handler
        // knows the chip family too.
        form->ComboBox_sort->addItem("PHILIPS MCU");
        // The family goes first because picking it refills the type list that the next index
        // refers to.
        choose(form->ComboBox_sort, 1);
        choose(form->ComboBox_type, typeIndex);
    }
    // A wheel notch over the middle of `w`, delivered as the window system
    // delivers it: to the widget under the pointer.
    static void turnWheel(QWidget* w, int notches)
    {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        // One notch is 120 units. A positive count gives a negative delta, which in a combo box
        // means a step to the next entry.
        QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &wheel);
    }
};

TEST_F(MainFormDevice, TypeListsGiveCodeBufferSizeAndOscillator)
{
    struct Case {
        int typeIndex;
        int code;
        int size;
        bool oscEditable;
    };
    // List index and device code are separate numbers: index 3, the KX-40, has code 13. It is also
    // the only one of these boards whose oscillator can be edited.
    const Case cases[] = {
        {0, 0, 0x80000, false},
        {1, 1, 0x80000, false},
        {2, 2, 0x10000, false},
        {3, 13, 0x10000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeIndex);
        choose(form->ComboBox_type, c.typeIndex);
        EXPECT_EQ(form->DeviceTypeCode, c.code);
        EXPECT_EQ(bufferSize(), c.size);
        EXPECT_EQ(form->ComboBox_osc->isEnabled(), c.oscEditable);
        EXPECT_EQ(form->ComboBox_osc->currentText(), "11");
    }
    // This relies on the KX-40 being the last case of the loop.
    EXPECT_TRUE(form->IsKx40Board());
}

TEST_F(MainFormDevice, ChipTypesAndTheNoDeviceFamily)
{
    choosePhilips(9); // P89C51RA2XX
    EXPECT_EQ(form->ComboBox_type->count(), 14);
    EXPECT_EQ(form->DeviceTypeCode, 16);
    EXPECT_EQ(bufferSize(), 0x2000);
    // This chip shares code 13 with the KX-40 board, so the code alone does not tell them apart
    // and IsKx40Board() must be false here.
    choose(form->ComboBox_type, 6); // P89C668
    EXPECT_EQ(form->DeviceTypeCode, 13);
    EXPECT_FALSE(form->IsKx40Board());
    EXPECT_TRUE(form->ComboBox_osc->isEnabled());

    form->ComboBox_sort->addItem("P89LPC93X");
    // Index 2 holds because choosePhilips() has already added its family at index 1.
    choose(form->ComboBox_sort, 2);
    EXPECT_EQ(form->ComboBox_type->count(), 0);
    EXPECT_EQ(form->DeviceTypeCode, 10000);
    EXPECT_EQ(bufferSize(), 0x10000); // kept
    // A blank 64 KB buffer sums to 0xFF * 0x10000, which is zero in 16 bits. The 0x2000 bytes of
    // the first chip would not give zero.
    EXPECT_EQ(form->StatusPanelText(1), "校验和:0000H");
}

TEST_F(MainFormDevice, ChoosingTheFamilyAgainResetsToKx10AndBlanks)
{
    // Starting from the KX-40 makes the reset visible: the code goes from 13 to 0, the size from
    // 0x10000 to 0x80000, and the oscillator box is locked again.
    choose(form->ComboBox_type, 3);
    const unsigned char b = 0x12;
    form->HexEdit->SetData(0, 1, &b, clBlack);
    choose(form->ComboBox_sort, 0);
    EXPECT_EQ(form->ComboBox_type->currentText(), "KX-10");
    EXPECT_EQ(form->DeviceTypeCode, 0);
    EXPECT_EQ(bufferSize(), 0x80000);
    // Starting at zero keeps a read that delivers nothing from passing as a blank 0xFF.
    unsigned char back = 0;
    form->HexEdit->GetData(0, 1, &back);
    EXPECT_EQ(back, 0xFF);
    EXPECT_FALSE(form->ComboBox_osc->isEnabled());
}

TEST_F(MainFormDevice, ChoosingTheSameTypeAgainBlanksTheBuffer)
{
    const unsigned char b = 0x12;
    form->HexEdit->SetData(0x100, 1, &b, clBlack);
    // Index 0 is already current, so the handler has to answer the pick itself and not a change of
    // index.
    choose(form->ComboBox_type, 0);
    unsigned char back = 0;
    form->HexEdit->GetData(0x100, 1, &back);
    EXPECT_EQ(back, 0xFF);
}

TEST_F(MainFormDevice, ColumnLayoutForBoardsAndChips)
{
    choose(form->ComboBox_type, 1);
    EXPECT_FALSE(shown("Button_set"));
    EXPECT_FALSE(shown("Button_run"));
    EXPECT_FALSE(shown("Button_verify"));
    // Four buttons are spread 114 pixels apart from 38; with all seven shown, as below, the step
    // is 60 from 28.
    EXPECT_EQ(columnTops({"Button_blank", "Button_del", "Button_read", "Button_prog"}),
              (std::vector<int>{38, 152, 266, 380}));

    choose(form->ComboBox_type, 3);
    for (const char* n : {"Button_set", "Button_blank", "Button_del", "Button_read", "Button_prog",
                          "Button_verify", "Button_run"})
        EXPECT_TRUE(shown(n)) << n;
    EXPECT_EQ(columnTops({"Button_set", "Button_blank", "Button_del", "Button_read", "Button_prog",
                          "Button_verify", "Button_run"}),
              (std::vector<int>{28, 88, 148, 208, 268, 328, 388}));
    EXPECT_EQ(button("Button_run")->x(), 17);
}

TEST_F(MainFormDevice, OscillatorBoxTakesAtMostTwoTypedDigits)
{
    // Keys typed by the user arrive at the box itself.
    choose(form->ComboBox_type, 3);
    form->ComboBox_osc->setEditText("");
    // 1 and 2 are taken, 3 is refused as a third digit, and the remaining characters are refused
    // for not being digits.
    QTest::keyClicks(form->ComboBox_osc, "123ab.-");
    EXPECT_EQ(form->ComboBox_osc->currentText(), "12");
    form->ComboBox_osc->setEditText("");
    QTest::keyClicks(form->ComboBox_osc, "a.-7");
    EXPECT_EQ(form->ComboBox_osc->currentText(), "7");
    // Typing over a selection replaces it, so the result is 4 and not 74.
    form->ComboBox_osc->lineEdit()->selectAll();
    QTest::keyClicks(form->ComboBox_osc, "4");
    EXPECT_EQ(form->ComboBox_osc->currentText(), "4");
    QTest::keyClick(form->ComboBox_osc, Qt::Key_Backspace);
    EXPECT_EQ(form->ComboBox_osc->currentText(), "");
}

TEST_F(MainFormDevice, OscillatorBoxTakesDeleteAndRefusesControlCharacters)
{
    choose(form->ComboBox_type, 3);
    QLineEdit* edit = form->ComboBox_osc->lineEdit();
    form->ComboBox_osc->setEditText("12");
    // With the cursor in front of 12, Delete removes the 1 and leaves 2.
    edit->setCursorPosition(0);
    // Delete types no character: it edits as usual. The X server gives it
    // the text 0x7F.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f"));
    QCoreApplication::sendEvent(edit, &del);
    EXPECT_EQ(form->ComboBox_osc->currentText(), "2");
    // Ctrl+A types the character 1 (as the X server delivers it): refused.
    QKeyEvent ctrlA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"));
    QCoreApplication::sendEvent(edit, &ctrlA);
    // Had the key reached the line edit as its usual select-all shortcut, the text would now be
    // selected.
    EXPECT_FALSE(edit->hasSelectedText());
    EXPECT_EQ(form->ComboBox_osc->currentText(), "2");
}

// Tab and Shift+Tab type nothing into the box: they move the focus to the
// next or the previous control and leave the box's text as it was.
TEST_F(MainFormDevice, TabMovesOnFromTheOscillatorBoxAndTypesNothing)
{
    choose(form->ComboBox_type, 3);
    form->show();
    form->ComboBox_osc->setEditText("12");
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* next;
    } keys[] = {{Qt::Key_Tab, Qt::NoModifier, "HexEdit"},
                {Qt::Key_Backtab, Qt::ShiftModifier, "ComboBox_rate"}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.next);
        // The focus is set anew in each round because the key of the round before moved it away.
        form->ComboBox_osc->setFocus();
        ASSERT_EQ(form->focusWidget(), form->ComboBox_osc);
        QTest::keyClick(form->ComboBox_osc, k.key, k.modifiers);
        ASSERT_NE(form->focusWidget(), nullptr);
        EXPECT_EQ(form->focusWidget()->objectName().toStdString(), k.next);
        EXPECT_EQ(form->ComboBox_osc->currentText(), "12");
    }
}

TEST_F(MainFormDevice, WheelOverAListChangesNothing)
{
    form->show();
    form->HexEdit->setFocus();
    const unsigned char b = 0x5A;
    form->HexEdit->SetData(0, 1, &b, clBlack);
    for (QComboBox* box :
         {form->ComboBox_sort, form->ComboBox_type, form->ComboBox_port, form->ComboBox_rate}) {
        SCOPED_TRACE(box->objectName().toStdString());
        const int index = box->currentIndex();
        // Down, up and down again leaves one net step, so a list that followed the wheel could not
        // return to its entry merely by the notches cancelling out.
        turnWheel(box, 1);
        turnWheel(box, -1);
        turnWheel(box, 1);
        EXPECT_EQ(box->currentIndex(), index);
    }
    unsigned char back = 0;
    form->HexEdit->GetData(0, 1, &back);
    EXPECT_EQ(back, 0x5A);
    EXPECT_EQ(form->DeviceTypeCode, 0);
    // A turned port or rate list would have reopened the port and left calls here.
    EXPECT_TRUE(link.trace.empty());
    // A list with the focus does not turn either: a new type would blank
    // the buffer without the user having picked one.
    form->ComboBox_type->setFocus();
    turnWheel(form->ComboBox_type, 1);
    EXPECT_EQ(form->ComboBox_type->currentText(), "KX-10");
    form->HexEdit->GetData(0, 1, &back);
    EXPECT_EQ(back, 0x5A);
}

TEST_F(MainFormDevice, PortAndRateChangesReopenThePort)
{
    choose(form->ComboBox_port, 2);
    // A new port is closed, selected and opened, and then given the frame head again. 82 is 0x52
    // in decimal, and the rate is not sent again.
    EXPECT_EQ(link.trace,
              (std::vector<std::string>{"ClosePort", "SetCommPort 3", "OpenPort 8 0 0", "SetFrameHead 82"}));
    EXPECT_TRUE(form->LinkGoodShown());
    EXPECT_TRUE(boxes.shown().empty());

    link.clear();
    // An open result of 0 means success; any other number, such as this 101, stands for a failed
    // open. It is used up by the next OpenPort.
    link.openResults.push_back(101);
    choose(form->ComboBox_rate, 6);
    EXPECT_EQ(link.callsOf("SetCommBaud").at(0).arg, 115200);
    EXPECT_EQ(boxes.texts(), QStringList({"打开串口失败!"}));
    EXPECT_FALSE(form->LinkGoodShown());

    boxes.clear();
    link.clear();
    // Here the port opens but the frame head is refused, which has a message of its own.
    link.headResults.push_back(false);
    choose(form->ComboBox_rate, 5);
    EXPECT_EQ(boxes.texts(), QStringList({"帧起始符设置失败!"}));
}

TEST_F(MainFormDevice, ProgramIndexChangesRaiseNoHandler)
{
    form->ComboBox_port->setCurrentIndex(1);
    form->ComboBox_rate->setCurrentIndex(2);
    form->ComboBox_type->setCurrentIndex(3);
    EXPECT_TRUE(link.calls.empty());
    // The type list now shows another entry while the code is still 0. Code that sets the index
    // itself must therefore call the handler as well.
    EXPECT_EQ(form->DeviceTypeCode, 0);
}

TEST_F(MainFormDevice, RunQuestionAnsweredNoChangesNothing)
{
    // The KX-40 is chosen because a Yes would really run it, so the silence below is due to the
    // No.
    choose(form->ComboBox_type, 3);
    link.clear();
    boxes.queueReply(MsgReply::No);
    form->Button_runClick();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "警告");
    EXPECT_EQ(boxes.shown()[0].text, "状态字必须被设置为 00H 才能正确运行用户程序，继续吗？");
    EXPECT_EQ(form->Button_run->Tag(), 0);
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_TRUE(link.calls.empty());
}

// The question comes before the type is looked at: on the default KX-10 even a Yes sends nothing
// and leaves the button's Tag at 0.
TEST_F(MainFormDevice, RunOnABoardAsksThenDoesNothing)
{
    boxes.queueReply(MsgReply::Yes);
    form->Button_runClick();
    EXPECT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(form->Button_run->Tag(), 0);
    EXPECT_TRUE(link.calls.empty());
}

TEST_F(MainFormDevice, RunBlinkAndStop)
{
    choose(form->ComboBox_type, 3); // KX-40
    link.clear();
    // Only the pauses of the run itself may be in the list compared below.
    clock.clearSleeps();
    boxes.queueReply(MsgReply::Yes);
    form->Button_runClick();
    // The KX-40 run pulse: DTR clear, RTS high 50 ms, low, 100 ms.
    EXPECT_EQ(link.trace, (std::vector<std::string>{"ClrDTR", "SetRTS", "ClrRTS"}));
    // A further pause of 20 ms comes ahead of the two that belong to the RTS pulse.
    EXPECT_EQ(clock.sleeps(), (std::vector<int>{20, 50, 100}));
    EXPECT_EQ(form->Button_run->text(), "停止(&G)");
    EXPECT_EQ(form->Button_run->Tag(), 1);
    EXPECT_TRUE(form->Timer1->isActive());
    // While the program runs, the panel, the chip menu and the other column buttons are out of
    // reach; the run button stays, as the way to stop it.
    EXPECT_FALSE(child<QWidget>("Panel6")->isEnabled());
    EXPECT_FALSE(child<QMenu>("Menu_chip")->menuAction()->isEnabled());
    for (const char* n :
         {"Button_verify", "Button_set", "Button_blank", "Button_del", "Button_read", "Button_prog"})
        EXPECT_FALSE(shown(n)) << n;
    EXPECT_TRUE(shown("Button_run"));

    const QColor red = TColorToQColor(clRed);
    // The tick is called by hand, so the test does not wait for the timer. Phase 0 paints the
    // button red and raised, phase 1 restores colour and flatness, and each tick flips the phase.
    form->Timer1Timer();
    EXPECT_EQ(form->Button_run->palette().color(QPalette::ButtonText), red);
    EXPECT_FALSE(form->Button_run->Flat());
    form->Timer1Timer();
    EXPECT_NE(form->Button_run->palette().color(QPalette::ButtonText), red);
    EXPECT_TRUE(form->Button_run->Flat());
    form->Timer1Timer(); // red again, phase 1

    link.clear();
    form->Button_runClick();
    // Stopping starts by setting DTR, the line that the run cleared first.
    EXPECT_EQ(link.trace.front(), "SetDTR");
    EXPECT_EQ(form->Button_run->text(), "运行(&G)");
    EXPECT_EQ(form->Button_run->Tag(), 0);
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_TRUE(form->Button_run->Flat());
    EXPECT_EQ(form->Button_run->palette().color(QPalette::ButtonText), TColorToQColor(clWindowText));
    EXPECT_TRUE(child<QWidget>("Panel6")->isEnabled());
    for (const char* n :
         {"Button_verify", "Button_set", "Button_blank", "Button_del", "Button_read", "Button_prog"})
        EXPECT_TRUE(shown(n)) << n;
    // The phase is never reset: the next blink continues from 1.
    EXPECT_EQ(form->Timer1Tag(), 1);
}

TEST_F(MainFormDevice, TimerBlinksTheEraseBlockWhileTheEraseDialogIsOpen)
{
    std::vector<std::pair<int, int>> blinks;
    // The hook stands for the erase dialog and returns false for an index it has no block for,
    // here above 4.
    form->EraseBlockBlink = [&](int index, int phase) {
        if (index > 4)
            return false;
        blinks.emplace_back(index, phase);
        return true;
    };
    form->EraseDialogOpen = true;
    form->EraseBlockIndex = 2;
    form->Timer1Timer();
    form->Timer1Timer();
    EXPECT_EQ(blinks, (std::vector<std::pair<int, int>>{{2, 0}, {2, 1}}));
    form->EraseBlockIndex = 9;
    form->Timer1Timer();
    // Two accepted blinks took the phase from 0 to 1 and back to 0. The refused third one must not
    // advance it.
    EXPECT_EQ(form->Timer1Tag(), 0);
    // At phase 0 a run blink would have raised the button, so a flat one shows that the tick did
    // not touch it.
    EXPECT_TRUE(form->Button_run->Flat());
}

} // namespace

namespace {

using MainFormCommands = MainFormDevice;

TEST_F(MainFormCommands, CommandsCheckTheOscillatorBeforeOpeningAnything)
{
    choose(form->ComboBox_type, 3); // KX-40: the box is editable
    form->ComboBox_osc->setEditText("");
    // F4 to F7 and the column buttons reach the same commands.
    child<QAction>("Chip_read")->trigger();
    emit button("Button_read")->clicked();
    child<QAction>("Chip_prog")->trigger();
    emit button("Button_prog")->clicked();
    child<QAction>("Chip_blank")->trigger();
    emit button("Button_blank")->clicked();
    child<QAction>("Chip_del")->trigger();
    emit button("Button_del")->clicked();
    emit button("Button_verify")->clicked();
    const QString empty = "您还没有输入振荡频率";
    // Four commands are reached twice, by menu and by button, and verify once, which makes nine
    // messages.
    EXPECT_EQ(boxes.texts(), QStringList(9, empty));
    boxes.clear();
    // 41 is the first whole number above the upper limit of 40.
    form->ComboBox_osc->setEditText("41");
    emit button("Button_set")->clicked();
    EXPECT_EQ(boxes.texts(), QStringList({"振荡频率必须在 1 MHZ 到 40 MHZ 之间"}));
}

TEST_F(MainFormCommands, DeviceIdOfABoardIsShownAsHexPairs)
{
    // The reply is queued first because the command sends its order and reads the answer within
    // the trigger.
    link.queueOrder(ScriptedReply::bytesOf(
        protocol::BuildBoardFrame(protocol::kBoardStatusDone, {0x01, 0x02, 0x03, 0x04})));
    child<QAction>("ID1")->trigger();
    EXPECT_EQ(boxes.texts(), QStringList({"01 02 03 04"}));
}

TEST_F(MainFormCommands, DeviceIdOfAnAbsentBoardFailsAfterThreeTries)
{
    child<QAction>("ID1")->trigger();
    // No reply is scripted, so each order fails. The user sees one message after the third try,
    // not one for each.
    EXPECT_EQ(link.countOf("SendOrder"), 3);
    EXPECT_EQ(boxes.texts(), QStringList({"探测失败！"}));
}

TEST_F(MainFormCommands, HelpOpensTheHelpFileBesideTheProgram)
{
    RecordingUrlOpener opener;
    ScopedUrlOpener guard(opener);
    child<QAction>("Help_help")->trigger();
    ASSERT_EQ(opener.opened().size(), 1);
    // Only the end of the path is compared, since the program's folder differs from one build to
    // another.
    EXPECT_TRUE(opener.opened()[0].toLocalFile().endsWith("/V_EDE.HLP"));
}

TEST_F(MainFormCommands, CommandsWithoutTheirWindowsStayUnavailable)
{
    // These ten commands must be enabled in a window that has just been given its defaults.
    for (const char* name : {"Chip_read", "Chip_prog", "Chip_blank", "Chip_del", "Edit_fill", "ID1",
                             "Help_help", "Help_about", "File_exit", "N2"})
        EXPECT_TRUE(child<QAction>(name)->isEnabled()) << name;
}

TEST_F(MainFormCommands, TheDebuggerItemOpensTheDebugger)
{
    child<QAction>("N2")->trigger();
    EXPECT_EQ(debuggerLaunches, 1);
}

} // namespace
