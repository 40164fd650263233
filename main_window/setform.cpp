#include "main_window/setform.h"

#include "ui_Setform.h"

#include "controls/tcolor.h"
#include "opcore/opcore.h"
#include "operations/ophost.h"
#include "operations/opframe.h"
#include "platform/fonts.h"
#include "platform/messagebox.h"
#include "protocol/ispconfig.h"
#include "protocol/isprecords.h"
#include "protocol/targethost.h"
#include "protocol/targetlink.h"
#include "protocol/transferresult.h"

#include <QKeyEvent>
#include <QLabel>

TSet_form* Set_form = nullptr;

using opframe::kChipLog;
using opframe::kCommErrorText;
using opframe::kNoSuchDevice;

namespace {

constexpr int kByteDigits = 2;
const QString kBusy = QStringLiteral("正在处理,请等待...");
const QString kInputError = QStringLiteral("输入出错: 请输入十六进制数 00-FF");
const QString kWriteError = QStringLiteral("设置出错");
const QString kReadError = QStringLiteral("读取出错");
const QString kWritten = QStringLiteral("设置操作成功");
// What a reset does with the chip as it was left; the short forms go to the
// status bar, the long ones (with the bytes) to the log.
const QString kRunsLoader = QStringLiteral("复位后进入引导程序");
const QString kRunsUser = QStringLiteral("复位后运行用户程序");
const QString kMissesLoader = QStringLiteral("复位后进不了引导程序");
const QString kUnchanged = QStringLiteral("芯片未改动");
const QString kUnknown = QStringLiteral("芯片状态不明");

// One or two hex digits.
bool parseByte(const QString& text, unsigned char& value)
{
    if (text.isEmpty() || text.size() > kByteDigits)
        return false;
    for (QChar c : text)
        if (!protocol::IsHexDigit(c.unicode()))
            return false;
    value = static_cast<unsigned char>(text.toUInt(nullptr, 16));
    return true;
}

QString hex2(unsigned char value)
{
    return QString::number(value, 16).rightJustified(2, QLatin1Char('0')).toUpper();
}

bool missesLoader(const protocol::IspConfig& c)
{
    return protocol::ResetTargetOf(c) == protocol::IspResetTarget::MissesLoader;
}

QString resetSummary(const protocol::IspConfig& c)
{
    switch (protocol::ResetTargetOf(c)) {
    case protocol::IspResetTarget::UserProgram:
        return kRunsUser;
    case protocol::IspResetTarget::Loader:
        return kRunsLoader;
    case protocol::IspResetTarget::MissesLoader:
        break;
    }
    return kMissesLoader;
}

// The security byte as the chip reports it: which of its bits stands for
// which security bit is not known, so it is shown whole and never judged.
QString securityText(const protocol::IspConfig& c)
{
    return QStringLiteral("安全字节 ") + hex2(c.security) + QStringLiteral("H");
}

// "状态字 FFH, 启动矢量 FFH, 安全字节 00H, 复位后跳到 FF00H, 进不了引导程序":
// the three bytes and where a reset goes.
QString stateText(const protocol::IspConfig& c)
{
    const QString bytes = QStringLiteral("状态字 ") + hex2(c.status) + QStringLiteral("H, 启动矢量 ")
                          + hex2(c.vector) + QStringLiteral("H, ") + securityText(c) + QStringLiteral(", ");
    if (!missesLoader(c))
        return bytes + resetSummary(c);
    return bytes + QStringLiteral("复位后跳到 ") + hex2(c.vector) + QStringLiteral("00H, 进不了引导程序");
}

} // namespace

