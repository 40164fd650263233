#include "operations/thread.h"

#include "controls/tcolor.h"
#include "opcore/opcore.h"
#include "operations/delform.h"
#include "operations/ophost.h"
#include "operations/opframe.h"
#include "platform/clock.h"
#include "platform/messagebox.h"
#include "protocol/seriallink.h"
#include "protocol/sharedstate.h"
#include "serial_link/kestrin.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QPalette>
#include <QWidget>

#include <algorithm>

using opframe::kChipLog;

namespace {

constexpr int kBeepGapMs = 30;
// How long a stopping dialog waits between serving the worker's steps.
constexpr int kStopPollMs = 5;

protocol::HostSelection selectionOf(protocol::ITargetHost& target)
{
    protocol::HostSelection s;
    s.typeCode = target.DeviceTypeCode();
    s.familyText = target.FamilyText();
    s.oscillatorText = target.OscillatorText();
    s.rateText = target.RateText();
    return s;
}

} // namespace

EraseTiming& eraseTiming()
{
    static EraseTiming timing;
    return timing;
}

OpWorker::OpWorker(std::atomic<bool>& dialogOpen)
    : opHost_(&opHost()), main_(protocol::sharedState()), dialogOpen_(dialogOpen),
      host_(selectionOf(opHost().target()))
{
    OpHost* ui = opHost_;
    host_.onLinkGood = [this, ui] { Synchronize([ui] { ui->target().ShowLinkGood(); }); };
    host_.onLinkFailed = [this, ui] { Synchronize([ui] { ui->target().ShowLinkFailed(); }); };
    host_.onRateIndex = [this, ui](int index) {
        Synchronize([ui, index] { ui->target().SetRateIndex(index); });
    };
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

bool OpWorker::Synchronize(const std::function<void()>& step)
{
    if (!dialogOpen_)
        return false;
    bool ran = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, &step, &ran] {
            if (!dialogOpen_)
                return;
            step();
            ran = true;
        },
        Qt::BlockingQueuedConnection);
    return ran;
}

void OpWorker::Beep(int count)
{
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            appClock().sleep(kBeepGapMs);
        opHost_->playBeep();
    }
}

bool OpWorker::AwaitEraseCompletion()
{
    const EraseTiming timing = eraseTiming();
    return opcore::AwaitEraseCompletion(timing.completionMs, timing.completionSliceMs,
                                        [this] { return StopRequested(); });
}

void OpWorker::StopAndWait(const QPointer<OpWorker>& worker)
{
    if (!worker)
        return;
    worker->RequestStop();
    // The worker may be waiting for a hand-over step: serve them between
    // short waits. The steps are delivered directly rather than through a
    // nested event loop, which would not run them when the close itself
    // came from a posted event (close after success).
    while (worker && !worker->isFinished()) {
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
        worker->wait(QDeadlineTimer(kStopPollMs));
    }
}

Thread::Thread() : OpWorker(protocol::sharedState()->EraseDialogOpen)
{
}

void Thread::Execute()
{
    protocol::SharedState* main = main_;
    OpHost* ui = opHost_;
    const bool done = AwaitEraseCompletion();
    if (StopRequested())
        return;

    bool sound = false;
    if (!Synchronize([&] {
            sound = Del_form->SoundTicked();
            if (!done)
                Del_form->StopWholeChipBlink();
        }))
        return;

    if (done) {
        if (sound)
            Beep(1);
        if (!Synchronize([] { Del_form->StopWholeChipBlink(); }))
            return;
        if (!Synchronize([] { ShowMessage(QStringLiteral("删除成功"), Del_form); }))
            return;
        // The close asked for takes effect after the rest of this report.
        if (!Synchronize([ui] {
                Del_form->StopWatchdog();
                ui->target().ShowLinkGood();
                Del_form->SetStatusText(QStringLiteral("擦除操作成功"));
                ui->appendLog(kChipLog + QStringLiteral("删除操作成功."));
                Del_form->CloseIfAsked();
            }))
            return;
    } else {
        if (sound)
            Beep(3);
        if (!Synchronize([ui] {
                Del_form->StopWatchdog();
                Del_form->SetStatusText(QStringLiteral("擦除操作失败"));
                ui->appendLog(kChipLog + QStringLiteral("在删除过程中操作失败."));
            }))
            return;
    }
    Synchronize([main] { main->EraseBusy = false; });
}
