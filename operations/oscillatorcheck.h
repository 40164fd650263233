// The oscillator check that the commands for a boot-loader device run
// before they open their dialog.
#ifndef ORVANE_OPERATIONS_OSCILLATORCHECK_H
#define ORVANE_OPERATIONS_OSCILLATORCHECK_H

#include <QString>

class QWidget;

enum class OscillatorCheck { Ok, Empty, OutOfRange };

// The oscillator box must hold a whole number of MHz from 1 to 40. Text that
// is no number (only reachable by pasting) is out of range.
OscillatorCheck CheckOscillatorText(const QString& text);

// The check before a command for a boot-loader device (type code above 3):
// false, with its message shown, when the command must not go on.
bool CheckOscillator(int deviceTypeCode, const QString& oscillatorText, QWidget* parent);

#endif
