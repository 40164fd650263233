// The main window's commands that leave the window: each opens its dialog
// through its launcher (oscillator check, modal show, delete).
#include "main_window/mainform.h"

#include "debugger/viewcom.h"
#include "operations/launchers.h"

void TMain_form::Chip_readClick()
{
    Chip_readLaunch();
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
    close();
}
