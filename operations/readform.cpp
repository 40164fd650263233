#include "operations/readform.h"

#include "ui_Readform.h"

#include "controls/hexedit.h"
#include "opcore/opcore.h"
#include "protocol/boardframes.h"
#include "protocol/ispread.h"

#include <QGroupBox>

#include <algorithm>

using namespace opframe;

TRead_form* Read_form = nullptr;

namespace {

const QString kReading = QStringLiteral("正在进行读出操作");
const QString kReadOk = QStringLiteral("读出操作成功");
const QString kReadFailed = QStringLiteral("读出操作失败");
const QString kReadError = QStringLiteral("读出操作出错");
const QString kIncomplete = QStringLiteral("必须选择一种方式并输入完所有参数");
// 256-byte requests in the 512 KB of the largest board.
constexpr int kWholeBoardUnits = 2048;

} // namespace

TRead_form::TRead_form(QWidget* owner)
    : TOpForm(owner, OpKind::Read, QStringLiteral("Read_form")), ui(new Ui::Readform)
{
    ui->setupUi(this);
    BindFrame();
    FormCreate();
}

TRead_form::~TRead_form() = default;

void TRead_form::Button1Click()
{
    RunGuard run(*this);
    if (!run)
        return;

    SetStatus(kReading);
    const std::uint32_t size = BufferSize();
    const protocol::DeviceFamily family = protocol::FamilyOf(DeviceTypeCode());

    if (WholeChipTicked()) {
        if (family == protocol::DeviceFamily::None || size == 0)
            ReportNoSuchDevice();
        else if (family == protocol::DeviceFamily::Board)
            ReadBoardWhole(size);
        else
            ReadIspWindow(0, size - 1, size);
        return;
    }

    if (AnyPageTicked()) {
        if (family == protocol::DeviceFamily::Board && BankGroupInUse())
            ReadBoardBanks(size);
        else if (family == protocol::DeviceFamily::Isp && !BankGroupInUse())
            ReadIspBlocks(size);
        else
            ReportNoSuchDevice();
        return;
    }

    std::uint32_t start = 0;
    std::uint32_t end = 0;
    if (!ValidateRange(kIncomplete, start, end))
        return;
    if (family == protocol::DeviceFamily::Board)
        ReadBoardWindow(start, end, size);
    else if (family == protocol::DeviceFamily::Isp)
        ReadIspWindow(start, end, size);
    else
        ReportNoSuchDevice();
}

bool TRead_form::StoreImage(const std::vector<unsigned char>& image, bool blankFirst)
{
    THexEdit& hex = HexEdit();
    if (image.size() != BufferSize()) {
        ShowMessage(kAppError);
        return false;
    }
    if (blankFirst)
        hex.InitBuff(false);
    if (!hex.SetData(0, int(image.size()), image.data(), hex.GetDataFontColor())) {
        ShowMessage(kAppError);
        return false;
    }
    return true;
}

void TRead_form::ReadBoardWhole(std::uint32_t size)
{
    std::vector<unsigned char> image(size);
    // The gauge counts the requests of the largest board, whatever this one
    // holds: a 64 KB board ends at 256 of 2048.
    StartGauge(kWholeBoardUnits);
    ShowLinkGood();
    const int r =
        protocol::ReadBoardRange(Target(), 0, int(size - 1), image.data(), image.size(), GaugeStep());
    if (r == protocol::TransferDone && !StoreImage(image, false))
        return;
    ReportOutcome(r, {kReadOk, kReadFailed, kBoardLog + QStringLiteral("全部读出操作成功."),
                      kBoardLog + QStringLiteral("在全部读出过程中操作失败."),
                      kBoardLog + QStringLiteral("在全部读出过程中通信出错.")});
}

void TRead_form::ReadBoardBanks(std::uint32_t size)
{
    PageGroupLock lock(*this);
    const std::vector<int> banks = TickedBanks();
    StartGauge(int(banks.size()) * protocol::BoardUnits(0, protocol::kBankSize - 1));

    // Unticked banks keep their bytes: the run works on a copy of the buffer.
    std::vector<unsigned char> image(size);
    if (!HexEdit().GetData(0, int(size), image.data())) {
        ShowMessage(kAppError);
        return;
    }
    std::vector<unsigned char> bank(protocol::kBankSize);
    for (int b : banks) {
        // A bank the buffer does not hold (BANK 1 to 7 of a 64 KB board) has
        // nowhere to land: it fails like a refused bank, never a success
        // with nothing stored.
        int r = protocol::TransferRefused;
        if (protocol::BankFirst(b) < size) {
            ShowLinkGood();
            r = protocol::ReadBoardRange(Target(), int(protocol::BankFirst(b)), int(protocol::BankLast(b)),
                                         bank.data(), bank.size(), GaugeStep());
        }
        if (r != protocol::TransferDone) {
            const QString where = QStringLiteral("在对 BANK%1 进行读出的过程中").arg(b);
            ReportOutcome(r,
                          {kReadOk, kReadFailed, QString(), kBoardLog + where + QStringLiteral("操作失败."),
                           kBoardLog + where + QStringLiteral("通信出错.")});
            return;
        }
        const std::uint32_t first = protocol::BankFirst(b);
        const std::uint32_t n = std::min<std::uint32_t>(protocol::kBankSize, size - first);
        std::copy_n(bank.begin(), n, image.begin() + first);
    }
    if (!StoreImage(image, false))
        return;
    ReportOutcome(
        protocol::TransferDone,
        {kReadOk, kReadFailed, kBoardLog + QStringLiteral("按页读出操作成功."), QString(), QString()});
}

