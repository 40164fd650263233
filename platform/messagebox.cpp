/*
 * Shows the program's message boxes as modal Qt dialogs and returns the user's answer as a
 * MsgReply. ShowMessage and MessageBox both fetch the implementation through messageBoxes() at
 * each call, so a swap made by setMessageBoxes counts from the next box on. The shared pointer is
 * atomic and never null, since null is replaced by the static Qt implementation. It owns nothing:
 * an installed object must stay alive until another takes its place.
 */
#include "platform/messagebox.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QStringList>

#include <atomic>

namespace {

class QtMessageBoxes : public MessageBoxes {
public:
    MsgReply show(QWidget* parent, const QString& text, const QString& caption, MsgButtons buttons,
                  MsgIcon icon) override
    {
        QMessageBox box(parent);
        box.setWindowTitle(caption);
        box.setText(text);
        box.setIcon(toQt(icon));
        QMessageBox::StandardButtons set;
        switch (buttons) {
        case MsgButtons::Ok:
            set = QMessageBox::Ok;
            break;
        case MsgButtons::OkCancel:
            set = QMessageBox::Ok | QMessageBox::Cancel;
            break;
        case MsgButtons::YesNo:
            set = QMessageBox::Yes | QMessageBox::No;
            break;
        case MsgButtons::YesNoCancel:
            set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
            break;
        }
        // Creates the buttons, so the label calls must come after it; before it there would be
        // nothing to rename.
        box.setStandardButtons(set);
        // The program speaks Chinese whether or not Qt's translation is found.
        label(box, QMessageBox::Ok, QStringLiteral("确定"));
        label(box, QMessageBox::Cancel, QStringLiteral("取消"));
        label(box, QMessageBox::Yes, QStringLiteral("是(&Y)"));
        label(box, QMessageBox::No, QStringLiteral("否(&N)"));
        switch (box.exec()) {
        case QMessageBox::Yes:
            return MsgReply::Yes;
        case QMessageBox::No:
            return MsgReply::No;
        case QMessageBox::Cancel:
            return MsgReply::Cancel;
        default:
            // Closing a Yes/No box by its frame answers No.
            return buttons == MsgButtons::YesNo ? MsgReply::No
                   : buttons == MsgButtons::Ok  ? MsgReply::Ok
                                                : MsgReply::Cancel;
        }
    }

private:
    static QMessageBox::Icon toQt(MsgIcon icon)
    {
        switch (icon) {
        case MsgIcon::Information:
            return QMessageBox::Information;
        case MsgIcon::Warning:
            return QMessageBox::Warning;
        case MsgIcon::Error:
            return QMessageBox::Critical;
        case MsgIcon::Question:
            return QMessageBox::Question;
        case MsgIcon::None:
            break;
        }
        return QMessageBox::NoIcon;
    }
    static void label(QMessageBox& box, QMessageBox::StandardButton which, const QString& text)
    {
        // button() gives null for a button the box lacks, which lets show() label all four kinds
        // whatever the set: an Ok box skips three.
        if (QAbstractButton* b = box.button(which))
            b->setText(text);
    }
};

QtMessageBoxes qtBoxes;
std::atomic<MessageBoxes*> current{&qtBoxes};

} // namespace

MessageBoxes& messageBoxes()
{
    return *current.load();
}

MessageBoxes* setMessageBoxes(MessageBoxes* boxes)
{
    // One atomic step, so the returned pointer is exactly the one replaced. Nested installs must
    // be undone in reverse: installing A, then B, returns the Qt boxes, then A; putting back A,
    // then the Qt boxes, restores the start.
    return current.exchange(boxes ? boxes : &qtBoxes);
}

void ShowMessage(const QString& text, QWidget* parent)
{
    messageBoxes().show(parent, text, appCaption(), MsgButtons::Ok, MsgIcon::None);
}

MsgReply MessageBox(QWidget* parent, const QString& text, const QString& caption, MsgButtons buttons,
                    MsgIcon icon)
{
    return messageBoxes().show(parent, text, caption, buttons, icon);
}
