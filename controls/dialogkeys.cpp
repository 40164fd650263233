#include "controls/dialogkeys.h"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace {

bool isReturn(const QKeyEvent* key)
{
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

// Sits on the dialog and on each of its push buttons. Keys reach the dialog
// only when the control with the focus left them.
class UnboundKeyFilter : public QObject {
public:
    explicit UnboundKeyFilter(QDialog* dialog) : QObject(dialog), dialog_(dialog) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched != dialog_) {
            // A button that is not a default button ignores Return itself.
            auto* button = qobject_cast<QPushButton*>(watched);
            if (!button || !isReturn(key))
                return false;
            if (button->isEnabled())
                button->click();
            return true;
        }
        if (isReturn(key) || key->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
        return false;
    }

private:
    QDialog* dialog_;
};

} // namespace

void KeepBoundKeysOnly(QDialog* dialog)
{
    auto* filter = new UnboundKeyFilter(dialog);
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
        b->installEventFilter(filter);
    }
    dialog->installEventFilter(filter);
}