void TRead_form::ReadBoardWindow(std::uint32_t start, std::uint32_t end, std::uint32_t size)
{
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    protocol::BoardWindow(start, end, first, last);
    last = std::min(last, size - 1);

    StartGauge(protocol::BoardUnits(first, last));
    SetStatus(kReading);
    ShowLinkGood();
    std::vector<unsigned char> window;
    const int r = opcore::ReadBoardWindow(Target(), start, end, size, window, first, GaugeStep());
    const QString range = QStringLiteral("对地址 %1H 到 %2H 进行读出操作").arg(hex5(start), hex5(end));
    if (r == protocol::TransferDone) {
        // The request window is wider than the range: around the range it
        // keeps what the buffer held.
        THexEdit& hex = HexEdit();
        if (start > first && !hex.GetData(int(first), int(start - first), window.data())) {
            ShowMessage(kAppErrorFull);
            return;
        }
        if (last > end && !hex.GetData(int(end + 1), int(last - end), window.data() + (end + 1 - first))) {
            ShowMessage(kAppError);
            return;
        }
        FillGauge();
        std::vector<unsigned char> image(size, 0xFF);
        std::copy(window.begin(), window.end(), image.begin() + first);
        if (!StoreImage(image, true))
            return;
    }
    ReportOutcome(r, {kReadOk, kReadFailed, kBoardLog + range + QStringLiteral("成功."),
                      kBoardLog + range + QStringLiteral("时失败."),
                      kBoardLog + range + QStringLiteral("时通信出错.")});
}

void TRead_form::ReadIspBlocks(std::uint32_t size)
{
    PageGroupLock lock(*this);
    const std::vector<int> blocks = TickedBlocks();
    int units = 0;
    for (int k : blocks)
        units += protocol::BlockAt(k).units;
    StartGauge(units);

    // The blocks are gathered in a scratch image; the buffer changes only
    // when every ticked block has been read.
    std::vector<unsigned char> image(size, 0xFF);
    for (int k : blocks) {
        const protocol::Block& b = protocol::BlockAt(k);
        std::vector<unsigned char> data(b.last - b.first + 1);
        ShowLinkGood();
        const int r = protocol::ReadIspRange(Target(), int(b.first), int(b.last), data.data(), data.size(),
                                             GaugeStep());
        if (r != protocol::TransferDone) {
            const QString where = QStringLiteral("在对 BLOCK%1 进行读出操作时").arg(k);
            ReportOutcome(r, {kReadOk, kReadError, QString(), kChipLog + where + QStringLiteral("出错."),
                              kChipLog + where + QStringLiteral("通信出错.")});
            return;
        }
        if (b.first < size) {
            const std::uint32_t n = std::min<std::uint32_t>(data.size(), size - b.first);
            std::copy_n(data.begin(), n, image.begin() + b.first);
        }
    }
    FillGauge();
    if (!StoreImage(image, true))
        return;
    ReportOutcome(protocol::TransferDone,
                  {QStringLiteral("按块读出操作成功"), kReadError,
                   kChipLog + QStringLiteral("按块读出操作成功"), QString(), QString()});
}

void TRead_form::ReadIspWindow(std::uint32_t start, std::uint32_t end, std::uint32_t size)
{
    std::vector<unsigned char> data(end - start + 1);
    StartGauge(protocol::IspUnits(start, end));
    SetStatus(kReading);
    ShowLinkGood();
    const int r =
        protocol::ReadIspRange(Target(), int(start), int(end), data.data(), data.size(), GaugeStep());
    if (r == protocol::TransferDone) {
        FillGauge();
        std::vector<unsigned char> image(size, 0xFF);
        std::copy(data.begin(), data.end(), image.begin() + start);
        if (!StoreImage(image, true))
            return;
    }
    const QString range = QStringLiteral("对地址 %1H 到 %2H 进行读出操作").arg(hex5(start), hex5(end));
    ReportOutcome(r, {kReadOk, kReadError, kChipLog + range + QStringLiteral("成功."),
                      kChipLog + range + QStringLiteral("时出错."),
                      kChipLog + range + QStringLiteral("时通信出错.")});
}
