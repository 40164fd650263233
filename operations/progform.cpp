/*
 * Runs the program dialog from the oscillator check to the final report. Chip_progLaunch builds
 * the dialog, whose constructor binds the controls and may synchronise the chip; each click on
 * Button1 then picks one mode, in the order automatic, whole chip, ticked boxes, typed range.
 * Automatic and typed ranges, and the whole chip of an Isp device, meet in ProgramRange, while the
 * other modes have their own writers. A writer copies the hex buffer once, sets the gauge to the
 * units it will send, and passes the first bad result, or success at the end, to ReportOutcome.
 */
#include "operations/progform.h"

#include "ui_Progform.h"

#include "controls/hexedit.h"
#include "opcore/opcore.h"
#include "operations/ophost.h"
#include "operations/oscillatorcheck.h"
#include "platform/messagebox.h"
#include "protocol/boardframes.h"
#include "protocol/ispwrite.h"
#include "protocol/targethost.h"
#include "protocol/targetlink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>

#include <vector>

using namespace opframe;

TProg_form* Prog_form = nullptr;

const char* const kMon51Primary = "tessel.bin";
const char* const kMon51Secondary = "mon51.hex";

namespace {

const QString kProgramming = QStringLiteral("正在进行编程操作");
const QString kProgramOk = QStringLiteral("编程操作成功");
const QString kProgramFailed = QStringLiteral("编程操作失败");
const QString kIncomplete = QStringLiteral("必须选择一种方式并输入完所有参数");
const QString kNoMon51 = QStringLiteral("无法加载MON51");
const QString kNoChoice = QStringLiteral("您必须选择一种处理类型");
const QString kEmpty = QStringLiteral("文件为空");
const QString kEndBeforeStart = QStringLiteral("结束地址不能小于开始地址");
const QString kProgramVerb = QStringLiteral("编程");
const QString kCrossBanks = QStringLiteral("地址范围跨页时延伸到IO映射区,继续则编程时忽略IO空间");
const QString kWarning = QStringLiteral("警告");

// Empty selects the executable's own folder. A set value also moves the shared folder, which is
// derived from it.
QString mon51FolderOverride;

// The image to load: "tessel.bin" when it exists, else "mon51.hex", beside
// the program and then in the installed share folder; empty when none is
// there.
QString Mon51ImagePath()
{
    // The folder is the outer loop, so either name beside the program wins over both names in the
    // shared folder.
    for (const QString& where : {Mon51Folder(), Mon51SharedFolder()}) {
        const QDir folder(where);
        for (const char* name : {kMon51Primary, kMon51Secondary}) {
            const QString path = folder.filePath(QString::fromLatin1(name));
            if (QFileInfo::exists(path))
                return path;
        }
    }
    return QString();
}

// The buffer as the writes take it, copied once for a whole run. A buffer
// that cannot be copied gives an empty image, whose ranges the writes refuse
// as the buffer would.
std::vector<unsigned char> BufferImage(const THexEdit& hex, std::uint32_t size)
{
    std::vector<unsigned char> image(size);
    if (!hex.GetData(0, int(image.size()), image.data()))
        image.clear();
    return image;
}

} // namespace

QString Mon51Folder()
{
    return mon51FolderOverride.isEmpty() ? QCoreApplication::applicationDirPath() : mon51FolderOverride;
}

QString Mon51SharedFolder()
{
    // cleanPath resolves the "..": a program in /opt/app/bin gives /opt/app/share/orvane.
    return QDir::cleanPath(Mon51Folder() + QStringLiteral("/../share/orvane"));
}

void SetMon51Folder(const QString& folder)
{
    mon51FolderOverride = folder;
}

TProg_form::TProg_form(QWidget* owner)
    : TOpForm(owner, OpKind::Program, QStringLiteral("Prog_form")), ui(new Ui::Progform)
{
    // The order matters: setupUi creates the controls, BindFrame finds them by name, and
    // FormCreate needs them bound. FormCreate is called here and not in the base constructor, so
    // its virtual call reaches this class's AfterSync.
    ui->setupUi(this);
    BindFrame();
    BindReturnKey(ui->CheckBox1);
    BindReturnKey(ui->RadioButton1);
    BindReturnKey(ui->RadioButton2);
    connect(ui->CheckBox1, &QCheckBox::clicked, this, &TProg_form::CheckBox1Click);
    FormCreate();
}

TProg_form::~TProg_form() = default;

void TProg_form::AfterSync(bool synced)
{
    // The oscillator setting is sent only over a synchronised link. A failed synchronisation is
    // logged and does not stop the dialog from being built.
    if (synced)
        protocol::SendIspOscillator(Target());
    else
        AppendLog(kCommErrorText);
}

