#include "workerfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

namespace {

// Only a guard against a hung test; nothing is timed against it.
constexpr int kGiveUpMs = 60000;

} // namespace

void WorkerFixture::SetUp()
{
    OpFixture::SetUp();
    scopedClock_ = std::make_unique<ScopedClock>(clock);
    mainForm = std::make_unique<TMain_form>();
    Main_form = mainForm.get();
}

void WorkerFixture::TearDown()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    mainForm.reset();
    Main_form = nullptr;
    scopedClock_.reset();
    OpFixture::TearDown();
}

void WorkerFixture::serveUntil(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > kGiveUpMs) {
            ADD_FAILURE() << "the worker never finished";
            return;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    QCoreApplication::processEvents();
}
