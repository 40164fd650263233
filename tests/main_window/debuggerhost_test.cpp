// The main window's side of the serial debugger: the port and rate lists
// copied in and handed back, the run button stopped first, the window's own
// close with its settings, and the end of the program after the launch.
#include "debuggerfixture.h"

#include "controls/speedbuttonex.h"
#include "main_window/mainform.h"
#include "protocol/seriallink.h"
#include "tests/support/ptypair.h"

#include <QComboBox>

namespace {

class DebuggerHostTest : public DebuggerTest {
protected:
    // The main window puts its own host and shared state in force.
    DebuggerHostTest() : linkGuard(link)
    {
        mainForm = std::make_unique<TMain_form>();
        Main_form = mainForm.get();
        mainForm->ApplyDefaultSettings();
    }
    // The receive thread polls the link and the window hands back to the
    // main window: both end before either goes.
    ~DebuggerHostTest() override
    {
        delete debugger;
        debugger = nullptr;
        mainForm.reset();
        Main_form = nullptr;
    }

    std::vector<std::string> traceWithout(const std::string& op) const
    {
        std::vector<std::string> t;
        for (const std::string& s : link.trace)
            if (s.rfind(op, 0) != 0)
                t.push_back(s);
        return t;
    }

    QueueLink link;
    ScopedLink linkGuard;
    std::unique_ptr<TMain_form> mainForm;
};

TEST_F(DebuggerHostTest, TheDebuggerOpensOnTheMainWindowsPortAndRate)
{
    mainForm->ComboBox_port->setCurrentIndex(2);
    mainForm->ComboBox_rate->setCurrentIndex(6);
    openDebugger();
    EXPECT_EQ(debugger->parentWidget(), mainForm.get());
    EXPECT_EQ(link.trace, (std::vector<std::string>{"ClosePort", "SetCommPort 3", "SetCommBaud 115200",
                                                    "OpenPort 8 0 0", "ClrDTR", "ClrRTS"}));
    EXPECT_EQ(child<QComboBox>("ComboBox_port")->currentText(), "COM3");
    EXPECT_EQ(child<QComboBox>("ComboBox_rate")->currentText(), "115200");
    EXPECT_TRUE(mainForm->DebugReceiveOn);
    EXPECT_TRUE(mainForm->DebugThreadRun);
}

TEST_F(DebuggerHostTest, AStoppedUserProgramIsStoppedBeforeTheDebuggerShows)
{
    mainForm->Button_run->SetTag(1);
    openDebugger();
    EXPECT_EQ(mainForm->Button_run->Tag(), 0);
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(DebuggerHostTest, ClosingHandsPortAndRateBackAndClosesTheMainWindow)
{
    openDebugger();
    choose("ComboBox_port", 1);
    choose("ComboBox_rate", 2);
    choose("ComboBox_data", 1);
    choose("ComboBox_stop", 2);
    click("CheckBox_DTR");
    child<QLineEdit>("Edit_str")->setText(QStringLiteral("x"));
    click("CheckBox_auto");
    link.clear();
    closeDebugger();
    EXPECT_EQ(ComReceiveThread, nullptr);
    EXPECT_FALSE(mainForm->DebugThreadRun);
    EXPECT_FALSE(mainForm->DebugReceiveOn);
    EXPECT_TRUE(mainForm->AbortRequested);
    EXPECT_EQ(mainForm->ComboBox_port->currentIndex(), 1);
    EXPECT_EQ(mainForm->ComboBox_rate->currentIndex(), 2);
    // The debugger's reopen with 8 data bits, one stop bit, no parity; then
    // the main window's own close.
    EXPECT_EQ(traceWithout("Send"),
              (std::vector<std::string>{"ClosePort", "SetCommPort 2", "SetCommBaud 9600", "OpenPort 8 0 0",
                                        "ClosePort"}));

    const TIniFile ini(iniPath());
    EXPECT_EQ(ini.ReadInteger("Viewcom_form", "CheckBox_DTR", -1), 1);
    EXPECT_EQ(ini.ReadInteger("ComboBox_data", "ItemIndex", -1), 1);
    // The main window's keys, with the debugger's port and rate.
    EXPECT_EQ(ini.ReadInteger("ComboBox_port", "ItemIndex", -1), 1);
    EXPECT_EQ(ini.ReadInteger("ComboBox_rate", "ItemIndex", -1), 2);
}

TEST_F(DebuggerHostTest, TheLaunchEndsTheProgramWhenTheDebuggerCloses)
{
    QTimer::singleShot(0, [this] {
        ASSERT_NE(Viewcom_form, nullptr);
        EXPECT_TRUE(Viewcom_form->isModal());
        EXPECT_EQ(Viewcom_form->parentWidget(), mainForm.get());
        Viewcom_form->findChild<QPushButton*>(QStringLiteral("Button7"))->click();
    });
    EXPECT_FALSE(mainForm->ProgramEnded());
    EXPECT_TRUE(N2Launch());
    EXPECT_TRUE(mainForm->ProgramEnded());
    EXPECT_EQ(ComReceiveThread, nullptr);
}

TEST_F(DebuggerHostTest, AStandInLaunchLeavesTheProgramRunning)
{
    SetDebuggerLaunch([] { return false; });
    EXPECT_FALSE(N2Launch());
    EXPECT_FALSE(mainForm->ProgramEnded());
    SetDebuggerLaunch({});
}

// Through the real library: the main window's close shuts the port the
// debugger reopened for device work.
class DebuggerHostPtyTest : public DebuggerTest {
protected:
    DebuggerHostPtyTest()
    {
        mainForm = std::make_unique<TMain_form>();
        Main_form = mainForm.get();
        mainForm->ApplyDefaultSettings();
    }
    ~DebuggerHostPtyTest() override
    {
        delete debugger;
        debugger = nullptr;
        serialLink().ClosePort();
        mainForm.reset();
        Main_form = nullptr;
    }

    PtyPair pty{1};
    std::unique_ptr<TMain_form> mainForm;
};

TEST_F(DebuggerHostPtyTest, TheMainWindowsCloseShutsThePortAfterTheDebugger)
{
    ASSERT_TRUE(pty.isOpen());
    openDebugger();
    ASSERT_NE(serialLink().GetCommHandle(), nullptr);
    choose("ComboBox_data", 0);
    closeDebugger();
    EXPECT_EQ(serialLink().GetCommHandle(), nullptr);
    EXPECT_EQ(ComReceiveThread, nullptr);
    EXPECT_EQ(TIniFile(iniPath()).ReadInteger("ComboBox_data", "ItemIndex", -1), 0);
}

} // namespace
