// The commands that open dialogs, with the real main window; the About box
// and the set dialog.
#include "boardsimulator.h"
#include "chipsimulator.h"

#include "hostfixture.h"

#include "main_window/about.h"
#include "main_window/launchers.h"
#include "main_window/mainform.h"
#include "main_window/setform.h"
#include "operations/readform.h"
#include "platform/beep.h"
#include "platform/urlopener.h"
#include "protocol/seriallink.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace {

using LaunchTest = MainWindowHostTest;

// Reads a whole 64 KB image from a simulated KX-30 through the real serial library. The
// simulator's number and the type chosen in the window must both be 2, or the window would address
// a board that is not there.
TEST_F(LaunchTest, ReadCommandFillsTheMainBufferAndRefreshesTheChecksum)
{
    sim::BoardSimulator board(2);
    std::vector<std::uint8_t> image(0x10000, 0xFF);
    image[0] = 0x61;
    image[1] = 0x62;
    image[2] = 0x63;
    board.setBytes(0, image);
    openPort(board.devicePath());
    chooseType(QStringLiteral("KX下载实验仪"), 2); // KX-30
    ASSERT_EQ(form->DeviceTypeCode.load(), 2);

    bool sawReadForm = false;
    // The callback is registered before the launch because the launch returns only once the modal
    // dialog has ended. Its result is kept in a local and checked afterwards.
    whenModal([&](QWidget* modal) {
        sawReadForm = modal == Read_form;
        modal->findChild<QCheckBox*>(QStringLiteral("CheckBox_read"))->click();
        modal->findChild<QCheckBox*>(QStringLiteral("CheckBox_close"))->setChecked(true);
        Read_form->Button1Click();
    });
    Chip_readLaunch();

    EXPECT_TRUE(sawReadForm);
    std::vector<unsigned char> buffer(0x10000);
    ASSERT_TRUE(form->HexEdit->GetData(0, 0x10000, buffer.data()));
    EXPECT_EQ(buffer, std::vector<unsigned char>(image.begin(), image.end()));
    EXPECT_EQ(form->LogLine(0), QStringLiteral("KX下载仪系列: 全部读出操作成功."));
    EXPECT_EQ(form->LogLine(1), QStringLiteral(" "));
    // The panel shows the two's complement of the byte sum in 16 bits. 0x61 + 0x62 + 0x63 is
    // 0x126, and the other 0xFFFD bytes of 0xFF add -0x2FD modulo 0x10000. The sum is -0x1D7,
    // shown as 01D7H.
    EXPECT_EQ(form->StatusPanelText(1), QStringLiteral("校验和:01D7H"));
    EXPECT_TRUE(form->LinkGoodShown());
}

TEST_F(LaunchTest, EmptyOscillatorOfTheKx40OpensNothing)
{
    chooseType(QStringLiteral("KX下载实验仪"), 3); // KX-40, code 13
    form->ComboBox_osc->setCurrentText(QString());
    // The earlier pointer is kept because an earlier test may have left Read_form set, so a
    // comparison with null would prove nothing.
    TRead_form* before = Read_form;
    Chip_readLaunch();
    Button_setLaunch();
    EXPECT_EQ(Read_form, before);
    // One message comes from the read command and one from the set command, since each checks the
    // oscillator itself.
    EXPECT_EQ(boxes.texts(),
              QStringList({QStringLiteral("您还没有输入振荡频率"), QStringLiteral("您还没有输入振荡频率")}));
}

TEST_F(LaunchTest, AboutBox)
{
    RecordingUrlOpener urls;
    ScopedUrlOpener urlGuard(urls);
    QString name;
    bool buttonFocused = false;
    bool linkRedOverIt = false;
    bool linkBlueAgain = false;
    bool closedByEsc = false;
    whenModal([&](QWidget* modal) {
        // A failed assertion here leaves only the callback. The flags outside then keep their
        // false values and the expectations after the launch fail too.
        ASSERT_EQ(modal, frmAbout);
        name = modal->findChild<QLabel*>(QStringLiteral("Label1"))->text();
        // hasFocus() needs an active window, which a test run may not get. The dialog's own
        // focusWidget() answers without one.
        buttonFocused = modal->findChild<QPushButton*>(QStringLiteral("Button1"))->hasFocus()
                        || modal->focusWidget() == modal->findChild<QPushButton*>(QStringLiteral("Button1"));
        auto* link = modal->findChild<QLabel*>(QStringLiteral("Label3"));
        QMouseEvent overLink(QEvent::MouseMove, QPointF(2, 2), QPointF(2, 2), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
        QApplication::sendEvent(link, &overLink);
        linkRedOverIt = frmAbout->LinkHighlighted();
        QMouseEvent overBox(QEvent::MouseMove, QPointF(300, 40), QPointF(300, 40), Qt::NoButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(modal, &overBox);
        linkBlueAgain = !frmAbout->LinkHighlighted();
        // The picture and the link open the same address, hence the two equal entries expected
        // below.
        frmAbout->ImageClick();
        frmAbout->Label3Click();
        // The box closes on Esc, unlike the operation dialogs.
        QTest::keyClick(modal, Qt::Key_Escape);
        closedByEsc = !modal->isVisible();
    });
    Help_aboutLaunch();
    EXPECT_EQ(name, QStringLiteral("Halvard  1.2版"));
    EXPECT_TRUE(buttonFocused);
    EXPECT_TRUE(linkRedOverIt);
    EXPECT_TRUE(linkBlueAgain);
    EXPECT_TRUE(closedByEsc);
    EXPECT_EQ(urls.opened(), QList<QUrl>({QUrl(TfrmAbout::LinkAddress()), QUrl(TfrmAbout::LinkAddress())}));
}

TEST_F(LaunchTest, HelpOpensTheHelpFileBesideTheProgram)
{
    RecordingUrlOpener urls;
    ScopedUrlOpener urlGuard(urls);
    Help_helpLaunch();
    ASSERT_EQ(urls.opened().size(), 1);
    EXPECT_EQ(urls.opened()[0], programFileUrl(QStringLiteral("V_EDE.HLP")));
}

// The summary is a static function, so no window is needed. Each ticked bit adds its text and a
// closing separator, even after the last one.
TEST(SetForm, SecuritySummary)
{
    // The ticked bits only: an unticked one may be programmed on the chip.
    EXPECT_EQ(TSet_form::SecuritySummary(true, false, true), QStringLiteral("No Programming | No MOVX | "));
    EXPECT_EQ(TSet_form::SecuritySummary(false, true, false), QStringLiteral("No Read | "));
}

TEST_F(LaunchTest, SetDialogReportsAChipThatRefusesTheConfigurationRead)
{
    sim::ChipSimulator chip(13);
    chip.scheduleFault({sim::FaultKind::Refuse}); // the first read, the status byte
    openPort(chip.devicePath());
    chooseType(QStringLiteral("PHILIPS MCU"), 6); // P89C668
    ASSERT_EQ(form->DeviceTypeCode.load(), 13);
    // The value must lie within 1 to 40, or the command would stop with a message before the
    // dialog opens.
    form->ComboBox_osc->setCurrentText(QStringLiteral("12"));

    QString status;
    whenModal([&](QWidget*) {
        Set_form->Button2Click();
        // The text is copied while the dialog is still up, because the check runs after the launch
        // has returned.
        status = Set_form->StatusText();
    });
    Button_setLaunch();
    EXPECT_EQ(status, QStringLiteral("读取出错"));
    EXPECT_EQ(form->LogLine(0), QStringLiteral("PHILIPS MCU: 读取出错."));
}

} // namespace
