/*
 * Runs erases from a dialog: a whole chip, ticked banks or blocks, or an address range of a board.
 * Board erases run to their end inside Button1Click, while boot-loader erases leave a worker
 * behind: Thread after the chip erase was started, Thread2 for ticked blocks. EraseBusy, the port
 * handle and the two worker pointers tie these together, and a boot-loader erase begins only with
 * the flag down and both pointers null. Timer_all blinks the whole-chip box, Timer_del lowers a
 * busy flag that stays up too long, and the EraseBlockBlink callback lets code outside the dialog
 * blink one block.
 */
#include "operations/delform.h"

#include "ui_Delform.h"

#include "controls/hexedit.h"
#include "controls/tcolor.h"
#include "opcore/opcore.h"
#include "operations/ophost.h"
#include "operations/oscillatorcheck.h"
#include "operations/thread.h"
#include "operations/thread2.h"
#include "protocol/boardframes.h"
#include "protocol/devicemodel.h"
#include "protocol/ispwrite.h"
#include "protocol/seriallink.h"
#include "protocol/sharedstate.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <new>

using namespace opframe;

TDel_form* Del_form = nullptr;

namespace {

// The running workers of this dialog; their end notifications clear them.
QPointer<Thread> EraseWaitThread;
QPointer<Thread2> BlockEraseThread;

const QString kErasing = QStringLiteral("正在进行擦除操作");
const QString kEraseOk = QStringLiteral("擦除操作成功");
const QString kEraseFailed = QStringLiteral("擦除操作失败");
const QString kBusyItem = QStringLiteral("处理中...");

} // namespace

// One hex digit followed by 000 to FFF spans 4 KB, so the index must stay within 0 to 15. Index 3
// gives "BLOCK 3  (0x3000-0x3FFF)" and index 10 gives "BLOCK 10 (0xA000-0xAFFF)"; the second blank
// below 10 makes up for the missing digit.
QString SectorCaption(int index)
{
    const QString h = QString::number(index, 16).toUpper();
    return QStringLiteral("BLOCK ") + QString::number(index)
           + (index < 10 ? QStringLiteral("  (0x") : QStringLiteral(" (0x")) + h + QStringLiteral("000-0x")
           + h + QStringLiteral("FFF)");
}

TDel_form::TDel_form(QWidget* owner)
    : TOpForm(owner, OpKind::Erase, QStringLiteral("Del_form")), ui(new Ui::Delform)
{
    ui->setupUi(this);
    BindFrame();
    GroupBox_66X = ui->GroupBox_66X;
    CheckListBox1 = ui->CheckListBox1;
    // Bounded by both the list and kSectorCount, so a shorter list yields no null item and a
    // longer one keeps its extra entries as they are.
    for (int i = 0; i < CheckListBox1->count() && i < protocol::kSectorCount; ++i) {
        QListWidgetItem* item = CheckListBox1->item(i);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(Qt::Unchecked);
        item->setText(SectorCaption(i));
    }

    const EraseTiming& timing = eraseTiming();
    Timer_del = new QTimer(this);
    Timer_del->setObjectName(QStringLiteral("Timer_del"));
    Timer_del->setInterval(timing.watchdogMs);
    connect(Timer_del, &QTimer::timeout, this, &TDel_form::Timer_delTimer);
    Timer_all = new QTimer(this);
    Timer_all->setObjectName(QStringLiteral("Timer_all"));
    Timer_all->setInterval(timing.blinkMs);
    connect(Timer_all, &QTimer::timeout, this, &TDel_form::Timer_allTimer);

    SetControlColor(this, clInactiveCaptionText);
    SetControlColor(CheckListBox1, clInactiveCaptionText);
    SetControlColor(CheckBox_read, clInactiveCaptionText);
    RestoreBlockColours();

    const int code = DeviceTypeCode();
    CGauge1->setVisible(!protocol::IsKx40Board(Target().FamilyText(), code));
    FormCreate();
    protocol::sharedState()->EraseDialogOpen = true;
    // These hide and show calls decide more than looks. SectorLayout reads the state of
    // GroupBox_66X and Button1Click that of GroupBox_p51 to tell which ticks count, so changing a
    // group's visibility changes what gets erased.
    if (protocol::FamilyOf(code) == protocol::DeviceFamily::Board) {
        GroupBox_66X->hide();
        // Erasing lands nothing in the buffer: every bank is offered.
        for (QCheckBox* c : CheckBox_page)
            c->setVisible(true);
    } else {
        GroupBox1->hide();
        GroupBox_66X->hide();
        if (protocol::ErasesIn4KbBlocks(code)) {
            GroupBox_66X->show();
            GroupBox_p51->hide();
        }
        CheckBox_read->setEnabled(!protocol::IsXaChip(code));
    }
    // The callback finds the dialog through Del_form and answers false while that is null. The
    // destructor takes it away again, so that no later blink reaches a destroyed dialog.
    protocol::sharedState()->EraseBlockBlink = [](int index, int phase) {
        return Del_form && Del_form->BlinkBlock(index, phase);
    };
}