void TProg_form::FormShow()
{
    TOpForm::FormShow();
    ui->GroupBox4->setFocus();
    // setChecked emits no clicked signal, so the handler is called by hand. It clears both radio
    // buttons, which is why RadioButton1 is chosen only afterwards.
    ui->CheckBox1->setChecked(true);
    CheckBox1Click();
    ui->RadioButton1->setChecked(true);
    // Comes after the handler, which may have enabled this button, so that the board test has the
    // last word here.
    ui->RadioButton2->setEnabled(!protocol::IsKx40Board(Target()));
}

void TProg_form::ClearRadioButtons()
{
    // Exclusive radio buttons refuse to be cleared one by one.
    for (QRadioButton* r : {ui->RadioButton1, ui->RadioButton2}) {
        // Exclusivity is off only while the button is cleared; turning it on again makes the next
        // choice clear the other button as usual.
        r->setAutoExclusive(false);
        r->setChecked(false);
        r->setAutoExclusive(true);
    }
}

// Switches between automatic mode, where the range comes from the buffer's contents, and the
// manual controls. BANK and BLOCK ticks survive being disabled; Button1Click ignores them while
// CheckBox1 is ticked, because it tests that box first.
void TProg_form::CheckBox1Click()
{
    if (ui->CheckBox1->isChecked()) {
        // Ticking the box again leaves no radio button chosen, and UsedRange refuses to run until
        // the user picks one.
        ClearRadioButtons();
        if (protocol::HasBoardEntry(DeviceTypeCode()))
            ui->RadioButton2->setEnabled(true);
        ui->GroupBox4->setEnabled(true);
        ui->RadioButton1->setEnabled(true);
        CheckBox_read->setEnabled(false);
        // Unticking in code emits no clicked signal, so the handler is called by hand. It runs
        // before the lines below so that they settle what stays disabled.
        if (CheckBox_read->isChecked()) {
            CheckBox_read->setChecked(false);
            CheckBox_readClick();
        }
        GroupBox1->setEnabled(false);
        Label1->setEnabled(false);
        Label2->setEnabled(false);
        for (QCheckBox* c : CheckBox_page)
            if (c)
                c->setEnabled(false);
        GroupBox_p51->setEnabled(false);
        for (QCheckBox* c : CheckBox_block)
            c->setEnabled(false);
        return;
    }

    ui->GroupBox4->setEnabled(false);
    ClearRadioButtons();
    ui->RadioButton1->setEnabled(false);
    ui->RadioButton2->setEnabled(false);
    CheckBox_read->setEnabled(true);
    // Ticks kept from before automatic mode still take precedence over a typed range, so the
    // address group comes back only when no BANK or BLOCK box is ticked.
    bool anyTicked = false;
    for (QCheckBox* c : CheckBox_page)
        anyTicked = anyTicked || (c && c->isChecked());
    for (QCheckBox* c : CheckBox_block)
        anyTicked = anyTicked || c->isChecked();
    GroupBox1->setEnabled(!anyTicked);
    Label1->setEnabled(!anyTicked);
    Label2->setEnabled(!anyTicked);
    for (QCheckBox* c : CheckBox_page)
        if (c)
            c->setEnabled(true);
    GroupBox_p51->setEnabled(true);
    for (QCheckBox* c : CheckBox_block)
        c->setEnabled(true);
}

void TProg_form::Button1Click()
{
    // The guard is false while another run is active, so a second click or Return during a
    // transfer does nothing. It lives to the end of the method and thus covers every return below.
    RunGuard run(*this);
    if (!run)
        return;

    const protocol::DeviceFamily family = protocol::FamilyOf(DeviceTypeCode());

    if (ui->CheckBox1->isChecked()) {
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        if (UsedRange(start, end))
            ProgramRange(start, end);
        return;
    }

    if (WholeChipTicked()) {
        SetStatus(kProgramming);
        const std::uint32_t size = BufferSize();
        if (family == protocol::DeviceFamily::Board)
            ProgramBoardWhole();
        else if (family == protocol::DeviceFamily::Isp && size > 0)
            ProgramRange(0, size - 1);
        else
            ReportNoSuchDevice();
        return;
    }

    if (AnyPageTicked()) {
        SetStatus(kProgramming);
        // The family must match the visible page group, BANK for a board and BLOCK for an Isp
        // device; any other pairing is reported as an unknown device.
        if (family == protocol::DeviceFamily::Board && BankGroupInUse())
            ProgramBoardBanks();
        else if (family == protocol::DeviceFamily::Isp && !BankGroupInUse())
            ProgramIspBlocks();
        else
            ReportNoSuchDevice();
        return;
    }

    std::uint32_t start = 0;
    std::uint32_t end = 0;
    if (!ValidateRange(kIncomplete, start, end))
        return;
    ProgramRange(start, end);
}

