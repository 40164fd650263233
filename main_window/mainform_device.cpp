// Device model, target link and run control of the main window: the family
// and type lists, the buffer size per device, the oscillator rule, the port
// and rate lists, the button column, the run/stop button and its blink.
#include "main_window/mainform.h"

#include "main_window/mainform_host.h"
#include "ui_Mainform.h"

#include "controls/hexedit.h"
#include "controls/speedbuttonex.h"
#include "platform/messagebox.h"
#include "protocol/devicemodel.h"
#include "protocol/targetlink.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

namespace {

const QString kFixedOscillator = QStringLiteral("11");
const QString kRunCaption = QStringLiteral("运行(&G)");
const QString kStopCaption = QStringLiteral("停止(&G)");
constexpr int kBoardColumnFirstTop = 38;
constexpr int kChipColumnFirstTop = 28;
// Limits typed digits only; ComboBox_oscKeyPress enforces it.
constexpr int kMaxOscillatorDigits = 2;

// Adds to whatever the box holds. ComboBox_sortClick clears the list first, otherwise the types of
// two families would pile up.
void appendNames(QComboBox* box, const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        box->addItem(QString::fromStdString(name));
}

// Changes one role in a copy of the button's palette and sets the copy back, so the button's other
// colours stay as they are.
void setButtonTextColour(TSpeedButtonEx* button, TColor colour)
{
    QPalette pal = button->palette();
    pal.setColor(QPalette::ButtonText, TColorToQColor(colour));
    button->setPalette(pal);
}

} // namespace

// ---- Device model ----

void TMain_form::FillBoardTypeList()
{
    appendNames(ComboBox_type, protocol::BoardTypeNames());
}

void TMain_form::FillChipTypeList()
{
    appendNames(ComboBox_type, protocol::ChipTypeNames());
}

void TMain_form::FillLpcTypeList()
{
    appendNames(ComboBox_type, protocol::LpcTypeNames());
}

// Derives the cached code from the text shown in the type list. Buffer size, button column and
// oscillator rule all read the cached code, so this must run first after the list changes.
void TMain_form::UpdateDeviceTypeCode()
{
    DeviceTypeCode = protocol::DeviceTypeCodeForName(ComboBox_type->currentText().toStdString());
}

void TMain_form::ApplyBufferSizeForType()
{
    const int size = protocol::MemorySizeForCode(DeviceTypeCode);
    // A size of zero or less leaves the buffer at its present size; the checksum panel is
    // refreshed in both cases.
    if (size > 0)
        SetBufferSize(size);
    RefreshChecksumPanel();
}

void TMain_form::SetBufferSize(int sizeBytes)
{
    // The editor is sized in lines of 16 bytes: 65536 bytes become 4096 lines. The division drops
    // a remainder, so sizes should be multiples of 16.
    HexEdit->ModifyDisplayMainSize(sizeBytes / 16);
}

bool TMain_form::IsKx40Board() const
{
    return protocol::IsKx40Board(ComboBox_sort->currentText().toStdString(), DeviceTypeCode);
}

void TMain_form::ApplyOscillatorRule()
{
    // An editable type only enables the box and leaves its entries and text alone. Any other type
    // has its list replaced by the one fixed value and locked, so OscillatorText then returns that
    // value.
    if (protocol::IsOscillatorEditable(DeviceTypeCode)) {
        ComboBox_osc->setEnabled(true);
        return;
    }
    ComboBox_osc->clear();
    ComboBox_osc->addItem(kFixedOscillator);
    ComboBox_osc->setCurrentIndex(0);
    ComboBox_osc->setEnabled(false);
}

// ---- Target link ----

void TMain_form::EnterIspMode()
{
    protocol::EnterIspMode(Host());
}

void TMain_form::EnterRunMode()
{
    protocol::EnterRunMode(Host());
}

char TMain_form::SyncWithDevice()
{
    return protocol::SyncWithDevice(Host());
}

void TMain_form::RestoreDefaultBaud()
{
    protocol::RestoreDefaultBaud(Host());
}

