/*
 * Runs a blank check from a dialog over a whole chip, ticked banks or blocks, or an address range.
 * Button1Click sorts the request by selection and device family: board checks go through opcore
 * and report before the click returns, while boot-loader checks are handed to a Thread3 that
 * outlives the click. The dialog and the worker run share a mode, a busy flag and the port handle
 * through protocol::sharedState(), and Timer_check blinks the status bar meanwhile. Closing and
 * destroying the dialog both pass through StopWorker, which lowers the flags before it waits.
 */
#include "operations/checkform.h"

#include "ui_Checkform.h"

#include "controls/tcolor.h"
#include "opcore/opcore.h"
#include "operations/ophost.h"
#include "operations/oscillatorcheck.h"
#include "operations/thread3.h"
#include "protocol/boardframes.h"
#include "protocol/seriallink.h"
#include "protocol/sharedstate.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QList>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <new>
#include <utility>

using namespace opframe;

TCheck_form* Check_form = nullptr;

namespace {

// The worker this dialog started while it still runs; its end clears it.
QPointer<Thread3> BlankCheckThread;
// Every worker not yet ended: one that is finishing its report may still
// run beside the next one the dialog started.
QList<QPointer<Thread3>> liveWorkers;

const QString kChecking = QStringLiteral("正在进行查空操作");
const QString kBlank = QStringLiteral("指定地址内容为空");
const QString kIncomplete = QStringLiteral("您必须选择其中一种方式并输入完所有参数");
const QString kWaiting = QStringLiteral("处理中,请等待...");

} // namespace

TCheck_form::TCheck_form(QWidget* owner)
    : TOpForm(owner, OpKind::BlankCheck, QStringLiteral("Check_form")), ui(new Ui::Checkform)
{
    ui->setupUi(this);
    BindFrame();
    Timer_check = new QTimer(this);
    Timer_check->setObjectName(QStringLiteral("Timer_check"));
    Timer_check->setInterval(blankCheckTiming().blinkMs);
    connect(Timer_check, &QTimer::timeout, this, &TCheck_form::Timer_checkTimer);
    SetControlColor(this, clInactiveCaptionText);
    SetControlColor(StatusBar1, clInactiveCaptionText);

    FormCreate();
    // Timer_checkTimer does nothing while this flag is down; StopWorker lowers it again.
    protocol::sharedState()->BlankCheckDialogOpen = true;
    // The check reads nothing into the buffer: every bank is offered.
    if (protocol::FamilyOf(DeviceTypeCode()) == protocol::DeviceFamily::Board)
        for (QCheckBox* c : CheckBox_page)
            c->setVisible(true);
}

TCheck_form::~TCheck_form()
{
    StopWorker();
}

void TCheck_form::FormClose()
{
    StopWorker();
    TOpForm::FormClose();
}

void TCheck_form::StopWorker()
{
    // FormClose and the destructor both come here, so the second call has to return without
    // touching the shared flags again.
    if (workerStopped_)
        return;
    workerStopped_ = true;
    protocol::sharedState()->BlankCheckBusy = false;
    protocol::sharedState()->BlankCheckDialogOpen = false;
    Timer_check->stop();
    // The exchange empties liveWorkers before the first wait, so the loop walks its own copy and
    // cannot be upset by a change to the member list. BlankCheckThread alone would not do, since
    // it names the newest worker and an older one may still be finishing.
    for (const QPointer<Thread3>& w : std::exchange(liveWorkers, {}))
        OpWorker::StopAndWait(QPointer<OpWorker>(w.data()));
    BlankCheckThread.clear();
}

bool TCheck_form::SoundTicked() const
{
    return CheckBox_sound->isChecked();
}

// The range test comes first so that a bad index answers false without reaching the array. A box
// that is hidden counts as not ticked even if its check mark is still set.
bool TCheck_form::BlockTicked(int block) const
{
    return block >= 0 && block < protocol::kBlockCount && !CheckBox_block[block]->isHidden()
           && CheckBox_block[block]->isChecked();
}

void TCheck_form::EndBlink()
{
    SetControlColor(StatusBar1, clInactiveCaptionText);
    Timer_check->stop();
}

void TCheck_form::SetStatusText(const QString& text)
{
    SetStatus(text);
}

// The queued call runs from the event loop after the current handler has returned. With the dialog
// as its context, Qt drops the call if the dialog is destroyed first.
void TCheck_form::CloseIfAsked()
{
    if (CloseOnSuccess())
        QMetaObject::invokeMethod(
            this, [this] { RequestClose(); }, Qt::QueuedConnection);
}