TSet_form::TSet_form(QWidget* owner) : QDialog(owner), ui(new Ui::Setform)
{
    ui->setupUi(this);
    setFont(SongtiFont(12));
    SetControlColor(this, clInactiveCaptionText);
    setWindowFlags((windowFlags() | Qt::Dialog | Qt::WindowCloseButtonHint)
                   & ~(Qt::WindowContextHelpButtonHint | Qt::WindowMinMaxButtonsHint));
    statusText_ = new QLabel(ui->StatusBar1);
    ui->StatusBar1->addWidget(statusText_, 1);
    for (QLineEdit* e : {ui->Edit1, ui->Edit2}) {
        e->setAttribute(Qt::WA_InputMethodEnabled, false);
        e->installEventFilter(this);
    }
    connect(ui->CheckBox1, &QCheckBox::clicked, this, &TSet_form::CheckBox1Click);
    connect(ui->CheckBox2, &QCheckBox::clicked, this, &TSet_form::CheckBox1Click);
    connect(ui->CheckBox3, &QCheckBox::clicked, this, &TSet_form::CheckBox1Click);
    // No loader record for the 6-clock bit is confirmed for these chips, and
    // a setting that is not written must never be reported as set.
    ui->CheckBox4->setChecked(false);
    ui->CheckBox4->setEnabled(false);
    connect(ui->Button1, &QPushButton::clicked, this, &TSet_form::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TSet_form::Button2Click);
    connect(ui->Button3, &QPushButton::clicked, this, &TSet_form::Button3Click);
}

TSet_form::~TSet_form() = default;

QString TSet_form::StatusText() const
{
    return statusText_->text();
}

void TSet_form::SetStatus(const QString& text)
{
    statusText_->setText(text);
}

void TSet_form::ShowBusy()
{
    SetStatus(kBusy);
    statusText_->repaint();
}

std::array<bool, 3> TSet_form::TickedSecurity() const
{
    return {ui->CheckBox1->isChecked(), ui->CheckBox2->isChecked(), ui->CheckBox3->isChecked()};
}

QString TSet_form::SecuritySummary(bool bit1, bool bit2, bool bit3)
{
    // Only what the ticks ask for: a bit left unticked may already be
    // programmed on the chip, so it is never called allowed.
    return (bit1 ? QStringLiteral("No Programming | ") : QString())
           + (bit2 ? QStringLiteral("No Read | ") : QString())
           + (bit3 ? QStringLiteral("No MOVX | ") : QString());
}

void TSet_form::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TSet_form::FormShow()
{
    CheckBox1Click();
}

