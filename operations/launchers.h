// The main window's commands that open a dialog, help and the About box.
// Each TMain_form handler calls one of these; the dialog is created with the
// main window as owner, stored in its global pointer, shown modally and
// deleted when it closes.
#ifndef ORVANE_OPERATIONS_LAUNCHERS_H
#define ORVANE_OPERATIONS_LAUNCHERS_H

#include <QString>

class QWidget;

enum class OscillatorCheck { Ok, Empty, OutOfRange };

// The oscillator box must hold a whole number of MHz from 1 to 40. Text that
// is no number (only reachable by pasting) is out of range.
OscillatorCheck CheckOscillatorText(const QString& text);

// The check before a command for a boot-loader device (type code above 3):
// false, with its message shown, when the command must not go on.
bool CheckOscillator(int deviceTypeCode, const QString& oscillatorText, QWidget* parent);

// Chip_readClick: the read dialog, then the checksum panel refresh.
void Chip_readLaunch();
// Button_setClick: the set dialog.
void Button_setLaunch();
// Help_aboutClick: the About box.
void Help_aboutLaunch();
// Help_helpClick: the help file "V_EDE.HLP" beside the program.
void Help_helpLaunch();

#endif
