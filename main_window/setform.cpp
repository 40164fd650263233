#include "main_window/setform.h"

#include "ui_Setform.h"

#include "operations/ispconfig.h"
#include "operations/ophost.h"
#include "operations/thread.h"
#include "platform/fonts.h"
#include "platform/messagebox.h"
#include "protocol/devicemodel.h"
#include "protocol/targethost.h"
#include "protocol/transferresult.h"

#include <QKeyEvent>
#include <QLabel>

TSet_form* Set_form = nullptr;

namespace {

constexpr int kByteDigits = 2;
const QString kChip = QStringLiteral("PHILIPS MCU: ");
const QString kBusy = QStringLiteral("正在处理,请等待...");

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// One or two hex digits.
bool parseByte(const QString& text, unsigned char& value)
{
    if (text.isEmpty() || text.size() > kByteDigits)
        return false;
    for (QChar c : text)
        if (!isHexDigit(c))
            return false;
    value = static_cast<unsigned char>(text.toUInt(nullptr, 16));
    return true;
}

QString hex2(unsigned char value)
{
    return QString::number(value, 16).rightJustified(2, QLatin1Char('0')).toUpper();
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

QString TSet_form::SecuritySummary(bool bit1, bool bit2, bool bit3)
{
    return (bit1 ? QStringLiteral("No Programming | ") : QStringLiteral("Allow Program | "))
           + (bit2 ? QStringLiteral("No Read | ") : QStringLiteral("Allow Read | "))
           + (bit3 ? QStringLiteral("No MOVX | ") : QStringLiteral("Allow MOVX | "));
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
    if (!isHexDigit(key))
        return false;
    return edit->hasSelectedText() || edit->text().size() < kByteDigits;
}

void TSet_form::CheckBox1Click()
{
    SetStatus(SecuritySummary(ui->CheckBox1->isChecked(), ui->CheckBox2->isChecked(),
                              ui->CheckBox3->isChecked()));
}

void TSet_form::Button2Click()
{
    protocol::ITargetHost& target = opHost().target();
    if (!protocol::IsBootLoaderFamily(target.DeviceTypeCode())) {
        SetStatus(QStringLiteral("没有这种芯片类型"));
        return;
    }
    SetStatus(kBusy);
    // Status byte and boot vector only: the layout of the security byte that
    // the loader reports differs between chips, and a wrong tick written
    // back would lock the chip.
    unsigned char status = 0;
    unsigned char vector = 0;
    int r = ispconfig::ReadConfigByte(target, ispconfig::kReadStatus, status);
    if (r == protocol::TransferDone)
        r = ispconfig::ReadConfigByte(target, ispconfig::kReadVector, vector);
    if (r == protocol::TransferRefused) {
        SetStatus(QStringLiteral("读取出错"));
        opHost().appendLog(kChip + QStringLiteral("读取出错."));
        return;
    }
    if (r != protocol::TransferDone) {
        SetStatus(QStringLiteral("通信出错"));
        target.ShowLinkFailed();
        opHost().appendLog(kChip + QStringLiteral("通信出错."));
        return;
    }
    ui->Edit1->setText(hex2(vector));
    ui->Edit2->setText(hex2(status));
    CheckBox1Click();
}

void TSet_form::Button1Click()
{
    protocol::ITargetHost& target = opHost().target();
    if (!protocol::IsBootLoaderFamily(target.DeviceTypeCode())) {
        SetStatus(QStringLiteral("没有这种芯片类型"));
        return;
    }
    unsigned char vector = 0;
    unsigned char status = 0;
    if (!parseByte(ui->Edit1->text(), vector) || !parseByte(ui->Edit2->text(), status)) {
        SetStatus(QStringLiteral("设置出错"));
        return;
    }
    const QString caption = QStringLiteral("警告");
    if (MessageBox(this, QStringLiteral("状态字将被编程为:") + hex2(status) + QStringLiteral("H,继续吗?"),
                   caption, MsgButtons::YesNo, MsgIcon::Warning)
        != MsgReply::Yes)
        return;
    if (MessageBox(this, QStringLiteral("启动矢量将被编程为:") + hex2(vector) + QStringLiteral("H,继续吗?"),
                   caption, MsgButtons::YesNo, MsgIcon::Warning)
        != MsgReply::Yes)
        return;

    SetStatus(kBusy);
    // Flash bits only go from 1 to 0: the two bytes are erased together
    // before either is programmed.
    std::vector<std::string> records = {ispconfig::EraseVectorStatusRecord(),
                                        ispconfig::ProgramStatusRecord(status),
                                        ispconfig::ProgramVectorRecord(vector)};
    const bool bits[] = {ui->CheckBox1->isChecked(), ui->CheckBox2->isChecked(),
                         ui->CheckBox3->isChecked()};
    for (int b = 0; b < 3; ++b)
        if (bits[b])
            records.push_back(ispconfig::ProgramSecurityRecord(b + 1));

    int r = protocol::TransferDone;
    for (const std::string& record : records) {
        r = ispconfig::WriteConfigRecord(target, record);
        if (r != protocol::TransferDone)
            break;
    }
    if (r == protocol::TransferDone) {
        SetStatus(QStringLiteral("设置操作成功"));
        opHost().appendLog(kChip + QStringLiteral("设置操作成功."));
    } else if (r == protocol::TransferRefused) {
        SetStatus(QStringLiteral("设置出错"));
        opHost().appendLog(kChip + QStringLiteral("设置出错."));
    } else {
        SetStatus(QStringLiteral("通信出错"));
        target.ShowLinkFailed();
        opHost().appendLog(kChip + QStringLiteral("通信出错."));
    }
}

void TSet_form::Button3Click()
{
    close();
}
