#include "platform/beep.h"

#include "platform/clock.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>

namespace {

// The desktop's bell cannot be given a pitch; the caller still waits the
// tone's length, so sequences of tones keep their rhythm.
class SystemBeeper : public Beeper {
public:
    void beep(int, int durationMs) override
    {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            if (QThread::currentThread() == app->thread())
                QApplication::beep();
            else
                QMetaObject::invokeMethod(
                    app, [] { QApplication::beep(); }, Qt::QueuedConnection);
        }
        appClock().sleep(durationMs);
    }
};

SystemBeeper systemBeeper;
std::atomic<Beeper*> current{&systemBeeper};

} // namespace

Beeper& beeper()
{
    return *current.load();
}

Beeper* setBeeper(Beeper* b)
{
    return current.exchange(b ? b : &systemBeeper);
}
