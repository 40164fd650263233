#include "operations/opform.h"

#include "controls/dialogkeys.h"
#include "controls/hexedit.h"
#include "operations/ophost.h"
#include "controls/tcolor.h"
#include "platform/clock.h"
#include "platform/fonts.h"
#include "platform/inifile.h"
#include "platform/messagebox.h"
#include "protocol/targethost.h"
#include "protocol/targetlink.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>

#include <algorithm>

namespace {

constexpr int kBeepGapMs = 30;
constexpr int kReturnKey = 13;
constexpr int kCheckRowHeight = 17;
// Link result character of SyncWithDevice.
constexpr char kSyncOk = 'U';

const QString kIniSound = QStringLiteral("CheckBox_sound");
const QString kIniClose = QStringLiteral("CheckBox_close");

template <typename T>
T* frameChild(QObject* form, const QString& name, bool required = true)
{
    T* w = form->findChild<T*>(name);
    if (!w && required)
        qFatal("operation dialog layout lacks %s", qPrintable(name));
    return w;
}

} // namespace

TOpForm::TOpForm(QWidget* owner, opframe::OpKind kind, const QString& iniSection)
    : QDialog(owner), kind_(kind), iniSection_(iniSection)
{
}

TOpForm::~TOpForm() = default;

void TOpForm::BindFrame()
{
    setFont(SongtiFont(12));
    setWindowFlags((windowFlags() | Qt::Dialog | Qt::WindowCloseButtonHint)
                   & ~(Qt::WindowContextHelpButtonHint | Qt::WindowMinMaxButtonsHint));
    SetControlColor(this, kind_ == opframe::OpKind::Program ? clBtnFace : clInactiveCaptionText);

    GroupBox1 = frameChild<QGroupBox>(this, QStringLiteral("GroupBox1"));
    Label1 = frameChild<QLabel>(this, QStringLiteral("Label1"));
    Label2 = frameChild<QLabel>(this, QStringLiteral("Label2"));
    Read_start = frameChild<QLineEdit>(this, QStringLiteral("Read_start"));
    Read_end = frameChild<QLineEdit>(this, QStringLiteral("Read_end"));
    GroupBox2 = frameChild<QGroupBox>(this, QStringLiteral("GroupBox2"), false);
    if (GroupBox2) {
        for (int b = 0; b < protocol::kBankCount; ++b)
            CheckBox_page[b] = frameChild<QCheckBox>(this, QStringLiteral("CheckBox_page%1").arg(b + 1));
    }
    GroupBox_p51 = frameChild<QGroupBox>(this, QStringLiteral("GroupBox_p51"));
    for (int k = 0; k < protocol::kBlockCount; ++k)
        CheckBox_block[k] = frameChild<QCheckBox>(this, QStringLiteral("CheckBox_block%1").arg(k + 1));
    GroupBox3 = frameChild<QGroupBox>(this, QStringLiteral("GroupBox3"));
    CheckBox_read = frameChild<QCheckBox>(this, QStringLiteral("CheckBox_read"));
    CGauge1 = frameChild<QProgressBar>(this, QStringLiteral("CGauge1"));
    StatusBar1 = frameChild<QStatusBar>(this, QStringLiteral("StatusBar1"));
    CheckBox_sound = frameChild<QCheckBox>(this, QStringLiteral("CheckBox_sound"));
    Image1 = frameChild<QLabel>(this, QStringLiteral("Image1"));
    CheckBox_close = frameChild<QCheckBox>(this, QStringLiteral("CheckBox_close"));
    Button1 = frameChild<QPushButton>(this, QStringLiteral("Button1"));
    Button2 = frameChild<QPushButton>(this, QStringLiteral("Button2"));

    StatusText_ = new QLabel(StatusBar1);
    StatusText_->setObjectName(QStringLiteral("StatusBar1_SimpleText"));
    StatusBar1->addWidget(StatusText_, 1);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MediaVolume).pixmap(22, 22));
    CGauge1->setRange(0, 100);
    CGauge1->setValue(0);

    // Address entry: typed keys are filtered, pasted text is validated by the
    // action; an input method could bring full-width digits.
    for (QLineEdit* e : {Read_start, Read_end}) {
        e->setAttribute(Qt::WA_InputMethodEnabled, false);
        e->installEventFilter(this);
    }
    for (QCheckBox* c : CheckBox_page)
        if (c)
            BindReturnKey(c);
    // Qt's check-box rows are taller than the form library's 17 pixels: at
    // that height the eight BANK boxes fit the dialog's client height.
    for (QCheckBox* c : CheckBox_page)
        if (c)
            c->setMaximumHeight(kCheckRowHeight);
    for (QCheckBox* c : CheckBox_block)
        BindReturnKey(c);

    KeepBoundKeysOnly(this);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, &TOpForm::Button2Click);
    connect(CheckBox_read, &QCheckBox::clicked, this, &TOpForm::CheckBox_readClick);
    for (QCheckBox* c : CheckBox_page)
        if (c)
            connect(c, &QCheckBox::clicked, this, &TOpForm::CheckBox_page1Click);
    for (QCheckBox* c : CheckBox_block)
        connect(c, &QCheckBox::clicked, this, &TOpForm::CheckBox_block1Click);
    connect(Read_end, &QLineEdit::textChanged, this, &TOpForm::Read_endChange);
}

