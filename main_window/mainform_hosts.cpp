// The hosts through which the operation dialogs and the serial debugger
// reach the main window. Both forward to Main_form, the window in force.
#include "main_window/mainform.h"

#include "controls/hexedit.h"
#include "controls/speedbuttonex.h"
#include "debugger/debuggerhost.h"
#include "operations/ophost.h"

#include <QComboBox>

namespace {

// Main_form is read on every call and never stored, so the object can be built before the window
// exists. A call is valid only while Main_form points to a window.
class MainFormHost : public OpHost {
public:
    protocol::ITargetHost& target() override { return Main_form->Host(); }
    THexEdit& hexEdit() override { return *Main_form->HexEdit; }
    void appendLog(const QString& text) override { Main_form->AddLogRecord(text); }
    void playBeep() override { Main_form->PlayBeep(); }
    void fillAddressEdit(QLineEdit* edit, bool first) override { Main_form->FillAddressEdit(edit, first); }
    void refreshChecksumPanel(const QString& failureText) override
    {
        Main_form->RefreshChecksumPanel(failureText);
    }
    QWidget* window() override { return Main_form; }
};

class MainDebuggerHost : public DebuggerHost {
public:
    QWidget* window() override { return Main_form; }
    int PortIndex() override { return Main_form->ComboBox_port->currentIndex(); }
    int RateIndex() override { return Main_form->ComboBox_rate->currentIndex(); }
    // Setting the index changes only what the list shows. The handlers follow `activated`, so
    // ComboBox_portChange does not run and the port is not applied by this call.
    void SetPortIndex(int index) override { Main_form->ComboBox_port->setCurrentIndex(index); }
    void SetRateIndex(int index) override { Main_form->ComboBox_rate->setCurrentIndex(index); }
    bool UserProgramRunning() override { return Main_form->Button_run->Tag() == 1; }
    // Runs the same handler as a click, including its question before a start, and toggles the
    // state; check UserProgramRunning first if one direction is wanted.
    void ClickRunButton() override { Main_form->Button_runClick(); }
    void CloseWindow() override { Main_form->close(); }
    void EndProgram() override { Main_form->EndProgram(); }
};

// Static objects, because InstallHosts hands out their addresses and these must stay valid after
// it returns.
MainFormHost mainFormHost;
MainDebuggerHost mainDebuggerHost;

} // namespace

void TMain_form::InstallHosts()
{
    setProgramOpHost(&mainFormHost);
    setDebuggerHost(&mainDebuggerHost);
}