bool TCheck_form::BlinkRunning() const
{
    return Timer_check->isActive();
}

void TCheck_form::Timer_checkTimer()
{
    // Both flags must be up, so a tick that arrives before a run or after its end leaves text and
    // colour alone. While they are up, each tick writes the waiting text again over whatever the
    // status bar showed.
    if (!protocol::sharedState()->BlankCheckBusy || !protocol::sharedState()->BlankCheckDialogOpen)
        return;
    SetStatus(kWaiting);
    if (timerCheckTag_ == 0) {
        SetControlColor(StatusBar1, clRed);
        timerCheckTag_ = 1;
    } else {
        SetControlColor(StatusBar1, clInactiveCaptionText);
        timerCheckTag_ = 0;
    }
}

void TCheck_form::Button1Click()
{
    // The guard lives until the method returns. That spans a complete board check but only the
    // launch of a worker; after that BlankCheckBusy keeps a second one from starting.
    RunGuard run(*this);
    if (!run)
        return;

    const std::uint32_t size = BufferSize();
    const protocol::DeviceFamily family = protocol::FamilyOf(DeviceTypeCode());

    // Whole chip goes before ticked pages, and either goes before the address boxes, which are
    // then not validated at all.
    if (WholeChipTicked() || AnyPageTicked()) {
        const bool whole = WholeChipTicked();
        // Cleared here because CheckBoardBanks polls it before each bank; a request left from an
        // earlier run would end this one at once.
        Target().SetAbortRequested(false);
        // The worker takes an inclusive end, so a buffer of 0x10000 bytes gives 0xFFFF. The size
        // test keeps size - 1 from wrapping round at zero; such a chip falls through to
        // ReportNoSuchDevice.
        if (family == protocol::DeviceFamily::Board)
            CheckBoardBanks(whole ? std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7} : TickedBanks(), whole);
        else if (family == protocol::DeviceFamily::Isp && size > 0)
            StartWorker(whole ? BlankCheckWholeChip : BlankCheckBlocks, 0, whole ? size - 1 : 0);
        else
            ReportNoSuchDevice();
        return;
    }

    std::uint32_t start = 0;
    std::uint32_t end = 0;
    if (!ValidateRange(kIncomplete, start, end))
        return;
    if (family == protocol::DeviceFamily::Board)
        CheckBoardWindow(start, end);
    else if (family == protocol::DeviceFamily::Isp)
        StartWorker(BlankCheckRange, start, end);
    else
        ReportNoSuchDevice();
}

void TCheck_form::CheckBoardBanks(const std::vector<int>& banks, bool wholeChip)
{
    SetStatus(kChecking);
    std::unique_ptr<PageGroupLock> lock;
    // Held by the pointer until the method returns, so each exit below releases it.
    if (!wholeChip)
        lock = std::make_unique<PageGroupLock>(*this);
    StartGauge(int(banks.size()));

    int b = 0;
    std::uint16_t first = 0;
    // The run stops at the first bank that is not blank or does not answer, leaving its number in
    // b. Messages are processed before each bank so that a cancel can be seen there; the false
    // answer then comes back as TransferCancelled.
    const int r = opcore::BlankCheckBoardBanks(
        Target(), banks,
        [this](int) {
            ShowLinkGood();
            Target().ProcessMessages();
            return !Target().AbortRequested();
        },
        [this] { StepGauge(); }, b, first);
    if (r == protocol::TransferCancelled) {
        RequestClose();
        return;
    }
    if (r != protocol::BoardBankBlank) {
        // Data in the bank is the check's failure; its log record has no
        // blank after the family name.
        const QString where = QStringLiteral("BANK%1 的 %2H 开始有数据").arg(b).arg(hex5(first));
        // ReportOutcome takes transfer codes, so a used bank is passed as TransferRefused to
        // select the failure texts, and the other failures become TransferCommError.
        ReportOutcome(r == protocol::BoardBankNotBlank ? protocol::TransferRefused
                                                       : protocol::TransferCommError,
                      {kBlank, QStringLiteral("从地址: ") + where, QString(),
                       QStringLiteral("KX下载仪系列:从地址 ") + where,
                       wholeChip ? kBoardLog + QStringLiteral("在全部查空过程中通信出错.")
                                 : kBoardLog + QStringLiteral("在对 BANK%1 进行查空操作时通信失败.").arg(b)});
        return;
    }
    ReportOutcome(protocol::TransferDone, {kBlank, QString(),
                                           wholeChip ? kBoardLog + QStringLiteral("芯片全部空间内容为空.")
                                                     : kBoardLog + QStringLiteral("按页面查空操作成功."),
                                           QString(), QString()});
}

