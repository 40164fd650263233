#include "platform/application.h"

#include "platform/folderlock.h"
#include "platform/messagebox.h"

#include <QAbstractEventDispatcher>
#include <QComboBox>
#include <QEvent>
#include <QThread>
#include <QWidget>

#include <exception>

namespace {

// While a save waits for another program to let go of the file's folder,
// the windows still repaint; what the user types or clicks waits. The event
// loop is woken again, since a dispatcher that took the window system's
// events once (GLib's) would otherwise hold back what the user typed until
// the next event came in.
void RepaintWhileWaiting()
{
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    FolderLock::SetPause(RepaintWhileWaiting);
}

bool TApplication::WheelTurnsComboBox(const QObject* receiver)
{
    // The receiver may be the combo box or a child of it (the line edit of an
    // editable box). The open list is a window of its own and scrolls as usual.
    for (auto* w = qobject_cast<const QWidget*>(receiver); w; w = w->parentWidget()) {
        if (qobject_cast<const QComboBox*>(w))
            return true;
        if (w->isWindow())
            break;
    }
    return false;
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    if (event->type() == QEvent::Wheel && WheelTurnsComboBox(receiver)) {
        event->accept();
        return true;
    }
    // Only the user-interface thread shows boxes; a worker's exceptions are
    // its own to catch.
    if (QThread::currentThread() != thread())
        return QApplication::notify(receiver, event);
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowMessage(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowMessage(QStringLiteral("应用程序出错"));
    }
    return false;
}