TDel_form::~TDel_form()
{
    // Workers and Timer1 are stopped before the callback is removed, so a blink asked for during
    // the wait still finds it in place.
    StopWorkers();
    if (protocol::SharedState* shared = protocol::sharedState())
        shared->EraseBlockBlink = nullptr;
}

void TDel_form::FormClose()
{
    StopWorkers();
    TOpForm::FormClose();
}

void TDel_form::StopWorkers()
{
    protocol::SharedState* shared = protocol::sharedState();
    // Closing and destruction both lead here; the latch lets the first call do the work. Shared
    // state may already be gone, in which case nothing is left to reset.
    if (workersStopped_ || !shared)
        return;
    workersStopped_ = true;
    // The flags go down before the waits, so a tick of Timer_all handled in between no longer
    // changes the colour.
    shared->EraseBusy = false;
    shared->EraseDialogOpen = false;
    OpWorker::StopAndWait(QPointer<OpWorker>(EraseWaitThread.data()));
    OpWorker::StopAndWait(QPointer<OpWorker>(BlockEraseThread.data()));
    // Cleared by hand because the finished notices are queued to this thread and may not have been
    // delivered when the waits return.
    EraseWaitThread.clear();
    BlockEraseThread.clear();
    shared->StopTimer1();
    Timer_all->stop();
    Timer_del->stop();
}

// ---- Selection ----

bool TDel_form::SectorLayout() const
{
    // isHidden() reports whether the group itself was hidden, so the answer is right even before
    // the dialog is on screen, when isVisible() would be false.
    return !GroupBox_66X->isHidden();
}

QGroupBox* TDel_form::PageGroupInUse() const
{
    return SectorLayout() ? GroupBox_66X : TOpForm::PageGroupInUse();
}

void TDel_form::SetPageGroupEnabled(bool on)
{
    if (!SectorLayout()) {
        TOpForm::SetPageGroupEnabled(on);
        return;
    }
    GroupBox_66X->setEnabled(on);
    CheckListBox1->setEnabled(on);
}

bool TDel_form::AnyPageTicked() const
{
    if (!SectorLayout())
        return TOpForm::AnyPageTicked();
    for (int i = 0; i < protocol::kSectorCount; ++i)
        if (SectorTicked(i))
            return true;
    return false;
}

bool TDel_form::SoundTicked() const
{
    return CheckBox_sound->isChecked();
}

bool TDel_form::SectorTicked(int index) const
{
    // A missing item counts as not ticked. BlinkBlock takes only the enabled flag from an entry,
    // so a block shown as busy still answers with its tick.
    QListWidgetItem* item = CheckListBox1->item(index);
    return item && item->checkState() == Qt::Checked;
}

// An index out of range is turned away before the array is read, and a hidden box counts as not
// ticked whatever its check mark says.
bool TDel_form::BlockTicked(int block) const
{
    return block >= 0 && block < protocol::kBlockCount && !CheckBox_block[block]->isHidden()
           && CheckBox_block[block]->isChecked();
}

// ---- What the workers and the main window's Timer1 change ----

void TDel_form::RestoreSectors()
{
    // Undoes the busy look of BlinkBlock on the whole list, whichever entry was left in it; ticks
    // are not changed.
    for (int i = 0; i < CheckListBox1->count() && i < protocol::kSectorCount; ++i) {
        QListWidgetItem* item = CheckListBox1->item(i);
        item->setText(SectorCaption(i));
        item->setFlags(item->flags() | Qt::ItemIsEnabled);
    }
}

void TDel_form::RestoreBlockColours()
{
    for (QCheckBox* c : CheckBox_block)
        SetControlColor(c, clInactiveCaptionText);
}

