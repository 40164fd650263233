// Every message box of the program goes through one seam, so tests never
// block on a modal box: they install a stand-in that records each box and
// answers with programmed replies.
#ifndef ORVANE_PLATFORM_MESSAGEBOX_H
#define ORVANE_PLATFORM_MESSAGEBOX_H

#include <QString>

class QWidget;

enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgReply { Ok, Cancel, Yes, No };
enum class MsgIcon { None, Information, Warning, Error, Question };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual MsgReply show(QWidget* parent, const QString& text, const QString& caption, MsgButtons buttons,
                          MsgIcon icon) = 0;
};

// The seam in force: real boxes unless a test installed another.
MessageBoxes& messageBoxes();
// Installs `boxes` (nullptr restores the real ones). Returns the previous one.
MessageBoxes* setMessageBoxes(MessageBoxes* boxes);

// The program's caption for boxes that name no caption of their own.
inline QString appCaption()
{
    return QStringLiteral("Orvane");
}

// A plain message with an OK button and the program's caption.
void ShowMessage(const QString& text, QWidget* parent = nullptr);
MsgReply MessageBox(QWidget* parent, const QString& text, const QString& caption, MsgButtons buttons,
                    MsgIcon icon = MsgIcon::None);

// Installs message boxes for the lifetime of the guard.
class ScopedMessageBoxes {
public:
    explicit ScopedMessageBoxes(MessageBoxes& boxes) : previous_(setMessageBoxes(&boxes)) {}
    ~ScopedMessageBoxes() { setMessageBoxes(previous_); }
    ScopedMessageBoxes(const ScopedMessageBoxes&) = delete;
    ScopedMessageBoxes& operator=(const ScopedMessageBoxes&) = delete;

private:
    MessageBoxes* previous_;
};

#endif