void TOpForm::BindReturnKey(QWidget* w)
{
    w->installEventFilter(this);
}

void TOpForm::FormCreate()
{
    const QString path = iniFilePath();
    if (QFile::exists(path)) {
        const TIniFile ini(path);
        CheckBox_sound->setChecked(ini.ReadInteger(iniSection_, kIniSound, 0) == 1);
        CheckBox_close->setChecked(ini.ReadInteger(iniSection_, kIniClose, 0) == 1);
    }

    const int code = DeviceTypeCode();
    // All eight BANK boxes are offered whatever the buffer holds; a run on a
    // bank beyond the buffer ends as a failure.
    if (GroupBox2 && protocol::HasBoardEntry(code)) {
        GroupBox_p51->hide();
        return;
    }

    if (GroupBox2)
        GroupBox2->hide();
    const bool synced = protocol::SyncWithDevice(Target()) == kSyncOk;
    if (!synced) {
        ShowMessage(opframe::kCommErrorText);
        SetStatus(opframe::kCommErrorText);
    }
    AfterSync(synced);
    const int shown = protocol::BlocksOffered(code);
    for (int k = 0; k < protocol::kBlockCount; ++k)
        CheckBox_block[k]->setVisible(k < shown);
}

void TOpForm::FormShow()
{
    Host().fillAddressEdit(Read_start, true);
    Host().fillAddressEdit(Read_end, false);
}

void TOpForm::FormClose()
{
    TIniFile ini(iniFilePath());
    const bool ok = ini.WriteInteger(iniSection_, kIniSound, CheckBox_sound->isChecked() ? 1 : 0)
                    && ini.WriteInteger(iniSection_, kIniClose, CheckBox_close->isChecked() ? 1 : 0);
    if (!ok)
        ShowMessage(QStringLiteral("保存应用程序配置时出错"));
}

void TOpForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        closed_ = false;
        FormShow();
    }
}

void TOpForm::done(int result)
{
    if (running_) {
        closePending_ = true;
        pendingResult_ = result;
        return;
    }
    if (!closed_) {
        closed_ = true;
        FormClose();
    }
    QDialog::done(result);
}

bool TOpForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        Read_startKeyDown(kReturnKey);
        return true;
    }
    if (watched == Read_start || watched == Read_end) {
        const QString text = key->text();
        // Only printable characters are filtered: control keys (Delete, Tab,
        // Ctrl+C/V) act as usual, and what they paste is validated later.
        if (key->key() != Qt::Key_Backspace && text.size() == 1 && text[0].unicode() >= 0x20
            && text[0].unicode() != 0x7F)
            return watched == Read_start ? !Read_startKeyPress(text[0]) : !Read_endKeyPress(text[0]);
    }
    return QDialog::eventFilter(watched, event);
}

bool TOpForm::Read_startKeyPress(QChar key)
{
    return opframe::acceptAddressKey(key, int(Read_start->text().size()), Read_start->hasSelectedText(),
                                     AddressMaxLength());
}

