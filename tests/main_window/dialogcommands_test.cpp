// The program, verify and fill commands with the real main window.
#include "hostfixture.h"

#include "main_window/mainform.h"
#include "operations/fillform.h"
#include "operations/progform.h"
#include "operations/verifyform.h"
#include "platform/beep.h"
#include "protocol/seriallink.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>

namespace {

class DialogCommandTest : public MainWindowHostTest {
protected:
    void chooseBoard(int index) { chooseType(QStringLiteral("KX下载实验仪"), index); }
};

TEST_F(DialogCommandTest, FillRefreshesTheChecksumPanel)
{
    chooseBoard(2); // KX-30, 64 KB
    bool sawFill = false;
    whenModal([&](QWidget* modal) {
        sawFill = modal == Fill_form;
        modal->findChild<QLineEdit*>(QStringLiteral("MaskEdit_start"))->setText(QStringLiteral("0"));
        modal->findChild<QLineEdit*>(QStringLiteral("MaskEdit_end"))->setText(QStringLiteral("2"));
        modal->findChild<QLineEdit*>(QStringLiteral("MaskEdit1"))->setText(QStringLiteral("61"));
        Fill_form->Button1Click();
    });
    Edit_fillLaunch();

    EXPECT_TRUE(sawFill);
    unsigned char head[4] = {};
    ASSERT_TRUE(form->HexEdit->GetData(0, 4, head));
    EXPECT_EQ(head[2], 0x61);
    EXPECT_EQ(head[3], 0xFF);
    // The two's complement of 0x61 * 3 + 0xFF * 0xFFFD, in 16 bits.
    EXPECT_EQ(form->StatusPanelText(1), QStringLiteral("校验和:01DAH"));
}

TEST_F(DialogCommandTest, OscillatorChecksBeforeProgramAndVerify)
{
    chooseBoard(2); // a board: the program command does not check
    form->ComboBox_osc->setCurrentText(QString());
    bool sawProg = false;
    whenModal([&](QWidget* modal) { sawProg = modal == Prog_form; });
    Chip_progLaunch();
    EXPECT_TRUE(sawProg);

    // The verify command checks whatever the type.
    Verify_form = nullptr;
    Button_verifyLaunch();
    EXPECT_EQ(Verify_form, nullptr);
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("您还没有输入振荡频率")});

    chooseBoard(3); // KX-40, code 13
    form->ComboBox_osc->setCurrentText(QStringLiteral("41"));
    TProg_form* before = Prog_form;
    Chip_progLaunch();
    EXPECT_EQ(Prog_form, before);
    EXPECT_EQ(boxes.texts().value(1), QStringLiteral("振荡频率必须在 1 MHZ 到 40 MHZ 之间"));
}

} // namespace