// An empty message means there is nothing to report, so no box appears.
void TMain_form::ShowPortMessage(const std::string& message)
{
    if (!message.empty())
        ShowMessage(QString::fromStdString(message), this);
}

void TMain_form::ComboBox_portChange()
{
    ShowPortMessage(protocol::ApplyPortChange(Host(), ComboBox_port->currentIndex()));
}

void TMain_form::ComboBox_rateChange()
{
    ShowPortMessage(protocol::ApplyRateChange(Host(), ComboBox_rate->currentText().toStdString()));
}

int TMain_form::MainHost::DeviceTypeCode() const
{
    return form_.DeviceTypeCode;
}

std::string TMain_form::MainHost::FamilyText() const
{
    return form_.ComboBox_sort->currentText().toStdString();
}

std::string TMain_form::MainHost::OscillatorText() const
{
    return form_.ComboBox_osc->currentText().toStdString();
}

std::string TMain_form::MainHost::RateText() const
{
    return form_.ComboBox_rate->currentText().toStdString();
}

void TMain_form::MainHost::SetRateIndex(int index)
{
    // A program change of the index raises no handler (they follow `activated`).
    form_.ComboBox_rate->setCurrentIndex(index);
}

void TMain_form::MainHost::ShowLinkGood()
{
    form_.ShowLinkGood();
}

void TMain_form::MainHost::ShowLinkFailed()
{
    form_.ShowLinkFailed();
}

// The flag lives in the form, not in the host, so window code and a protocol routine holding this
// host see the same value.
bool TMain_form::MainHost::AbortRequested() const
{
    return form_.AbortRequested;
}

void TMain_form::MainHost::SetAbortRequested(bool on)
{
    form_.AbortRequested = on;
}

void TMain_form::MainHost::ProcessMessages()
{
    // Runs the queued events while the calling routine is still on the stack. Clicks and timer
    // ticks are handled here, so handlers can change the form's state before the call returns.
    QCoreApplication::processEvents();
}

// ---- Device selection ----

void TMain_form::ComboBox_sortClick()
{
    const std::string family = ComboBox_sort->currentText().toStdString();
    const bool known = family == protocol::kFamilyBoard || family == protocol::kFamilyPhilips
                       || family == protocol::kFamilyLpc;
    // A family text that matches none of the three leaves the type list as it was; the steps after
    // this block still run on the type shown.
    if (known) {
        ComboBox_type->clear();
        if (family == protocol::kFamilyBoard)
            FillBoardTypeList();
        else if (family == protocol::kFamilyPhilips)
            FillChipTypeList();
        else
            FillLpcTypeList();
        if (ComboBox_type->count() > 0)
            ComboBox_type->setCurrentIndex(0);
    }
    // The code comes first because the three calls after it depend on it. They are made here
    // directly, since setting the index from code does not raise the type list's own handler.
    UpdateDeviceTypeCode();
    ApplyBufferSizeForType();
    Panel_buttonResize();
    ApplyOscillatorRule();
}

void TMain_form::ComboBox_typeClick()
{
    UpdateDeviceTypeCode();
    ApplyBufferSizeForType();
    Panel_buttonResize();
    ApplyOscillatorRule();
}

// Returns true when the key may reach the box: backspace, or a digit that still fits. Every other
// character is refused.
bool TMain_form::ComboBox_oscKeyPress(QChar key)
{
    if (key == QLatin1Char('\b'))
        return true;
    if (key >= QLatin1Char('0') && key <= QLatin1Char('9')) {
        const QLineEdit* edit = ComboBox_osc->lineEdit();
        // With two digits present a third is refused, unless text is selected, because the typed
        // digit then replaces the selection.
        return !(edit->text().size() >= kMaxOscillatorDigits && !edit->hasSelectedText());
    }
    return false;
}

