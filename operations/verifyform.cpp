#include "operations/verifyform.h"

#include "ui_Verifyform.h"

#include "controls/hexedit.h"
#include "operations/ophost.h"
#include "operations/oscillatorcheck.h"
#include "protocol/ispread.h"
#include "protocol/targethost.h"

#include <QGroupBox>

using namespace opframe;

TVerify_form* Verify_form = nullptr;

namespace {

const QString kVerifying = QStringLiteral("正在进行校验操作");
const QString kSame = QStringLiteral("对应地址内容一样");
const QString kDifferent = QStringLiteral("对应地址内容不同");
const QString kVerifyError = QStringLiteral("校验操作出错");
const QString kIncomplete = QStringLiteral("必须选择一种方式并输入完所有参数");

// The verify command is shown for boot-loader codes only, and it checks the
// oscillator whatever the code: it asks as a boot-loader code does.
constexpr int kOscillatorCheckedCode = 4;

QString hex(std::uint32_t value, int digits)
{
    return QString::number(value, 16).rightJustified(digits, QLatin1Char('0')).toUpper();
}

} // namespace

TVerify_form::TVerify_form(QWidget* owner)
    : TOpForm(owner, OpKind::Verify, QStringLiteral("Verify_form")), ui(new Ui::Verifyform)
{
    ui->setupUi(this);
    BindFrame();
    FormCreate();
}

TVerify_form::~TVerify_form() = default;

void TVerify_form::Button1Click()
{
    RunGuard run(*this);
    if (!run)
        return;

    if (WholeChipTicked()) {
        SetStatus(kVerifying);
        const std::uint32_t size = BufferSize();
        if (size == 0)
            ReportNoSuchDevice();
        else
            VerifyRange(0, size - 1);
        return;
    }

    if (AnyPageTicked()) {
        VerifyBlocks();
        return;
    }

    SetStatus(kVerifying);
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    if (!ValidateRange(kIncomplete, start, end))
        return;
    SetStatus(kVerifying);
    VerifyRange(start, end);
}

bool TVerify_form::Compare(std::uint32_t first, const std::vector<unsigned char>& device)
{
    std::vector<unsigned char> buffer(device.size());
    if (!HexEdit().GetData(int(first), int(buffer.size()), buffer.data())) {
        Beep(1);
        ShowMessage(kAppError);
        return false;
    }
    for (std::size_t i = 0; i < device.size(); ++i) {
        if (buffer[i] == device[i])
            continue;
        ReportOutcome(protocol::TransferRefused,
                      {kSame, kDifferent, QString(),
                       kChipLog
                           + QStringLiteral("从地址 %1H 开始内容不同,BUFFER=%2H,FLASH=%3H")
                                 .arg(hex(first + std::uint32_t(i), 4), hex(buffer[i], 2), hex(device[i], 2)),
                       QString()});
        return false;
    }
    return true;
}

void TVerify_form::VerifyBlocks()
{
    SetStatus(kVerifying);
    if (protocol::FamilyOf(DeviceTypeCode()) != protocol::DeviceFamily::Isp) {
        ReportNoSuchDevice();
        return;
    }
    GroupLock lock(GroupBox_p51);
    const std::vector<int> blocks = TickedBlocks();
    int units = 0;
    for (int k : blocks)
        units += protocol::BlockAt(k).units;
    StartGauge(units);

    for (int k : blocks) {
        const protocol::Block& b = protocol::BlockAt(k);
        std::vector<unsigned char> device(b.last - b.first + 1);
        ShowLinkGood();
        const int r = protocol::ReadIspRange(Target(), int(b.first), int(b.last), device.data(),
                                             device.size(), GaugeStep());
        if (r != protocol::TransferDone) {
            const QString where = QStringLiteral("在对 BLOCK%1 进行校验操作时").arg(k);
            ReportOutcome(r, {kSame, kVerifyError, QString(), kChipLog + where + QStringLiteral("出错."),
                              kChipLog + where + QStringLiteral("通信出错.")});
            return;
        }
        if (!Compare(b.first, device))
            return;
    }
    FillGauge();
    ReportOutcome(protocol::TransferDone,
                  {kSame, kVerifyError, kChipLog + QStringLiteral("指定地址内容一样"), QString(), QString()});
}

void TVerify_form::VerifyRange(std::uint32_t start, std::uint32_t end)
{
    if (protocol::FamilyOf(DeviceTypeCode()) != protocol::DeviceFamily::Isp) {
        ReportNoSuchDevice();
        return;
    }
    StartGauge(protocol::IspUnits(start, end));
    std::vector<unsigned char> device(end - start + 1);
    ShowLinkGood();
    const int r =
        protocol::ReadIspRange(Target(), int(start), int(end), device.data(), device.size(), GaugeStep());
    if (r != protocol::TransferDone) {
        const QString range = QStringLiteral("对地址 %1H 到 %2H 进行校验操作").arg(hex5(start), hex5(end));
        ReportOutcome(r, {kSame, kVerifyError, QString(), kChipLog + range + QStringLiteral("时出错."),
                          kChipLog + range + QStringLiteral("时通信出错.")});
        return;
    }
    FillGauge();
    if (!Compare(start, device))
        return;
    ReportOutcome(protocol::TransferDone,
                  {kSame, kVerifyError,
                   kChipLog + QStringLiteral("地址 %1H 到 %2H 的内容一样.").arg(hex(start, 4), hex(end, 4)),
                   QString(), QString()});
}

void Button_verifyLaunch()
{
    protocol::ITargetHost& target = opHost().target();
    if (!CheckOscillator(kOscillatorCheckedCode, QString::fromStdString(target.OscillatorText()),
                         opHost().window()))
        return;
    Verify_form = new TVerify_form(opHost().window());
    Verify_form->exec();
    delete Verify_form;
}
