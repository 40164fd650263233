// Keys of the operation, fill and serial debugger dialogs: a dialog acts
// only on the keys it binds itself (Return on its bound edits and boxes) and
// on Return or Enter on the push button that has the focus, which runs that
// button. Without this, Return on any other control would press a default
// button and Esc would close the dialog past the rules of its exit button
// and close box.
#ifndef ORVANE_CONTROLS_DIALOGKEYS_H
#define ORVANE_CONTROLS_DIALOGKEYS_H

class QDialog;

// No button of `dialog` becomes a default button; Return and Enter on a
// focused push button click it; Return, Enter and Esc that no control of
// it took do nothing. Call after its layout is set up.
void KeepBoundKeysOnly(QDialog* dialog);

#endif
