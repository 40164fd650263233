// The main window's commands that leave the window: each opens its dialog
// through its launcher (oscillator check, modal show, delete).
#include "main_window/mainform.h"

#include "debugger/viewcom.h"
#include "main_window/launchers.h"
#include "operations/checkform.h"
#include "operations/delform.h"
#include "operations/fillform.h"
#include "operations/progform.h"
#include "operations/verifyform.h"
#include "platform/messagebox.h"
#include "protocol/deviceid.h"

#include <string>

// Like the handlers down to N2Click, this only passes the click on; the dialog and its checks
// belong to the launcher, so a change to them is not made here.
void TMain_form::Chip_readClick()
{
    Chip_readLaunch();
}

void TMain_form::Chip_progClick()
{
    Chip_progLaunch();
}

void TMain_form::Chip_blankClick()
{
    Chip_blankLaunch();
}

void TMain_form::Chip_delClick()
{
    Chip_delLaunch();
}

void TMain_form::Button_verifyClick()
{
    Button_verifyLaunch();
}

void TMain_form::Edit_fillClick()
{
    Edit_fillLaunch();
}

void TMain_form::Button_setClick()
{
    Button_setLaunch();
}

void TMain_form::Help_helpClick()
{
    Help_helpLaunch();
}

void TMain_form::Help_aboutClick()
{
    Help_aboutLaunch();
}

void TMain_form::N2Click()
{
    N2Launch();
}

void TMain_form::File_exitClick()
{
    // Goes through the window's close event, so a handler there can still refuse the exit.
    close();
}

void TMain_form::ID1Click()
{
    std::string idText;
    // idText is shown only when detection succeeds. On failure a fixed UTF-8 message takes its
    // place, so the user gets an answer either way.
    if (protocol::DetectDeviceId(Host(), idText))
        ShowMessage(QString::fromStdString(idText), this);
    else
        ShowMessage(QString::fromUtf8(protocol::kMsgDetectFailed), this);
}
