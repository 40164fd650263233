// Keys of the operation and fill dialogs: a dialog acts only on the keys it
// binds itself (Return on its bound edits and boxes). Without this, Return on
// any other control would press the default button and Esc would close the
// dialog past the rules of its exit button and close box.
#ifndef ORVANE_OPERATIONS_DIALOGKEYS_H
#define ORVANE_OPERATIONS_DIALOGKEYS_H

class QDialog;

// No button of `dialog` becomes a default button, and Return, Enter and Esc
// that no control of it took do nothing. Call after its layout is set up.
void KeepBoundKeysOnly(QDialog* dialog);

#endif