// The timer may be stopped in its red half, so the colour is put back here and not left to another
// tick.
void TDel_form::StopWholeChipBlink()
{
    SetControlColor(CheckBox_read, clInactiveCaptionText);
    Timer_all->stop();
}

void TDel_form::StopWatchdog()
{
    Timer_del->stop();
}

void TDel_form::SetStatusText(const QString& text)
{
    SetStatus(text);
}

// Queued so that the dialog closes after the calling step has returned; the call is dropped if the
// dialog is destroyed before that.
void TDel_form::CloseIfAsked()
{
    if (CloseOnSuccess())
        QMetaObject::invokeMethod(
            this, [this] { RequestClose(); }, Qt::QueuedConnection);
}

// Phase 0 gives the busy look and any other phase the normal one. Chips erased in 4 KB blocks show
// it by caption and a disabled list entry, the rest by the colour of the block's box. False means
// the index names no entry, and nothing was changed.
bool TDel_form::BlinkBlock(int index, int phase)
{
    if (protocol::ErasesIn4KbBlocks(DeviceTypeCode())) {
        QListWidgetItem* item =
            index >= 0 && index < protocol::kSectorCount ? CheckListBox1->item(index) : nullptr;
        if (!item)
            return false;
        if (phase == 0) {
            item->setText(kBusyItem);
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        } else {
            item->setText(SectorCaption(index));
            item->setFlags(item->flags() | Qt::ItemIsEnabled);
        }
        return true;
    }
    if (index < 0 || index >= protocol::kBlockCount)
        return false;
    SetControlColor(CheckBox_block[index], phase == 0 ? clRed : clInactiveCaptionText);
    return true;
}

bool TDel_form::WatchdogRunning() const
{
    return Timer_del->isActive();
}

bool TDel_form::WholeChipBlinkRunning() const
{
    return Timer_all->isActive();
}

// ---- Timers ----

void TDel_form::Timer_allTimer()
{
    // EraseChipWhole starts this timer before it sends the erase but raises EraseBusy after the
    // chip has accepted it. Ticks in between leave the box alone.
    if (!protocol::sharedState()->EraseBusy || !protocol::sharedState()->EraseDialogOpen)
        return;
    if (timerAllTag_ == 0) {
        SetControlColor(CheckBox_read, clRed);
        timerAllTag_ = 1;
    } else {
        SetControlColor(CheckBox_read, clInactiveCaptionText);
        timerAllTag_ = 0;
    }
}

// Timer_del is not single-shot, so it lowers the flag again at each interval until StopWatchdog or
// StopWorkers stops it.
void TDel_form::Timer_delTimer()
{
    // The watchdog frees the flag only; a worker still running keeps a new
    // erase refused.
    protocol::sharedState()->EraseBusy = false;
}

// ---- The erase ----

void TDel_form::Button1Click()
{
    // The guard is held to the end of the method. Below it the whole-chip box goes before ticked
    // entries, and those go before the address range.
    RunGuard run(*this);
    if (!run)
        return;

    const protocol::DeviceFamily family = protocol::FamilyOf(DeviceTypeCode());
    if (WholeChipTicked()) {
        SetStatus(kErasing);
        if (family == protocol::DeviceFamily::Board)
            EraseBoardWhole();
        else if (family == protocol::DeviceFamily::Isp)
            EraseChipWhole();
        else
            ReportNoSuchDevice();
        return;
    }

    // Besides telling whether anything is ticked, the count becomes the gauge length in
    // EraseChipBlocks, so it must be taken from the same layout the user sees.
    int count = 0;
    if (SectorLayout()) {
        for (int i = 0; i < protocol::kSectorCount; ++i)
            count += SectorTicked(i) ? 1 : 0;
    } else {
        // With GroupBox_p51 hidden the ticks are read as board banks, otherwise as boot-loader
        // blocks.
        count = int(GroupBox_p51->isHidden() ? TickedBanks().size() : TickedBlocks().size());
    }
    if (count > 0) {
        SetStatus(kErasing);
        if (family == protocol::DeviceFamily::Board && GroupBox_p51->isHidden())
            EraseBoardBanks();
        else if (family == protocol::DeviceFamily::Isp)
            EraseChipBlocks(count);
        else
            ReportNoSuchDevice();
        return;
    }

    std::uint32_t start = 0;
    std::uint32_t end = 0;
    // Reached with no box ticked, so the message for a failed validation asks for one of the ways
    // to erase.
    if (!ValidateRange(QStringLiteral("您必须选择其中一种处理方式"), start, end))
        return;
    SetStatus(QStringLiteral("正在进行删除操作"));
    if (family == protocol::DeviceFamily::Board)
        EraseBoardRange(start, end);
    else if (family == protocol::DeviceFamily::None)
        ReportNoSuchDevice();
}