bool TSet_form::eventFilter(QObject* watched, QEvent* event)
{
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit && (edit == ui->Edit1 || edit == ui->Edit2)) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::MouseButtonRelease) {
            // The selection is set after the edit has handled the event.
            QMetaObject::invokeMethod(this, &TSet_form::Edit1Click, Qt::QueuedConnection);
        } else if (event->type() == QEvent::KeyPress) {
            const QString text = static_cast<QKeyEvent*>(event)->text();
            if (text.size() == 1 && text[0].unicode() >= 0x20 && text[0].unicode() != 0x7F)
                return !EditKeyPress(edit, text[0]);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TSet_form::Edit1Click()
{
    if (QLineEdit* edit = qobject_cast<QLineEdit*>(focusWidget()))
        if (edit == ui->Edit1 || edit == ui->Edit2)
            edit->selectAll();
}

bool TSet_form::EditKeyPress(QLineEdit* edit, QChar key)
{
    if (!protocol::IsHexDigit(key.unicode()))
        return false;
    return edit->hasSelectedText() || edit->text().size() < kByteDigits;
}

void TSet_form::CheckBox1Click()
{
    const auto ticked = TickedSecurity();
    SetStatus(SecuritySummary(ticked[0], ticked[1], ticked[2]));
}

void TSet_form::Button2Click()
{
    protocol::ITargetHost& target = opHost().target();
    if (!protocol::TakesIspConfigRecords(target.DeviceTypeCode())) {
        SetStatus(kNoSuchDevice);
        return;
    }
    ShowBusy();
    protocol::IspConfig chip;
    const int r = opcore::ReadConfig(target, chip);
    if (r == protocol::TransferRefused) {
        SetStatus(kReadError);
        opHost().appendLog(kChipLog + kReadError + QStringLiteral("."));
        return;
    }
    if (r != protocol::TransferDone) {
        SetStatus(kCommErrorText);
        target.ShowLinkFailed();
        opHost().appendLog(kChipLog + kCommErrorText + QStringLiteral("."));
        return;
    }
    ui->Edit1->setText(hex2(chip.vector));
    ui->Edit2->setText(hex2(chip.status));
    // The boxes stay the user's: a tick written back by mistake cannot be
    // undone but by a full-chip erase.
    SetStatus(resetSummary(chip) + QStringLiteral(", ") + securityText(chip));
    opHost().appendLog(kChipLog + stateText(chip) + QStringLiteral("."));
}

void TSet_form::Button1Click()
{
    protocol::ITargetHost& target = opHost().target();
    if (!protocol::TakesIspConfigRecords(target.DeviceTypeCode())) {
        SetStatus(kNoSuchDevice);
        return;
    }
    protocol::IspConfigWanted wanted;
    if (!parseByte(ui->Edit1->text(), wanted.vector) || !parseByte(ui->Edit2->text(), wanted.status)) {
        SetStatus(kInputError);
        return;
    }
    wanted.securityBits = TickedSecurity();
    if (ConfirmWrite(wanted))
        WriteConfig(wanted);
}

bool TSet_form::ConfirmWrite(const protocol::IspConfigWanted& wanted)
{
    QStringList bits;
    for (int b = 1; b <= protocol::kIspSecurityBits; ++b)
        if (wanted.securityBits[std::size_t(b - 1)])
            bits << QString::number(b);
    QString security;
    if (!bits.isEmpty())
        security = QStringLiteral("安全位 ") + bits.join(QStringLiteral("、"))
                   + QStringLiteral(" 将被编程, 只有整片擦除才能清除!\n");
    const QString caption = QStringLiteral("警告");
    return MessageBox(this,
                      security + QStringLiteral("状态字将被编程为:") + hex2(wanted.status)
                          + QStringLiteral("H,继续吗?"),
                      caption, MsgButtons::YesNo, MsgIcon::Warning)
               == MsgReply::Yes
           && MessageBox(this,
                         security + QStringLiteral("启动矢量将被编程为:") + hex2(wanted.vector)
                             + QStringLiteral("H,继续吗?"),
                         caption, MsgButtons::YesNo, MsgIcon::Warning)
                  == MsgReply::Yes;
}

void TSet_form::WriteConfig(const protocol::IspConfigWanted& wanted)
{
    ShowBusy();
    const opcore::ConfigWriteResult w = opcore::WriteConfig(opHost().target(), wanted);
    if (!w.before) {
        ReportWriteFailure(w.result, kUnchanged, kUnchanged, false);
        return;
    }
    if (w.ok()) {
        SetStatus(kWritten);
        opHost().appendLog(kChipLog + kWritten + QStringLiteral("."));
        opHost().appendLog(kChipLog + stateText(w.after) + QStringLiteral("."));
        return;
    }
    if (w.readBack == protocol::TransferDone)
        ReportWriteFailure(w.result, resetSummary(w.after), stateText(w.after), missesLoader(w.after));
    else
        ReportWriteFailure(w.result, kUnknown, kUnknown, false);
}

void TSet_form::ReportWriteFailure(int result, const QString& shortState, const QString& state, bool stranded)
{
    const QString what = result == protocol::TransferCommError ? kCommErrorText : kWriteError;
    SetStatus(what + QStringLiteral(": ") + shortState);
    if (result == protocol::TransferCommError)
        opHost().target().ShowLinkFailed();
    opHost().appendLog(kChipLog + what + QStringLiteral("."));
    opHost().appendLog(kChipLog + state + QStringLiteral("."));
    if (stranded)
        MessageBox(this, state, QStringLiteral("警告"), MsgButtons::Ok, MsgIcon::Warning);
}

void TSet_form::Button3Click()
{
    close();
}
