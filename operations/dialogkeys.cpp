#include "operations/dialogkeys.h"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace {

// Sits on the dialog itself: keys reach it only when the control with the
// focus left them.
class UnboundKeyFilter : public QObject {
public:
    explicit UnboundKeyFilter(QDialog* dialog) : QObject(dialog), dialog_(dialog) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != dialog_ || event->type() != QEvent::KeyPress)
            return false;
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            event->accept();
            return true;
        default:
            return false;
        }
    }

private:
    QDialog* dialog_;
};

} // namespace

void KeepBoundKeysOnly(QDialog* dialog)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    dialog->installEventFilter(new UnboundKeyFilter(dialog));
}
