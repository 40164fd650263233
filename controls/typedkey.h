// The character a key press types into a filtered box, as a key-press
// handler of the form library sees it: printable characters and the control
// characters a key makes (Backspace, Return, Ctrl+A). Delete, the arrows and
// Tab type nothing; they edit or move and never reach a key filter.
#ifndef ORVANE_CONTROLS_TYPEDKEY_H
#define ORVANE_CONTROLS_TYPEDKEY_H

#include <QChar>

class QKeyEvent;

// False when the key types no character; else `typed` holds it.
bool TypedCharacter(const QKeyEvent& event, QChar& typed);

#endif