bool TOpForm::Read_endKeyPress(QChar key)
{
    return opframe::acceptAddressKey(key, int(Read_end->text().size()), Read_end->hasSelectedText(),
                                     AddressMaxLength());
}

void TOpForm::Read_startKeyDown(int key)
{
    if (key == kReturnKey)
        Button1Click();
}

void TOpForm::Read_endChange(const QString& text)
{
    if (text.size() == AddressMaxLength())
        Button1->setFocus();
}

void TOpForm::Button2Click()
{
    Target().SetAbortRequested(true);
    RequestClose();
}

void TOpForm::CheckBox_readClick()
{
    if (CheckBox_read->isChecked()) {
        GroupBox1->setEnabled(false);
        Label1->setEnabled(false);
        Label2->setEnabled(false);
        SetPageGroupEnabled(false);
        Button1->setFocus();
        return;
    }
    SetPageGroupEnabled(true);
    const bool anyTicked = AnyPageTicked();
    GroupBox1->setEnabled(!anyTicked);
    Label1->setEnabled(!anyTicked);
    Label2->setEnabled(!anyTicked);
}

void TOpForm::CheckBox_page1Click()
{
    const bool anyTicked = !TickedBanks().empty();
    GroupBox1->setEnabled(!anyTicked);
    Label1->setEnabled(!anyTicked);
    Label2->setEnabled(!anyTicked);
}

void TOpForm::CheckBox_block1Click()
{
    const bool anyTicked = !TickedBlocks().empty();
    GroupBox1->setEnabled(!anyTicked);
    Label1->setEnabled(!anyTicked);
    Label2->setEnabled(!anyTicked);
}

TOpForm::RunGuard::RunGuard(TOpForm& form) : form_(form), entered_(!form.running_)
{
    if (entered_)
        form_.running_ = true;
}

TOpForm::RunGuard::~RunGuard()
{
    if (!entered_)
        return;
    form_.running_ = false;
    if (form_.closePending_) {
        form_.closePending_ = false;
        form_.done(form_.pendingResult_);
    }
}

bool TOpForm::WholeChipTicked() const
{
    return CheckBox_read->isChecked();
}

bool TOpForm::BankGroupInUse() const
{
    return GroupBox2 && !GroupBox2->isHidden();
}

QGroupBox* TOpForm::PageGroupInUse() const
{
    return BankGroupInUse() ? GroupBox2 : GroupBox_p51;
}

std::vector<int> TOpForm::TickedBanks() const
{
    std::vector<int> banks;
    for (int b = 0; b < protocol::kBankCount; ++b)
        if (CheckBox_page[b] && !CheckBox_page[b]->isHidden() && CheckBox_page[b]->isChecked())
            banks.push_back(b);
    return banks;
}

std::vector<int> TOpForm::TickedBlocks() const
{
    std::vector<int> blocks;
    for (int k = 0; k < protocol::kBlockCount; ++k)
        if (!CheckBox_block[k]->isHidden() && CheckBox_block[k]->isChecked())
            blocks.push_back(k);
    return blocks;
}

bool TOpForm::AnyPageTicked() const
{
    return PageGroupInUse() == GroupBox_p51 ? !TickedBlocks().empty() : !TickedBanks().empty();
}

void TOpForm::SetPageGroupEnabled(bool on)
{
    QGroupBox* group = PageGroupInUse();
    group->setEnabled(on);
    if (group == GroupBox_p51) {
        for (QCheckBox* c : CheckBox_block)
            c->setEnabled(on);
    } else {
        for (QCheckBox* c : CheckBox_page)
            c->setEnabled(on);
    }
}

QString TOpForm::StartText() const
{
    return Read_start->text();
}

QString TOpForm::EndText() const
{
    return Read_end->text();
}

int TOpForm::AddressMaxLength() const
{
    return opframe::addressMaxLength(kind_, DeviceTypeCode());
}

OpHost& TOpForm::Host() const
{
    return opHost();
}

protocol::ITargetHost& TOpForm::Target() const
{
    return opHost().target();
}

THexEdit& TOpForm::HexEdit() const
{
    return opHost().hexEdit();
}

