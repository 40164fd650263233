// The main window's commands that leave the window: each opens its dialog
// through the operations' launchers (oscillator check, modal show, delete).
#include "main_window/mainform.h"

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

void TMain_form::File_exitClick()
{
    close();
}