// Finds the span from the first to the last byte that is not 0xFF, after loading the MON51 image
// if RadioButton2 asks for it. On false the user has been told why, and start and end are
// untouched.
bool TProg_form::UsedRange(std::uint32_t& start, std::uint32_t& end)
{
    THexEdit& hex = HexEdit();
    std::vector<unsigned char> copy(BufferSize());
    if (!hex.GetData(0, int(copy.size()), copy.data())) {
        ShowMessage(kAppError);
        return false;
    }

    if (ui->RadioButton1->isChecked()) {
        // The buffer as it is.
    } else if (ui->RadioButton2->isChecked()) {
        // The image file is outside input: when it cannot be loaded whole,
        // the buffer keeps the user's bytes and nothing is programmed.
        const QString image = Mon51ImagePath();
        // The load goes into the hex buffer itself, not just a local copy, because the write that
        // follows takes its bytes from there.
        if (image.isEmpty() || !hex.LoadFromHexFile(image)) {
            Beep(1);
            SetStatus(kNoMon51);
            AppendLog(kNoMon51);
            return false;
        }
        // The earlier copy predates the load, so both the size and the bytes are fetched again.
        copy.assign(BufferSize(), 0xFF);
        if (!hex.GetData(0, int(copy.size()), copy.data())) {
            ShowMessage(kAppError);
            return false;
        }
    } else {
        Beep(1);
        SetStatus(kNoChoice);
        return false;
    }

    // first starts at the size, an index no byte can have, to mean that nothing was found; this
    // also covers a buffer of size 0. For FF 02 FF 10 FF the result is 1 to 3, and the FF in
    // between is programmed with the rest.
    std::size_t first = copy.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < copy.size(); ++i) {
        if (copy[i] != 0xFF) {
            if (first == copy.size())
                first = i;
            last = i;
        }
    }
    if (first == copy.size()) {
        Beep(1);
        SetStatus(kEmpty);
        AppendLog(kEmpty);
        return false;
    }
    start = std::uint32_t(first);
    end = std::uint32_t(last);
    return true;
}

void TProg_form::ProgramBoardWhole()
{
    GroupLock lock(GroupBox2);
    // Each bank is written from its first address up to offset kBankWritableLast, so the gauge
    // maximum is one bank's units times the number of banks.
    StartGauge(protocol::kBankCount * protocol::BoardUnits(0, protocol::kBankWritableLast));
    const std::vector<unsigned char> image = BufferImage(HexEdit(), BufferSize());
    for (int b = 0; b < protocol::kBankCount; ++b) {
        ShowLinkGood();
        const int r = protocol::WriteBoardRange(Target(), int(protocol::BankFirst(b)),
                                                int(protocol::BankFirst(b) + protocol::kBankWritableLast),
                                                image.data(), image.size(), GaugeStep());
        // The first bad result ends the run, leaving earlier banks written. The success log is
        // empty since this call never carries TransferDone; a cancelled run closes the dialog
        // without a report.
        if (r != protocol::TransferDone) {
            ReportOutcome(r, {kProgramOk, kProgramFailed, QString(),
                              kBoardLog + QStringLiteral("在全部编程过程中操作失败."),
                              kBoardLog + QStringLiteral("在全部编程过程中通信出错.")});
            return;
        }
    }
    ReportOutcome(
        protocol::TransferDone,
        {kProgramOk, kProgramFailed, kBoardLog + QStringLiteral("全部编程操作成功."), QString(), QString()});
}

void TProg_form::ProgramBoardBanks()
{
    GroupLock lock(GroupBox2);
    // The ticks are read once, so the gauge maximum and the loop work from the same list.
    const std::vector<int> banks = TickedBanks();
    StartGauge(int(banks.size()) * protocol::BoardUnits(0, protocol::kBankWritableLast));
    const std::vector<unsigned char> image = BufferImage(HexEdit(), BufferSize());
    for (int b : banks) {
        ShowLinkGood();
        const int r = protocol::WriteBoardRange(Target(), int(protocol::BankFirst(b)),
                                                int(protocol::BankFirst(b) + protocol::kBankWritableLast),
                                                image.data(), image.size(), GaugeStep());
        if (r != protocol::TransferDone) {
            const QString where = QStringLiteral("在对 BANK%1 进行编程的过程中").arg(b);
            ReportOutcome(r, {kProgramOk, kProgramFailed, QString(),
                              kBoardLog + where + QStringLiteral("操作失败."),
                              kBoardLog + where + QStringLiteral("通信失败.")});
            return;
        }
    }
    ReportOutcome(protocol::TransferDone,
                  {kProgramOk, kProgramFailed, kBoardLog + QStringLiteral("按页面编程操作成功."), QString(),
                   QString()});
}

