#include "operations/delform.h"

#include "ui_Delform.h"

#include "controls/hexedit.h"
#include "main_window/mainform.h"
#include "operations/launchers.h"
#include "operations/ophost.h"
#include "operations/thread.h"
#include "operations/thread2.h"
#include "protocol/boardframes.h"
#include "protocol/devicemodel.h"
#include "protocol/ispwrite.h"
#include "protocol/seriallink.h"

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

const QString kBoard = QStringLiteral("KX下载仪系列: ");
const QString kChip = QStringLiteral("PHILIPS MCU: ");
const QString kErasing = QStringLiteral("正在进行擦除操作");
const QString kEraseOk = QStringLiteral("擦除操作成功");
const QString kEraseFailed = QStringLiteral("擦除操作失败");
const QString kCommErrorText = QStringLiteral("通信出错");
const QString kCommErrorBox = QStringLiteral("通信出错!");
const QString kAppError = QStringLiteral("应用程序出错");
const QString kBusyItem = QStringLiteral("处理中...");

// In every 64 KB bank of a board the top 4 KB are its I/O map.
constexpr std::uint32_t kIoWindowFirst = 0xF000;
constexpr std::uint32_t kLastBelowIoWindow = 0xEFFF;
bool inIoWindow(std::uint32_t address)
{
    return (address & 0xFFFF) >= kIoWindowFirst;
}

} // namespace

QString SectorCaption(int index)
{
    const QString h = QString::number(index, 16).toUpper();
    return QStringLiteral("BLOCK ") + QString::number(index)
           + (index < 10 ? QStringLiteral("  (0x") : QStringLiteral(" (0x")) + h
           + QStringLiteral("000-0x") + h + QStringLiteral("FFF)");
}