void TDel_form::EraseBoardWhole()
{
    StartGauge(protocol::kBankCount);
    ShowLinkGood();
    // A single command covers all banks, so there is no progress to step through: the gauge goes
    // from empty to full on success and stays empty on failure.
    const int r = protocol::EraseBoardBank(Target(), protocol::kBoardEraseWholeChip);
    if (r == protocol::TransferDone)
        FillGauge();
    ReportOutcome(r, {kEraseOk, kEraseFailed, kBoardLog + QStringLiteral("全部删除操作成功."),
                      kBoardLog + QStringLiteral("在全部删除过程中操作失败."),
                      kBoardLog + QStringLiteral("在全部删除过程中通信出错.")});
}

void TDel_form::EraseBoardBanks()
{
    const std::vector<int> banks = TickedBanks();
    StartGauge(int(banks.size()));
    // Banks are erased in list order and the first failure ends the run with a report naming that
    // bank. Banks before it stay erased.
    for (int b : banks) {
        ShowLinkGood();
        const int r = protocol::EraseBoardBank(Target(), static_cast<unsigned char>(b));
        if (r == protocol::TransferDone) {
            StepGauge();
            continue;
        }
        const QString where = QStringLiteral("在对 BANK%1 进行删除的过程中").arg(b);
        ReportOutcome(r, {kEraseOk, kEraseFailed, QString(), kBoardLog + where + QStringLiteral("操作失败."),
                          kBoardLog + where + QStringLiteral("通信失败.")});
        return;
    }
    ReportOutcome(
        protocol::TransferDone,
        {kEraseOk, kEraseFailed, kBoardLog + QStringLiteral("按页面删除操作成功."), QString(), QString()});
}

void TDel_form::EraseBoardRange(std::uint32_t start, std::uint32_t end)
{
    // Refused before anything is sent if either end lies in a bank's I/O map.
    if (opcore::TouchesBoardIoMap(start, end)) {
        Beep(1);
        SetStatus(ioMapRefusal(QStringLiteral("删除")));
        return;
    }
    // Whole pages are rewritten, so the gauge counts the units opcore derives from the range and
    // not its bytes.
    StartGauge(opcore::EraseBoardRangeUnits(start, end));

    const QString range = QStringLiteral("对地址 %1H 到 %2H 进行删除操作").arg(hex5(start), hex5(end));
    const OutcomeTexts texts{QStringLiteral("删除操作成功"), QStringLiteral("删除操作失败"),
                             kBoardLog + range + QStringLiteral("成功."),
                             kBoardLog + range + QStringLiteral("时失败."),
                             kBoardLog + range + QStringLiteral("时通信出错.")};
    // The pages around the range keep what the buffer holds.
    const auto fromBuffer = [this](std::uint32_t first, std::size_t count, unsigned char* dst) {
        // A false answer ends the erase before the page concerned is sent and comes back as
        // kPageSourceFailed; pages sent earlier are already rewritten.
        return HexEdit().GetData(int(first), int(count), dst);
    };
    const int r = opcore::EraseBoardRange(Target(), start, end, fromBuffer, GaugeStep());
    // This result is not a transfer code, so it gets its own message and skips ReportOutcome. The
    // shift tells whether the range ends in the first 64 KB: 0x0FFFF gives 0, 0x12345 gives 1.
    if (r == opcore::kPageSourceFailed) {
        ShowMessage((end >> 16) == 0 ? kAppErrorBox : QStringLiteral("处理编辑缓冲区时出错!"));
        return;
    }
    if (r == protocol::TransferDone)
        FillGauge();
    ReportOutcome(r, texts);
}

// Tested beside EraseBusy because the watchdog can lower that flag while a worker is still
// running.
bool TDel_form::WorkerAlive() const
{
    return !EraseWaitThread.isNull() || !BlockEraseThread.isNull();
}

