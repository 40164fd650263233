#include "operations/fillform.h"

#include "ui_Fillform.h"

#include "controls/dialogkeys.h"
#include "controls/hexedit.h"
#include "operations/ophost.h"
#include "controls/tcolor.h"
#include "platform/fonts.h"
#include "platform/messagebox.h"
#include "protocol/devicemodel.h"
#include "protocol/isprecords.h"
#include "protocol/targethost.h"

#include <QKeyEvent>

#include <cstdint>
#include <vector>

TFill_form* Fill_form = nullptr;

namespace {

constexpr int kReturnKey = 13;
constexpr int kValueMaxLength = 2;
// A 32-bit signed number holds at most eight hex digits up to 0x7FFFFFFF.
constexpr int kMaxHexDigits = 8;
constexpr std::uint32_t kMaxNumber = 0x7FFFFFFF;
constexpr std::uint32_t kMaxByte = 0xFF;

const QString kIncomplete = QStringLiteral("请正确输入完所有参数");

// Typed digits only, lower-case letters included and upper-case ones not.
bool AcceptFillKey(QChar ch, int textLength, bool hasSelection, int maxLength)
{
    const char16_t u = ch.unicode();
    if (u == 8)
        return true;
    if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
        return false;
    return hasSelection || textLength != maxLength;
}

// The text as a hexadecimal number of at most kMaxNumber. Pasted text may be
// anything: whatever is not such a number fails.
bool ParseHex(const QString& text, std::uint32_t& value)
{
    if (text.isEmpty() || text.size() > kMaxHexDigits)
        return false;
    std::uint32_t v = 0;
    for (QChar c : text) {
        const int nibble = protocol::HexDigitValue(c.unicode());
        if (nibble < 0)
            return false;
        v = v * 16 + std::uint32_t(nibble);
    }
    if (v > kMaxNumber)
        return false;
    value = v;
    return true;
}

} // namespace

TFill_form::TFill_form(QWidget* owner) : QDialog(owner), ui(new Ui::Fillform)
{
    ui->setupUi(this);
    setFont(SongtiFont(12));
    SetControlColor(this, clBtnFace);
    setWindowFlags((windowFlags() | Qt::Dialog | Qt::WindowCloseButtonHint)
                   & ~(Qt::WindowContextHelpButtonHint | Qt::WindowMinMaxButtonsHint));
    for (QLineEdit* e : {ui->MaskEdit_start, ui->MaskEdit_end, ui->MaskEdit1}) {
        // An input method could bring full-width digits past the key filter.
        e->setAttribute(Qt::WA_InputMethodEnabled, false);
        e->installEventFilter(this);
    }
    KeepBoundKeysOnly(this);
    connect(ui->MaskEdit1, &QLineEdit::textChanged, this, &TFill_form::MaskEdit1Change);
    connect(ui->Button1, &QPushButton::clicked, this, &TFill_form::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TFill_form::Button2Click);
}

TFill_form::~TFill_form() = default;

void TFill_form::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
        ui->MaskEdit_start->setFocus();
    }
}

void TFill_form::FormShow()
{
    opHost().fillAddressEdit(ui->MaskEdit_start, true);
    opHost().fillAddressEdit(ui->MaskEdit_end, false);
    ui->MaskEdit1->clear();
}

int TFill_form::AddressMaxLength() const
{
    return protocol::HasBoardEntry(opHost().target().DeviceTypeCode()) ? 5 : 4;
}

bool TFill_form::MaskEdit1KeyPress(QChar key)
{
    return AcceptFillKey(key, int(ui->MaskEdit1->text().size()), ui->MaskEdit1->hasSelectedText(),
                         kValueMaxLength);
}

bool TFill_form::MaskEdit_startKeyPress(QChar key)
{
    return AcceptFillKey(key, int(ui->MaskEdit_start->text().size()), ui->MaskEdit_start->hasSelectedText(),
                         AddressMaxLength());
}

bool TFill_form::MaskEdit_endKeyPress(QChar key)
{
    return AcceptFillKey(key, int(ui->MaskEdit_end->text().size()), ui->MaskEdit_end->hasSelectedText(),
                         AddressMaxLength());
}

void TFill_form::MaskEdit1Change(const QString& text)
{
    if (text.size() == kValueMaxLength)
        ui->Button1->setFocus();
}

void TFill_form::MaskEdit_startKeyDown(int key)
{
    if (key == kReturnKey)
        Button1Click();
}

bool TFill_form::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        MaskEdit_startKeyDown(kReturnKey);
        return true;
    }
    const QString text = key->text();
    // Only printable characters are filtered: Delete, Tab and the clipboard
    // keys act as usual, and what they paste is checked by Button1Click.
    if (key->key() != Qt::Key_Backspace && text.size() == 1 && text[0].unicode() >= 0x20
        && text[0].unicode() != 0x7F) {
        bool accept = true;
        if (watched == ui->MaskEdit1)
            accept = MaskEdit1KeyPress(text[0]);
        else if (watched == ui->MaskEdit_start)
            accept = MaskEdit_startKeyPress(text[0]);
        else if (watched == ui->MaskEdit_end)
            accept = MaskEdit_endKeyPress(text[0]);
        if (!accept)
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TFill_form::Button1Click()
{
    const QString valueText = ui->MaskEdit1->text();
    const QString startText = ui->MaskEdit_start->text();
    const QString endText = ui->MaskEdit_end->text();
    if (valueText.isEmpty() || startText.isEmpty() || endText.isEmpty()) {
        ShowMessage(kIncomplete, this);
        return;
    }

    // A value that is no byte would be cut to its low 8 bits and fill with
    // a byte the user never entered: it is refused like unreadable text.
    std::uint32_t value = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    if (!ParseHex(valueText, value) || value > kMaxByte || !ParseHex(startText, start)
        || !ParseHex(endText, end)) {
        ShowMessage(kIncomplete, this);
        return;
    }
    if (end < start) {
        ShowMessage(QStringLiteral("结束地址不能小于开始地址"), this);
        return;
    }
    THexEdit& hex = opHost().hexEdit();
    const long long lastFull = (long long)hex.GetFullLine() * 16 - 1;
    if ((long long)end > lastFull || (long long)start > lastFull) {
        ShowMessage(QStringLiteral("地址范围太大"), this);
        return;
    }

    const std::vector<unsigned char> bytes(end - start + 1, static_cast<unsigned char>(value));
    if (!hex.SetData(int(start), int(bytes.size()), bytes.data(), hex.GetDataFontColor())) {
        ShowMessage(QStringLiteral("数据填充失败!"), this);
        return;
    }
    opHost().refreshChecksumPanel(QStringLiteral("计算校验和时出错！"));
    accept();
}

void TFill_form::Button2Click()
{
    reject();
}

void Edit_fillLaunch()
{
    Fill_form = new TFill_form(opHost().window());
    Fill_form->exec();
    delete Fill_form;
}
