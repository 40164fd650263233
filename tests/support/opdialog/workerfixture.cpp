/*
 * Puts a shared state, its timer switch and a fake clock in force on top of the base fixture, and
 * takes them down in reverse order. In between, serveUntil pumps events on the calling thread
 * until a condition holds.
 */
#include "tests/support/opdialog/workerfixture.h"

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
    Timer1.setInterval(500);
    shared.Timer1Switch = [this](bool on) {
        if (on)
            Timer1.start();
        else
            Timer1.stop();
    };
    previousShared_ = protocol::setSharedState(&shared);
}

void WorkerFixture::TearDown()
{
    // Objects waiting on deleteLater go now, while the shared state and clock are still in force.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    protocol::setSharedState(previousShared_);
    scopedClock_.reset();
    OpFixture::TearDown();
}

void WorkerFixture::serveUntil(const std::function<bool()>& done)
{
    // Measures real time, which the fake clock does not move.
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