void TDel_form::EraseChipWhole()
{
    protocol::SharedState* main = protocol::sharedState();
    if (main->EraseBusy || WorkerAlive())
        return;
    ShowLinkGood();
    // The blink begins before the command, so the exits below that give up must call
    // StopWholeChipBlink.
    Timer_all->start(eraseTiming().blinkMs);
    const int r = protocol::EraseIspChip(Target());
    if (r != protocol::IspEraseStarted) {
        StopWholeChipBlink();
        // Only an explicit refusal counts as a failed operation; any other result that is not
        // IspEraseStarted is reported as a communication error.
        ReportOutcome(r == protocol::IspEraseRefused ? protocol::TransferRefused
                                                     : protocol::TransferCommError,
                      {kEraseOk, kEraseFailed, QString(), kChipLog + QStringLiteral("在删除过程中操作失败."),
                       kChipLog + QStringLiteral("在删除过程中通信出错.")});
        main->EraseBusy = false;
        return;
    }
    // EraseIspChip has merely started the erase. The handle published here is for the worker, and
    // 0 stands for no port.
    main->CommHandle = 0;
    main->CommHandle = reinterpret_cast<std::uintptr_t>(serialLink().GetCommHandle());
    if (main->CommHandle == 0) {
        StopWholeChipBlink();
        ShowMessage(kAppError);
        SetStatus(QString());
        return;
    }
    // Raised before the worker is created and started, so it is already up when the worker begins.
    // The failed-allocation exit has to lower it.
    main->EraseBusy = true;
    Thread* worker = nullptr;
    try {
        worker = new Thread();
    } catch (const std::bad_alloc&) {
        worker = nullptr;
    }
    if (!worker) {
        StopWholeChipBlink();
        ShowMessage(kAppError);
        SetStatus(QString());
        main->EraseBusy = false;
        return;
    }
    EraseWaitThread = worker;
    connect(worker, &QThread::finished, this, [worker] {
        // Compared without dereferencing; a notice from an earlier worker must not clear the
        // pointer to a newer one.
        if (EraseWaitThread.data() == worker)
            EraseWaitThread.clear();
    });
    worker->start();
    // Started last, so the watchdog time counts from the start of the worker and not from the
    // erase command.
    Timer_del->start(eraseTiming().watchdogMs);
}

// Sends no erase command itself, unlike EraseChipWhole; that is left to the worker. Thread2 takes
// no arguments, and the count given here sets just the gauge length.
void TDel_form::EraseChipBlocks(int count)
{
    protocol::SharedState* main = protocol::sharedState();
    if (main->EraseBusy || WorkerAlive())
        return;
    StartGauge(count);
    ShowLinkGood();
    main->CommHandle = 0;
    main->CommHandle = reinterpret_cast<std::uintptr_t>(serialLink().GetCommHandle());
    // Tested before EraseBusy is raised, so this exit leaves the flag as it found it.
    if (main->CommHandle == 0) {
        ShowMessage(kAppError);
        SetStatus(QString());
        return;
    }
    main->EraseBusy = true;
    Thread2* worker = nullptr;
    try {
        worker = new Thread2();
    } catch (const std::bad_alloc&) {
        worker = nullptr;
    }
    if (!worker) {
        ShowMessage(kAppError);
        SetStatus(QString());
        main->EraseBusy = false;
        return;
    }
    BlockEraseThread = worker;
    connect(worker, &QThread::finished, this, [worker] {
        if (BlockEraseThread.data() == worker)
            BlockEraseThread.clear();
    });
    worker->start();
    Timer_del->start(eraseTiming().watchdogMs);
}

// Makes the same test as WorkerAlive for callers that hold no dialog; it works on the file's own
// pointers, so it can be asked at any time.
bool EraseWorkerRunning()
{
    return !EraseWaitThread.isNull() || !BlockEraseThread.isNull();
}

// A failed oscillator check ends the launch before a dialog exists. exec() blocks until the dialog
// closes, and the delete then runs the destructor, which removes the blink callback.
void Chip_delLaunch()
{
    protocol::ITargetHost& target = opHost().target();
    if (!CheckOscillator(target.DeviceTypeCode(), QString::fromStdString(target.OscillatorText()),
                         opHost().window()))
        return;
    Del_form = new TDel_form(opHost().window());
    Del_form->exec();
    delete Del_form;
}
