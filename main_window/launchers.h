// The main window's commands that open a dialog, help and the About box.
// Each TMain_form handler calls one of these; the dialog is created with the
// main window as owner, stored in its global pointer, shown modally and
// deleted when it closes.
#ifndef ORVANE_MAIN_WINDOW_LAUNCHERS_H
#define ORVANE_MAIN_WINDOW_LAUNCHERS_H

// Chip_readClick: the read dialog, then the checksum panel refresh.
void Chip_readLaunch();
// Button_setClick: the set dialog.
void Button_setLaunch();
// Help_aboutClick: the About box.
void Help_aboutLaunch();
// Help_helpClick: the help file "V_EDE.HLP" beside the program.
void Help_helpLaunch();

#endif