void TCheck_form::CheckBoardWindow(std::uint32_t start, std::uint32_t end)
{
    SetStatus(kChecking);
    // Only the two ends are tested. A range that crosses an I/O map is accepted, and the check
    // leaves the mapped bytes out of its judgement.
    if (protocol::InBoardIoMap(start) || protocol::InBoardIoMap(end)) {
        Beep(1);
        SetStatus(ioMapRefusal(QStringLiteral("查空")));
        return;
    }
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    // Whole 256-byte requests are read, so the gauge is sized from the widened window: 0x0123 to
    // 0x0345 is 547 bytes but touches three requests.
    protocol::BoardWindow(start, end, first, last);
    StartGauge(protocol::BoardUnits(first, last));

    opcore::BoardBlankFinding finding;
    const int r = opcore::BlankCheckBoardWindow(Target(), start, end, finding, GaugeStep());
    const QString range = QStringLiteral("对地址 %1H 到 %2H 进行查空操作").arg(hex5(start), hex5(end));
    // The finding means something only after TransferDone; here the read itself failed.
    if (r != protocol::TransferDone) {
        ReportOutcome(r, {kBlank, QStringLiteral("查空操作失败"), QString(),
                          kBoardLog + range + QStringLiteral("时失败."),
                          kBoardLog + range + QStringLiteral("时通信出错.")});
        return;
    }
    FillGauge();
    if (!finding.found) {
        ReportOutcome(protocol::TransferDone,
                      {kBlank, QString(),
                       kBoardLog + QStringLiteral("地址 %1H 到 %2H 内容为空.").arg(hex5(start), hex5(end)),
                       QString(), QString()});
        return;
    }
    // These are the outer bounds of the data found; bytes between them may still be blank.
    const QString lowest = hex5(finding.lowest);
    const QString highest = hex5(finding.highest);
    ReportOutcome(protocol::TransferRefused,
                  {kBlank, QStringLiteral("从地址: %1H 到 %2H 有数据").arg(lowest, highest), QString(),
                   kBoardLog + QStringLiteral("从地址 %1H 到 %2H 有数据").arg(lowest, highest), QString()});
}

void TCheck_form::StartWorker(int mode, std::uint32_t start, std::uint32_t end)
{
    protocol::SharedState* main = protocol::sharedState();
    if (main->BlankCheckBusy)
        return;
    SetStatus(kChecking);
    ShowLinkGood();
    // Fetched before the busy flag goes up, so the exit for a missing handle has no flag to take
    // back.
    main->CommHandle = reinterpret_cast<std::uintptr_t>(serialLink().GetCommHandle());
    if (main->CommHandle == 0) {
        ShowMessage(kAppError);
        SetStatus(QString());
        return;
    }
    // Mode and flag are set before the worker exists because its constructor receives just the two
    // addresses. From here on a failed start must lower the flag again.
    main->BlankCheckBusy = true;
    main->BlankCheckMode = mode;
    Thread3* worker = nullptr;
    try {
        worker = new Thread3(int(start), int(end));
    } catch (const std::bad_alloc&) {
        worker = nullptr;
    }
    if (!worker) {
        ShowMessage(kAppError);
        SetStatus(QString());
        main->BlankCheckBusy = false;
        return;
    }
    BlankCheckThread = worker;
    // A QPointer turns null when its worker is deleted; removing the null entries keeps the list
    // from growing with each run.
    liveWorkers.removeAll(QPointer<Thread3>());
    liveWorkers.append(worker);
    // End notification: forget the worker unless a newer one took its place.
    connect(worker, &QThread::finished, this, [worker] {
        // The captured pointer is compared, not dereferenced. Without the comparison, a late
        // notice from an old worker would clear the pointer to its successor.
        if (BlankCheckThread.data() == worker)
            BlankCheckThread.clear();
    });
    worker->start();
    Timer_check->start(blankCheckTiming().blinkMs);
}

// Answers from the newest worker's pointer, which is null before the first start, after the
// finished notice and after deletion of the worker.
bool BlankCheckWorkerRunning()
{
    return !BlankCheckThread.isNull();
}

// The dialog is not created when the oscillator check fails. exec() returns once the dialog has
// closed, and the delete then finds the workers already stopped if FormClose ran.
void Chip_blankLaunch()
{
    protocol::ITargetHost& target = opHost().target();
    if (!CheckOscillator(target.DeviceTypeCode(), QString::fromStdString(target.OscillatorText()),
                         opHost().window()))
        return;
    Check_form = new TCheck_form(opHost().window());
    Check_form->exec();
    delete Check_form;
}
