#include "operations/thread.h"

#include "main_window/mainform.h"
#include "operations/ophost.h"
#include "platform/clock.h"
#include "platform/messagebox.h"
#include "protocol/seriallink.h"
#include "serial_link/kestrin.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPalette>
#include <QWidget>

#include <algorithm>

namespace {

constexpr int kBeepGapMs = 30;
constexpr unsigned char kEraseDone = '.';
// The completion buffer holds a blank until a character arrives.
constexpr unsigned char kNoCharacter = ' ';
const char* const kColorProperty = "orvaneColor";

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

void SetControlColor(QWidget* w, TColor colour)
{
    if (!w)
        return;
    w->setProperty(kColorProperty, QVariant::fromValue<quint32>(colour));
    QPalette pal = w->palette();
    pal.setColor(w->backgroundRole(), TColorToQColor(colour));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

TColor ControlColor(const QWidget* w)
{
    const QVariant v = w ? w->property(kColorProperty) : QVariant();
    return v.isValid() ? TColor(v.value<quint32>()) : clInactiveCaptionText;
}

EraseTiming& eraseTiming()
{
    static EraseTiming timing;
    return timing;
}

OpWorker::OpWorker(std::atomic<bool>& dialogOpen)
    : opHost_(&opHost()), main_(Main_form), dialogOpen_(dialogOpen), host_(selectionOf(opHost().target()))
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
    const int slice = std::max(1, timing.completionSliceMs);
    unsigned char c = kNoCharacter;
    int waited = 0;
    while (!StopRequested() && waited < timing.completionMs) {
        const int part = std::min(slice, timing.completionMs - waited);
        c = kNoCharacter;
        const int rc = serialLink().ReadBlock(&c, 1, part);
        // Only an empty slice goes on waiting; a character or a failure ends it.
        if (rc != KESTRIN_NO_DATA)
            break;
        waited += part;
    }
    return c == kEraseDone;
}

void OpWorker::StopAndWait(const QPointer<OpWorker>& worker)
{
    if (!worker || worker->isFinished())
        return;
    worker->RequestStop();
    QEventLoop loop;
    connect(worker.data(), &QThread::finished, &loop, &QEventLoop::quit);
    // The worker may be inside a hand-over step: keep serving them while
    // waiting, but take no user input meanwhile.
    if (worker && !worker->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
}