int TOpForm::DeviceTypeCode() const
{
    return Target().DeviceTypeCode();
}

std::uint32_t TOpForm::BufferSize() const
{
    const THexEdit& hex = HexEdit();
    const long long size = (long long)hex.GetFullLine() * 16 + hex.GetLastLines();
    return size > 0 ? std::uint32_t(size) : 0;
}

QString TOpForm::StatusText() const
{
    return StatusText_ ? StatusText_->text() : QString();
}

void TOpForm::SetStatus(const QString& text)
{
    StatusText_->setText(text);
}

void TOpForm::Beep(int count)
{
    if (!CheckBox_sound->isChecked())
        return;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            appClock().sleep(kBeepGapMs);
        Host().playBeep();
    }
}

void TOpForm::AppendLog(const QString& text)
{
    Host().appendLog(text);
}

void TOpForm::ShowLinkGood()
{
    Target().ShowLinkGood();
}

void TOpForm::ShowLinkFailed()
{
    Target().ShowLinkFailed();
}

void TOpForm::ShowMessage(const QString& text)
{
    ::ShowMessage(text, this);
}

void TOpForm::ReportOutcome(int result, const OutcomeTexts& texts)
{
    const opframe::Outcome o = opframe::outcomeFor(result);
    if (o.closeAlways) {
        RequestClose();
        return;
    }
    if (o.successText)
        SetStatus(texts.successStatus);
    if (o.failureText)
        SetStatus(texts.failureStatus);
    if (o.commError) {
        SetStatus(opframe::kCommErrorText);
        ShowLinkFailed();
    }
    if (o.log)
        AppendLog(o.successText ? texts.successLog : o.failureText ? texts.failureLog : texts.commLog);
    Beep(o.beeps);
    if (o.commError)
        ShowMessage(opframe::kCommErrorBox);
    if (o.closeIfAsked && CloseOnSuccess())
        RequestClose();
}

void TOpForm::RequestClose()
{
    done(QDialog::Rejected);
}

bool TOpForm::CloseOnSuccess() const
{
    return CheckBox_close->isChecked();
}

bool TOpForm::ValidateRange(const QString& incompleteText, std::uint32_t& start, std::uint32_t& end)
{
    const opframe::Range r = opframe::validateRange(StartText(), EndText(), BufferSize(), AddressMaxLength());
    switch (r.error) {
    case opframe::RangeError::None:
        start = r.start;
        end = r.end;
        return true;
    case opframe::RangeError::Incomplete:
        SetStatus(incompleteText);
        break;
    case opframe::RangeError::TooLarge:
        SetStatus(QStringLiteral("地址范围太大"));
        break;
    case opframe::RangeError::EndBeforeStart:
        SetStatus(QStringLiteral("结束地址不能小于开始地址"));
        break;
    }
    Beep(1);
    return false;
}

void TOpForm::ReportNoSuchDevice()
{
    Beep(1);
    SetStatus(opframe::kNoSuchDevice);
}

void TOpForm::StartGauge(int max)
{
    CGauge1->setRange(0, max > 0 ? max : 1);
    SetGaugeValue(0);
}

void TOpForm::StepGauge()
{
    if (CGauge1->value() < CGauge1->maximum())
        SetGaugeValue(CGauge1->value() + 1);
}

void TOpForm::FillGauge()
{
    SetGaugeValue(CGauge1->maximum());
}

void TOpForm::SetGaugeValue(int value)
{
    // The bar repaints itself only once a hundredth of its range or a chunk
    // of its width has passed since its last paint: its percentage and bar
    // would lag behind, and a run ending in between would keep them stale.
    const auto filled = [this] {
        const long long range = std::max(1, CGauge1->maximum() - CGauge1->minimum());
        return (CGauge1->value() - CGauge1->minimum()) * (long long)CGauge1->width() / range;
    };
    const QString shownText = CGauge1->text();
    const long long shownWidth = filled();
    CGauge1->setValue(value);
    if (CGauge1->text() != shownText || filled() != shownWidth)
        CGauge1->update();
}

std::function<void()> TOpForm::GaugeStep()
{
    return [this] { StepGauge(); };
}