void TProg_form::ProgramIspBlocks()
{
    GroupLock lock(GroupBox_p51);
    const std::vector<int> blocks = TickedBlocks();
    // Each block carries its own unit count, so the maximum is a sum over the ticked blocks and
    // not a product as for the banks.
    int units = 0;
    for (int k : blocks)
        units += protocol::BlockAt(k).units;
    StartGauge(units);
    ShowLinkGood();
    const std::vector<unsigned char> image = BufferImage(HexEdit(), BufferSize());
    for (int k : blocks) {
        const protocol::Block& b = protocol::BlockAt(k);
        const int r = protocol::WriteIspRecords(Target(), int(b.first), int(b.last), image.data(),
                                                image.size(), GaugeStep());
        if (r != protocol::TransferDone) {
            const QString where = QStringLiteral("在对 BLOCK%1 进行编程的过程中").arg(k);
            ReportOutcome(r, {kProgramOk, kProgramFailed, QString(),
                              kChipLog + where + QStringLiteral("操作失败."),
                              kChipLog + where + QStringLiteral("通信失败.")});
            return;
        }
    }
    ReportOutcome(protocol::TransferDone,
                  {kProgramOk, kProgramFailed, kChipLog + QStringLiteral("按页进行编程操作成功."), QString(),
                   QString()});
}

// Button1Click does not test the family for automatic and typed ranges, so a missing device is
// reported here for them.
void TProg_form::ProgramRange(std::uint32_t start, std::uint32_t end)
{
    if (end < start) {
        Beep(1);
        SetStatus(kEndBeforeStart);
        return;
    }
    SetStatus(kProgramming);
    switch (protocol::FamilyOf(DeviceTypeCode())) {
    case protocol::DeviceFamily::Board:
        ProgramBoardRange(start, end);
        break;
    case protocol::DeviceFamily::Isp:
        ProgramIspRange(start, end);
        break;
    case protocol::DeviceFamily::None:
        ReportNoSuchDevice();
        break;
    }
}

void TProg_form::ProgramBoardRange(std::uint32_t start, std::uint32_t end)
{
    // Tested before the question below, so the user is not asked about a range that is refused
    // anyway.
    if (opcore::TouchesBoardIoMap(start, end)) {
        Beep(1);
        SetStatus(ioMapRefusal(kProgramVerb));
        return;
    }
    // A range can start and end outside the I/O area and still run across it when it spans banks,
    // so more than one segment needs the user's consent. Any answer but Yes ends like a refusal,
    // before anything is sent.
    if (protocol::BoardSegments(start, end).size() > 1
        && MessageBox(this, kCrossBanks, kWarning, MsgButtons::YesNo, MsgIcon::Warning) != MsgReply::Yes) {
        Beep(1);
        SetStatus(ioMapRefusal(kProgramVerb));
        return;
    }
    StartGauge(opcore::ProgramUnits(protocol::DeviceFamily::Board, start, end));

    const QString range = QStringLiteral("对地址 %1H 到 %2H 进行编程操作").arg(hex5(start), hex5(end));
    const std::vector<unsigned char> image = BufferImage(HexEdit(), BufferSize());
    const int r = opcore::ProgramRange(Target(), start, end, image.data(), image.size(), GaugeStep());
    ReportOutcome(r, {kProgramOk, kProgramFailed, kBoardLog + range + QStringLiteral("成功."),
                      kBoardLog + range + QStringLiteral("时失败."),
                      kBoardLog + range + QStringLiteral("时通信出错.")});
}

void TProg_form::ProgramIspRange(std::uint32_t start, std::uint32_t end)
{
    // No I/O area check here, unlike the board path. Units and transfer use the same start and
    // end, so the gauge maximum fits the run.
    StartGauge(opcore::ProgramUnits(protocol::DeviceFamily::Isp, start, end));
    const std::vector<unsigned char> image = BufferImage(HexEdit(), BufferSize());
    const int r = opcore::ProgramRange(Target(), start, end, image.data(), image.size(), GaugeStep());
    const QString range = QStringLiteral("对地址 %1H 到 %2H 进行编程操作").arg(hex5(start), hex5(end));
    ReportOutcome(r, {kProgramOk, kProgramFailed, kChipLog + range + QStringLiteral("成功."),
                      kChipLog + range + QStringLiteral("时失败."),
                      kChipLog + range + QStringLiteral("时通信出错.")});
}

void Chip_progLaunch()
{
    protocol::ITargetHost& target = opHost().target();
    // Must precede the constructor, which may already send the oscillator setting to the chip
    // through AfterSync.
    if (!CheckOscillator(target.DeviceTypeCode(), QString::fromStdString(target.OscillatorText()),
                         opHost().window()))
        return;
    // A new dialog is built for each launch, so the options are read and a boot-loader chip is
    // synchronised every time. exec() blocks until the dialog closes, and only then is it deleted.
    Prog_form = new TProg_form(opHost().window());
    Prog_form->exec();
    delete Prog_form;
}