void TMain_form::Panel_buttonResize()
{
    // The height of Button_del is the unit for both layouts. Only the tops change; each button
    // keeps its x position.
    const int h = ui->Button_del->height();
    auto place = [](TSpeedButtonEx* b, int top) { b->move(b->x(), top); };
    if (protocol::ShowsBoardButtonColumn(DeviceTypeCode)) {
        ui->Button_set->hide();
        ui->Button_run->hide();
        ui->Button_verify->hide();
        // Each button is placed from the one above, so the order of these calls matters. With h =
        // 24 the tops are 38, 110, 182 and 254.
        place(ui->Button_blank, kBoardColumnFirstTop);
        place(ui->Button_del, ui->Button_blank->y() + 3 * h);
        place(ui->Button_read, ui->Button_del->y() + 3 * h);
        place(ui->Button_prog, ui->Button_read->y() + 3 * h);
        return;
    }
    // While a user program runs, Timer1 is active and Button_runClick has hidden these two
    // buttons. A new layout in that state must not bring them back.
    if (!Timer1->isActive()) {
        ui->Button_verify->show();
        ui->Button_set->show();
    }
    ui->Button_run->show();
    place(ui->Button_set, kChipColumnFirstTop);
    // The product is cut to a whole number: h = 24 gives 38.4, so a step of 38. Button_set stands
    // at 28, Button_blank at 66, and Button_run, six steps down, at 256.
    const int step = static_cast<int>(1.6 * h);
    TSpeedButtonEx* above = ui->Button_set;
    for (TSpeedButtonEx* b : {ui->Button_blank, ui->Button_del, ui->Button_read, ui->Button_prog,
                              ui->Button_verify, ui->Button_run}) {
        place(b, step + above->y());
        above = b;
    }
}

// ---- Run control ----

void TMain_form::Button_runClick()
{
    TSpeedButtonEx* const others[] = {ui->Button_verify, ui->Button_set,  ui->Button_blank,
                                      ui->Button_del,    ui->Button_read, ui->Button_prog};
    // Tag holds the run state: 0 means stopped, 1 means the user program is running.
    // MainDebuggerHost reads the same tag, so it must change together with the mode.
    if (Button_run->Tag() == 0) {
        if (MessageBox(this, QStringLiteral("状态字必须被设置为 00H 才能正确运行用户程序，继续吗？"),
                       QStringLiteral("警告"), MsgButtons::YesNo, MsgIcon::Warning)
            != MsgReply::Yes)
            return;
        // Leaves before anything has changed: tag, caption and menus still show the stopped state.
        if (!protocol::IsBootLoaderFamily(DeviceTypeCode))
            return;
        EnterRunMode();
        ui->Menu_chip->menuAction()->setEnabled(false);
        ui->Panel6->setEnabled(false);
        for (TSpeedButtonEx* b : others)
            b->hide();
        Timer1->start();
        Button_run->setText(kStopCaption);
        Button_run->SetTag(1);
        return;
    }
    // The way back undoes the start step by step: the device returns to ISP mode before the chip
    // menu, the panel and the other buttons become usable again.
    EnterIspMode();
    ui->Menu_chip->menuAction()->setEnabled(true);
    ui->Panel6->setEnabled(true);
    for (TSpeedButtonEx* b : others)
        b->show();
    Timer1->stop();
    // The timer may have stopped in the red, raised phase, so the normal colour and flat look are
    // set explicitly.
    setButtonTextColour(Button_run, clWindowText);
    Button_run->setText(kRunCaption);
    Button_run->SetTag(0);
    Button_run->SetFlat(true);
}

void TMain_form::Timer1Timer()
{
    // While the erase dialog is open the timer blinks the block being erased;
    // an index outside the dialog's blocks changes nothing, not even the phase.
    if (EraseDialogOpen) {
        // The callback may be unset, so it is tested before the call. Its result tells whether the
        // phase flips between 0 and 1.
        if (EraseBlockBlink && EraseBlockBlink(EraseBlockIndex, timer1Tag_))
            timer1Tag_ = 1 - timer1Tag_;
        return;
    }
    // Phase 0 paints the button red and raised, phase 1 paints it normal and flat. Each tick
    // stores the other phase, so the two looks alternate.
    if (timer1Tag_ == 0) {
        setButtonTextColour(Button_run, clRed);
        Button_run->SetFlat(false);
        timer1Tag_ = 1;
    } else {
        setButtonTextColour(Button_run, clWindowText);
        Button_run->SetFlat(true);
        timer1Tag_ = 0;
    }
}