TDel_form::TDel_form(QWidget* owner)
    : TOpForm(owner, OpKind::Erase, QStringLiteral("Del_form")), ui(new Ui::Delform)
{
    ui->setupUi(this);
    BindFrame();
    GroupBox_66X = ui->GroupBox_66X;
    CheckListBox1 = ui->CheckListBox1;
    for (int i = 0; i < CheckListBox1->count() && i < kSectorCount; ++i) {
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
    Main_form->EraseDialogOpen = true;
    if (familyOf(code) == Family::Board) {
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
        CheckBox_read->setEnabled(code != protocol::kCodeXaChip);
    }
    Main_form->EraseBlockBlink = [](int index, int phase) {
        return Del_form && Del_form->BlinkBlock(index, phase);
    };
}

TDel_form::~TDel_form()
{
    StopWorkers();
    if (Main_form)
        Main_form->EraseBlockBlink = nullptr;
}

void TDel_form::FormClose()
{
    StopWorkers();
    TOpForm::FormClose();
}

void TDel_form::StopWorkers()
{
    if (workersStopped_ || !Main_form)
        return;
    workersStopped_ = true;
    Main_form->EraseBusy = false;
    Main_form->EraseDialogOpen = false;
    OpWorker::StopAndWait(QPointer<OpWorker>(EraseWaitThread.data()));
    OpWorker::StopAndWait(QPointer<OpWorker>(BlockEraseThread.data()));
    EraseWaitThread.clear();
    BlockEraseThread.clear();
    Main_form->Timer1->stop();
    Timer_all->stop();
    Timer_del->stop();
}

// ---- Selection ----

bool TDel_form::SectorLayout() const
{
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
    for (int i = 0; i < kSectorCount; ++i)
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
    QListWidgetItem* item = CheckListBox1->item(index);
    return item && item->checkState() == Qt::Checked;
}

bool TDel_form::BlockTicked(int block) const
{
    return block >= 0 && block < kBlockCount && !CheckBox_block[block]->isHidden()
           && CheckBox_block[block]->isChecked();
}

// ---- What the workers and the main window's Timer1 change ----

void TDel_form::RestoreSectors()
{
    for (int i = 0; i < CheckListBox1->count() && i < kSectorCount; ++i) {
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

void TDel_form::CloseIfAsked()
{
    if (CloseOnSuccess())
        QMetaObject::invokeMethod(this, [this] { RequestClose(); }, Qt::QueuedConnection);
}

bool TDel_form::BlinkBlock(int index, int phase)
{
    if (protocol::ErasesIn4KbBlocks(DeviceTypeCode())) {
        QListWidgetItem* item = index >= 0 && index < kSectorCount ? CheckListBox1->item(index) : nullptr;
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
    if (index < 0 || index >= kBlockCount)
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
    if (!Main_form->EraseBusy || !Main_form->EraseDialogOpen)
        return;
    if (timerAllTag_ == 0) {
        SetControlColor(CheckBox_read, clRed);
        timerAllTag_ = 1;
    } else {
        SetControlColor(CheckBox_read, clInactiveCaptionText);
        timerAllTag_ = 0;
    }
}

void TDel_form::Timer_delTimer()
{
    // The watchdog frees the flag only; a worker still running keeps a new
    // erase refused.
    Main_form->EraseBusy = false;
}

// ---- The erase ----

void TDel_form::Button1Click()
{
    RunGuard run(*this);
    if (!run)
        return;

    const Family family = familyOf(DeviceTypeCode());
    if (WholeChipTicked()) {
        SetStatus(kErasing);
        if (family == Family::Board)
            EraseBoardWhole();
        else if (family == Family::Isp)
            EraseChipWhole();
        else
            ReportNoSuchDevice();
        return;
    }

    int count = 0;
    if (SectorLayout()) {
        for (int i = 0; i < kSectorCount; ++i)
            count += SectorTicked(i) ? 1 : 0;
    } else {
        count = int(GroupBox_p51->isHidden() ? TickedBanks().size() : TickedBlocks().size());
    }
    if (count > 0) {
        SetStatus(kErasing);
        if (family == Family::Board && GroupBox_p51->isHidden())
            EraseBoardBanks();
        else if (family == Family::Isp)
            EraseChipBlocks(count);
        else
            ReportNoSuchDevice();
        return;
    }

    std::uint32_t start = 0;
    std::uint32_t end = 0;
    if (!ValidateRange(QStringLiteral("您必须选择其中一种处理方式"), start, end))
        return;
    SetStatus(QStringLiteral("正在进行删除操作"));
    if (family == Family::Board)
        EraseBoardRange(start, end);
    else if (family == Family::None)
        ReportNoSuchDevice();
}

void TDel_form::EraseBoardWhole()
{
    StartGauge(kBankCount);
    ShowLinkGood();
    const int r = protocol::EraseBoardBank(Target(), protocol::kBoardEraseWholeChip);
    if (r == protocol::TransferDone) {
        FillGauge();
        Beep(1);
        if (CloseOnSuccess())
            RequestClose();
        SetStatus(kEraseOk);
        AppendLog(kBoard + QStringLiteral("全部删除操作成功."));
    } else if (r == protocol::TransferRefused) {
        Beep(3);
        SetStatus(kEraseFailed);
        AppendLog(kBoard + QStringLiteral("在全部删除过程中操作失败."));
    } else {
        Beep(3);
        SetStatus(kCommErrorText);
        ShowMessage(kCommErrorBox);
        ShowLinkFailed();
        AppendLog(kBoard + QStringLiteral("在全部删除过程中通信出错."));
    }
}

void TDel_form::EraseBoardBanks()
{
    const std::vector<int> banks = TickedBanks();
    StartGauge(int(banks.size()));
    for (int b : banks) {
        ShowLinkGood();
        const int r = protocol::EraseBoardBank(Target(), static_cast<unsigned char>(b));
        if (r == protocol::TransferDone) {
            StepGauge();
            continue;
        }
        const QString where = QStringLiteral("在对 BANK%1 进行删除的过程中").arg(b);
        Beep(3);
        if (r == protocol::TransferRefused) {
            SetStatus(kEraseFailed);
            AppendLog(kBoard + where + QStringLiteral("操作失败."));
        } else {
            SetStatus(kCommErrorText);
            ShowMessage(kCommErrorBox);
            ShowLinkFailed();
            AppendLog(kBoard + where + QStringLiteral("通信失败."));
        }
        return;
    }
    Beep(1);
    if (CloseOnSuccess())
        RequestClose();
    SetStatus(kEraseOk);
    AppendLog(kBoard + QStringLiteral("按页面删除操作成功."));
}

void TDel_form::EraseBoardRange(std::uint32_t start, std::uint32_t end)
{
    if (inIoWindow(start) || inIoWindow(end)) {
        Beep(1);
        SetStatus(QStringLiteral("地址范围已经延伸到I/O映射区(F000H-FFFFH),删除无效"));
        return;
    }
    // Whole 256-byte pages around the range, one segment per bank, each
    // below its bank's I/O map.
    const std::uint32_t ws = start & ~std::uint32_t(0xFF);
    const std::uint32_t we = end | 0xFF;
    struct Segment {
        std::uint32_t first;
        std::uint32_t last;
    };
    std::vector<Segment> segments;
    int pages = 0;
    for (std::uint32_t b = ws >> 16; b <= (we >> 16); ++b) {
        const Segment s{b == (ws >> 16) ? ws : b * kBankSize,
                        b == (we >> 16) ? we : b * kBankSize + kLastBelowIoWindow};
        segments.push_back(s);
        pages += int((s.last - s.first + 1) / kBoardUnitBytes);
    }
    StartGauge(pages);

    const QString range = QStringLiteral("对地址 %1H 到 %2H 进行删除操作").arg(hex5(start), hex5(end));
    for (const Segment& s : segments) {
        std::vector<unsigned char> copy(s.last - s.first + 1);
        if (!HexEdit().GetData(int(s.first), int(copy.size()), copy.data())) {
            ShowMessage((end >> 16) == 0 ? QStringLiteral("应用程序出错!")
                                         : QStringLiteral("处理编辑缓冲区时出错!"));
            return;
        }
        // Only the range becomes 0xFF; the rest of its pages keep the buffer.
        const std::uint32_t from = std::max(start, s.first);
        const std::uint32_t to = std::min(end, s.last);
        if (from <= to)
            std::fill(copy.begin() + (from - s.first), copy.begin() + (to - s.first + 1), 0xFF);
        ShowLinkGood();
        const int r = protocol::WriteBoardRangeFrom(Target(), int(s.first), int(s.last), copy.data(),
                                                    copy.size(), GaugeStep());
        if (r == protocol::TransferDone)
            continue;
        if (r == protocol::TransferCancelled) {
            RequestClose();
            return;
        }
        Beep(3);
        if (r == protocol::TransferRefused) {
            SetStatus(QStringLiteral("删除操作失败"));
            AppendLog(kBoard + range + QStringLiteral("时失败."));
        } else {
            SetStatus(kCommErrorText);
            ShowMessage(kCommErrorBox);
            ShowLinkFailed();
            AppendLog(kBoard + range + QStringLiteral("时通信出错."));
        }
        return;
    }
    FillGauge();
    Beep(1);
    if (CloseOnSuccess())
        RequestClose();
    SetStatus(QStringLiteral("删除操作成功"));
    AppendLog(kBoard + range + QStringLiteral("成功."));
}

bool TDel_form::WorkerAlive() const
{
    return !EraseWaitThread.isNull() || !BlockEraseThread.isNull();
}

void TDel_form::EraseChipWhole()
{
    TMain_form* main = Main_form;
    if (main->EraseBusy || WorkerAlive())
        return;
    ShowLinkGood();
    Timer_all->start(eraseTiming().blinkMs);
    const int r = protocol::EraseIspChip(Target());
    if (r == protocol::IspEraseRefused) {
        StopWholeChipBlink();
        Beep(3);
        SetStatus(kEraseFailed);
        AppendLog(kChip + QStringLiteral("在删除过程中操作失败."));
        main->EraseBusy = false;
        return;
    }
    if (r != protocol::IspEraseStarted) {
        StopWholeChipBlink();
        Beep(3);
        SetStatus(kCommErrorText);
        ShowMessage(kCommErrorBox);
        ShowLinkFailed();
        AppendLog(kChip + QStringLiteral("在删除过程中通信出错."));
        main->EraseBusy = false;
        return;
    }
    main->CommHandle = 0;
    main->CommHandle = reinterpret_cast<std::uintptr_t>(serialLink().GetCommHandle());
    if (main->CommHandle == 0) {
        StopWholeChipBlink();
        ShowMessage(kAppError);
        SetStatus(QString());
        return;
    }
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
        if (EraseWaitThread.data() == worker)
            EraseWaitThread.clear();
    });
    worker->start();
    Timer_del->start(eraseTiming().watchdogMs);
}

void TDel_form::EraseChipBlocks(int count)
{
    TMain_form* main = Main_form;
    if (main->EraseBusy || WorkerAlive())
        return;
    StartGauge(count);
    ShowLinkGood();
    main->CommHandle = 0;
    main->CommHandle = reinterpret_cast<std::uintptr_t>(serialLink().GetCommHandle());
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

bool EraseWorkerRunning()
{
    return !EraseWaitThread.isNull() || !BlockEraseThread.isNull();
}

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
