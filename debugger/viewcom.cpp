#include "debugger/viewcom.h"

#include "ui_Viewcom.h"

#include "debugger/debuggerhost.h"
#include "debugger/receivememo.h"

#include "controls/dialogkeys.h"
#include "controls/speedbuttonex.h"
#include "controls/statusbarex.h"
#include "controls/typedkey.h"
#include "platform/encoding.h"
#include "platform/fonts.h"
#include "platform/inifile.h"
#include "platform/messagebox.h"
#include "platform/regularfile.h"
#include "protocol/isprecords.h"
#include "protocol/protocolconstants.h"
#include "protocol/seriallink.h"
#include "protocol/sharedstate.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <ios>
#include <new>
#include <utility>
#include <vector>

TViewcom_form* Viewcom_form = nullptr;
COMThread* ComReceiveThread = nullptr;

namespace {

// The flags shared with the receive thread and the main window.
protocol::SharedState& shared()
{
    return *protocol::sharedState();
}

const QString kSectionForm = QStringLiteral("Viewcom_form");
const QString kKeyDtr = QStringLiteral("CheckBox_DTR");
const QString kKeyRts = QStringLiteral("CheckBox_RTS");
const QString kSectionData = QStringLiteral("ComboBox_data");
const QString kSectionStop = QStringLiteral("ComboBox_stop");
const QString kKeyItemIndex = QStringLiteral("ItemIndex");
const QString kSectionOpenDialog = QStringLiteral("OpenDialog_debug");
const QString kKeyInitialDir = QStringLiteral("InitialDir");

const QString kStatusOpen = QStringLiteral("串口状态: 打开");
const QString kStatusClosed = QStringLiteral("串口状态: 关闭");
const QString kStatusSendFailed = QStringLiteral("发送失败");
const QString kMsgIllegal = QStringLiteral("包含非法字符，请重新输入");
const QString kMsgFailed = QStringLiteral("处理失败");
const QString kFileFilter = QStringLiteral("十六进制文件 (*.hex)|*.hex|所有文件 (*.*)|*.*");

constexpr int kMinDataBits = 5;
constexpr int kDefaultDataIndex = 3; // 8 data bits
constexpr int kDefaultStopIndex = 0; // one stop bit
constexpr int kNoSelectionStopCode = 1;
constexpr int kCommPortCount = 4;
constexpr int kParityNone = 0;
constexpr int kTimerSendInitialMs = 100;
constexpr int kFileChunk = 256;
constexpr int kStatusPanelWidth = 552;
// Received bytes reach the memo at most this often, merged.
constexpr int kDrainIntervalMs = 70;
// Before a send: how long to wait for a poll under way, and how many more
// polls of what the port had queued to show.
constexpr int kPollEndWaitMs = 1000;
constexpr int kReadsBeforeSend = 16;

// Every debugger send: no reply wanted; the reply arguments are those the
// library ignores then.
constexpr int kSendTimeoutMs = 255;
constexpr int kSendReplyLen = 255;
constexpr char kSendTerminator = static_cast<char>(0xFF);

int threadStopWaitMs = TViewcom_form::kThreadStopWaitMs;
std::function<bool()> launchStandIn;

bool iniExists()
{
    return QFileInfo::exists(iniFilePath());
}

// The period box as milliseconds; 0 when it holds no usable period. A
// period of 0 would make the timer fire without pause, so it counts as none.
int periodMs(const QString& text)
{
    bool ok = false;
    const int ms = text.toInt(&ok);
    return ok && ms > 0 ? ms : 0;
}

} // namespace

TViewcom_form::TViewcom_form(QWidget* owner) : QDialog(owner), ui(new Ui::Viewcom)
{
    ui->setupUi(this);
    setFont(SongtiFont(12));
    setWindowFlags((windowFlags() | Qt::Dialog | Qt::WindowCloseButtonHint)
                   & ~(Qt::WindowContextHelpButtonHint | Qt::WindowMinMaxButtonsHint));
    ui->StatusBar1->AddPanel(kStatusPanelWidth);
    // Received text would otherwise pile up in the undo history.
    ui->Memo_debug->setUndoRedoEnabled(false);
    ui->Edit_t->setAttribute(Qt::WA_InputMethodEnabled, false);
    ui->Edit_t->installEventFilter(this);
    ui->Memo_debug->installEventFilter(this);
    // Return means something only in the receive window and on the focused
    // button; Esc means nothing.
    KeepBoundKeysOnly(this);

    Timer_send = new QTimer(this);
    Timer_send->setObjectName(QStringLiteral("Timer_send"));
    Timer_send->setInterval(kTimerSendInitialMs);

    // Combo boxes react to the user only: activated, never currentIndexChanged.
    connect(ui->Button1, &QPushButton::clicked, this, &TViewcom_form::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TViewcom_form::Button2Click);
    connect(ui->Button3, &QPushButton::clicked, this, &TViewcom_form::Button3Click);
    connect(ui->Button4, &QPushButton::clicked, this, &TViewcom_form::Button4Click);
    connect(ui->Button5, &QPushButton::clicked, this, &TViewcom_form::Button5Click);
    connect(ui->Button6, &QPushButton::clicked, this, &TViewcom_form::Button6Click);
    connect(ui->Button7, &QPushButton::clicked, this, &TViewcom_form::Button7Click);
    connect(ui->ComboBox_port, &QComboBox::activated, this, &TViewcom_form::ComboBox_portChange);
    connect(ui->ComboBox_rate, &QComboBox::activated, this, &TViewcom_form::ComboBox_rateChange);
    connect(ui->ComboBox_data, &QComboBox::activated, this, &TViewcom_form::ComboBox_dataChange);
    connect(ui->ComboBox_stop, &QComboBox::activated, this, &TViewcom_form::ComboBox_dataChange);
    connect(ui->CheckBox_DTR, &QCheckBox::clicked, this, &TViewcom_form::CheckBox_DTRClick);
    connect(ui->CheckBox_RTS, &QCheckBox::clicked, this, &TViewcom_form::CheckBox_DTRClick);
    connect(ui->CheckBox_auto, &QCheckBox::clicked, this, &TViewcom_form::CheckBox_autoClick);
    connect(ui->Edit_t, &QLineEdit::textChanged, this, &TViewcom_form::Edit_tChange);
    connect(Timer_send, &QTimer::timeout, this, &TViewcom_form::Timer_sendTimer);

    drainTimer_ = new QTimer(this);
    drainTimer_->setSingleShot(true);
    drainTimer_->setInterval(kDrainIntervalMs);
    connect(drainTimer_, &QTimer::timeout, this, &TViewcom_form::DrainReceived);

    ComReceiveThread = nullptr;
    shared().DebugReceiveOn = false;
    shared().DebugThreadRun = false;
    FormCreate();
}

TViewcom_form::~TViewcom_form()
{
    // A window deleted without being closed still stops its thread, which
    // must never outlive the window's hand-over target unattended.
    if (!closing_ && ComReceiveThread) {
        closing_ = true;
        shared().DebugThreadRun = false;
        shared().DebugReceiveOn = false;
        if (ComReceiveThread->wait(threadStopWaitMs)) {
            delete ComReceiveThread;
            ComReceiveThread = nullptr;
        }
    }
}

void TViewcom_form::SetThreadStopWaitMs(int ms)
{
    threadStopWaitMs = ms > 0 ? ms : kThreadStopWaitMs;
}

QString TViewcom_form::StatusText() const
{
    return ui->StatusBar1->PanelText(0);
}

void TViewcom_form::SetStatus(const QString& text)
{
    ui->StatusBar1->SetPanelText(0, text);
}

// ---- Lifetime ----

void TViewcom_form::FormCreate()
{
    MemoHandle = ui->Memo_debug;
    if (shared().DebugThreadRun)
        return;
    shared().DebugThreadRun = true;
    shared().DebugReceiveOn = false;
    textCarry_.reset();
    ComReceiveThread = new COMThread(
        true, DebugFlags{shared().DebugThreadRun, shared().DebugReceiveOn, shared().DebugClearRequest});
    connect(
        ComReceiveThread, &COMThread::receivedWaiting, this,
        [this] {
            if (!drainTimer_->isActive())
                drainTimer_->start();
        },
        Qt::QueuedConnection);
    ComReceiveThread->start(QThread::LowPriority);
}

void TViewcom_form::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TViewcom_form::FormShow()
{
    // The target goes back into boot-loader mode, as the run button does.
    if (debuggerHost().UserProgramRunning())
        debuggerHost().ClickRunButton();
    shared().DebugReceiveOn = true;

    const bool haveIni = iniExists();
    const TIniFile ini(iniFilePath());
    if (haveIni)
        ui->Edit_file->setText(ini.ReadString(kSectionOpenDialog, kKeyInitialDir, QString()));
    ui->ComboBox_port->setCurrentIndex(debuggerHost().PortIndex());
    ui->ComboBox_rate->setCurrentIndex(debuggerHost().RateIndex());
    if (haveIni) {
        ui->CheckBox_DTR->setChecked(ini.ReadInteger(kSectionForm, kKeyDtr, 0) == 1);
        ui->CheckBox_RTS->setChecked(ini.ReadInteger(kSectionForm, kKeyRts, 0) == 1);
        ui->ComboBox_data->setCurrentIndex(ini.ReadInteger(kSectionData, kKeyItemIndex, 0));
        ui->ComboBox_stop->setCurrentIndex(ini.ReadInteger(kSectionStop, kKeyItemIndex, 0));
    } else {
        ui->ComboBox_data->setCurrentIndex(kDefaultDataIndex);
        ui->ComboBox_stop->setCurrentIndex(kDefaultStopIndex);
    }

    ClosePort();
    SetPortNumber();
    SetBaudRate();
    OpenDebugPort(DataBits(), StopBitsCode());
    ShowPortState();
    ApplyModemLines();
}

void TViewcom_form::done(int result)
{
    if (!closing_)
        FormClose();
    QDialog::done(result);
}

void TViewcom_form::FormClose()
{
    closing_ = true;
    shared().DebugThreadRun = false;
    shared().DebugReceiveOn = false;
    shared().AbortRequested = true;
    // No periodic send may reach the port once it is handed back.
    Timer_send->stop();
    drainTimer_->stop();

    // The thread ends by itself at its next look at the flag; it is never
    // ended from outside. One that does not end in time is left alone.
    if (ComReceiveThread && ComReceiveThread->wait(threadStopWaitMs)) {
        delete ComReceiveThread;
        ComReceiveThread = nullptr;
    }

    debuggerHost().SetPortIndex(ui->ComboBox_port->currentIndex());
    debuggerHost().SetRateIndex(ui->ComboBox_rate->currentIndex());

    ISerialLink& link = serialLink();
    link.ClosePort();
    SetPortNumber();
    SetBaudRate();
    link.OpenPort(protocol::kDataBits, protocol::kStopBitsOne, protocol::kParityNone);

    TIniFile ini(iniFilePath());
    ini.WriteInteger(kSectionForm, kKeyDtr, ui->CheckBox_DTR->isChecked() ? 1 : 0);
    ini.WriteInteger(kSectionForm, kKeyRts, ui->CheckBox_RTS->isChecked() ? 1 : 0);
    ini.WriteInteger(kSectionData, kKeyItemIndex, ui->ComboBox_data->currentIndex());
    ini.WriteInteger(kSectionStop, kKeyItemIndex, ui->ComboBox_stop->currentIndex());

    programEndRequested_ = true;
    debuggerHost().CloseWindow();
}

// ---- Line settings ----

int TViewcom_form::DataBits() const
{
    const int index = ui->ComboBox_data->currentIndex();
    return index >= 0 && index < kDefaultDataIndex ? index + kMinDataBits : protocol::kDataBits;
}

int TViewcom_form::StopBitsCode() const
{
    const int index = ui->ComboBox_stop->currentIndex();
    return index >= 0 ? index : kNoSelectionStopCode;
}

int TViewcom_form::PortNumber() const
{
    return ui->ComboBox_port->currentIndex() + 1;
}

int TViewcom_form::BaudRate() const
{
    const int rate = ui->ComboBox_rate->currentText().toInt();
    return rate == 0 ? protocol::kBoardBaud : rate;
}

void TViewcom_form::OpenDebugPort(int dataBits, int stopBitsCode)
{
    // An open port stays open as it is and refuses the second open.
    if (serialLink().OpenPort(dataBits, stopBitsCode, kParityNone) == 0)
        portOpen_ = true;
}

void TViewcom_form::ClosePort()
{
    serialLink().ClosePort();
    portOpen_ = false;
}

void TViewcom_form::ShowPortState()
{
    SetStatus(portOpen_ ? kStatusOpen : kStatusClosed);
}

void TViewcom_form::SetPortNumber()
{
    const int index = ui->ComboBox_port->currentIndex();
    if (index >= 0 && index < kCommPortCount)
        serialLink().SetCommPort(PortNumber());
}

void TViewcom_form::SetBaudRate()
{
    serialLink().SetCommBaud(BaudRate());
}

void TViewcom_form::ApplyModemLines()
{
    ISerialLink& link = serialLink();
    if (ui->CheckBox_DTR->isChecked())
        link.SetDTR();
    else
        link.ClrDTR();
    if (ui->CheckBox_RTS->isChecked())
        link.SetRTS();
    else
        link.ClrRTS();
}

void TViewcom_form::Button1Click()
{
    OpenDebugPort(DataBits(), StopBitsCode());
    ShowPortState();
}

void TViewcom_form::Button2Click()
{
    ClosePort();
    ShowPortState();
}

// A reopen that fails leaves the port closed: the status says so.
void TViewcom_form::ComboBox_portChange()
{
    ClosePort();
    SetPortNumber();
    OpenDebugPort(DataBits(), StopBitsCode());
    ShowPortState();
}

void TViewcom_form::ComboBox_rateChange()
{
    ClosePort();
    SetBaudRate();
    OpenDebugPort(DataBits(), StopBitsCode());
    ShowPortState();
}

void TViewcom_form::ComboBox_dataChange()
{
    ClosePort();
    OpenDebugPort(DataBits(), StopBitsCode());
    ShowPortState();
}

void TViewcom_form::CheckBox_DTRClick()
{
    ApplyModemLines();
}

// ---- Sends ----

bool TViewcom_form::SendBytes(const unsigned char* data, int len)
{
    static const unsigned char none = 0;
    ShowQueuedBeforeDiscard();
    const int rc = serialLink().SendData(len > 0 ? data : &none, nullptr, len, kSendTimeoutMs, kSendReplyLen,
                                         kSendTerminator, false, 0);
    // In the status bar, not in a box: an auto-send on a dead port would
    // stack one box per period.
    if (rc != 0)
        SetStatus(kStatusSendFailed);
    else if (StatusText() == kStatusSendFailed)
        ShowPortState();
    return rc == 0;
}

void TViewcom_form::Button3Click()
{
    OpenDialog1.Filter = kFileFilter;
    OpenDialog1.FilterIndex = 1;
    if (iniExists())
        OpenDialog1.InitialDir =
            TIniFile(iniFilePath()).ReadString(kSectionOpenDialog, kKeyInitialDir, QString());
    if (!OpenDialog1.Execute(this))
        return;
    ui->Edit_file->setText(OpenDialog1.FileName);
    TIniFile(iniFilePath()).WriteString(kSectionOpenDialog, kKeyInitialDir, OpenDialog1.FileName);
}

void TViewcom_form::Button4Click()
{
    Timer_send->stop();
    ui->CheckBox_auto->setChecked(false);
    const QString name = ui->Edit_file->text();
    if (name.isEmpty())
        return;
    shared().AbortRequested = false;
    shared().DebugReceiveOn = false;
    // A file send started while another waits between its chunks takes
    // over: the older one stops before its next chunk.
    const unsigned generation = ++fileSendGeneration_;

    std::vector<unsigned char> payload;
    try {
        // Only a regular file is sent: a FIFO or a device is refused at once.
        // The hex text doubles the size; it must still fit one int count.
        QByteArray bytes;
        if (ReadRegularFile(name, INT_MAX / 2, bytes) != FileRead::Done)
            throw std::ios_base::failure("read");
        if (bytes.isEmpty()) {
            shared().DebugReceiveOn = true;
            return;
        }
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
        if (ui->CheckBox_send->isChecked()) {
            payload.assign(data, data + bytes.size());
        } else {
            payload.resize(static_cast<std::size_t>(bytes.size()) * 2);
            protocol::BytesToHexText(data, int(bytes.size()), reinterpret_cast<char*>(payload.data()));
        }
    } catch (const std::exception&) {
        ShowMessage(kMsgFailed, this);
        shared().DebugReceiveOn = true;
        return;
    }

    const std::size_t total = payload.size();
    std::size_t sent = 0;
    bool stopped = false;
    while (total - sent >= kFileChunk) {
        QCoreApplication::processEvents();
        if (shared().AbortRequested || generation != fileSendGeneration_) {
            stopped = true;
            break;
        }
        // The rest would reach the device with a gap in it.
        if (!SendBytes(payload.data() + sent, kFileChunk)) {
            stopped = true;
            break;
        }
        sent += kFileChunk;
    }
    if (!stopped && sent < total)
        SendBytes(payload.data() + sent, int(total - sent));
    shared().DebugReceiveOn = true;
}

void TViewcom_form::Button5Click()
{
    shared().AbortRequested = true;
    const QString text = ui->Edit_str->text();
    if (text.isEmpty())
        return;
    shared().DebugReceiveOn = false;
    try {
        if (ui->CheckBox_send->isChecked()) {
            QByteArray digits;
            for (const QChar c : text) {
                if (c == QLatin1Char(' '))
                    continue;
                if (!protocol::IsHexDigit(c.unicode())) {
                    Timer_send->stop();
                    ui->CheckBox_auto->setChecked(false);
                    ShowMessage(kMsgIllegal, this);
                    shared().DebugReceiveOn = true;
                    return;
                }
                digits.append(char(c.unicode()));
            }
            // ABC goes out as 0xAB 0x0C.
            if (digits.size() % 2 != 0)
                digits.insert(digits.size() - 1, '0');
            std::vector<unsigned char> bytes(static_cast<std::size_t>(digits.size() / 2));
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = protocol::HexPairToByte(digits[int(2 * i)], digits[int(2 * i + 1)]);
            SendBytes(bytes.data(), int(bytes.size()));
        } else {
            const QByteArray bytes = toSystemCodePage(text);
            SendBytes(reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()));
        }
    } catch (const std::exception&) {
        ShowMessage(kMsgFailed, this);
    }
    shared().DebugReceiveOn = true;
}

void TViewcom_form::Timer_sendTimer()
{
    Button5Click();
}

// ---- Periodic send ----

bool TViewcom_form::Edit_tKeyPress(QChar key)
{
    return (key >= QLatin1Char('0') && key <= QLatin1Char('9')) || key == QLatin1Char('\b');
}

void TViewcom_form::Edit_tChange()
{
    const QString text = ui->Edit_t->text();
    const int ms = periodMs(text);
    if (text.isEmpty() || ms == 0) {
        Timer_send->stop();
        return;
    }
    Timer_send->setInterval(ms);
    if (ui->CheckBox_auto->isChecked())
        Timer_send->start();
}

void TViewcom_form::CheckBox_autoClick()
{
    shared().AbortRequested = true;
    const int ms = periodMs(ui->Edit_t->text());
    if (!ui->Edit_t->text().isEmpty() && ui->CheckBox_auto->isChecked() && ms > 0) {
        Timer_send->setInterval(ms);
        Timer_send->start();
    } else {
        Timer_send->stop();
    }
}

// ---- Receive window ----

void TViewcom_form::Memo_debugKeyPress(QChar key)
{
    if (key != QLatin1Char('\r'))
        return;
    // The line on screen that holds the caret, wrapped lines counted apart.
    const QTextCursor caret = ui->Memo_debug->textCursor();
    const QTextBlock block = caret.block();
    QString line = block.text();
    if (const QTextLayout* layout = block.layout()) {
        const QTextLine shown = layout->lineForTextPosition(caret.positionInBlock());
        if (shown.isValid())
            line = block.text().mid(shown.textStart(), shown.textLength());
    }
    ui->Edit_str->setText(line + QLatin1Char('\r'));
    Button5Click();
}

void TViewcom_form::Button6Click()
{
    shared().DebugClearRequest = true;
}

void TViewcom_form::Button7Click()
{
    shared().AbortRequested = true;
    close();
}

bool TViewcom_form::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (watched == ui->Edit_t) {
            QChar typed;
            if (TypedCharacter(*key, typed) && !Edit_tKeyPress(typed))
                return true;
        } else if (watched == ui->Memo_debug
                   && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // The memo still inserts its line break afterwards.
            Memo_debugKeyPress(QLatin1Char('\r'));
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TViewcom_form::DrainReceived()
{
    if (closing_ || !ComReceiveThread)
        return;
    const ReceiveBatch batch = ComReceiveThread->TakeReceived();
    if (batch.clear || !batch.bytes.isEmpty())
        ShowReceiveBatch(batch);
}

void TViewcom_form::ShowQueuedBeforeDiscard()
{
    if (closing_)
        return;
    // The receive flag is off: no new poll starts, one under way finishes.
    if (ComReceiveThread) {
        ComReceiveThread->WaitForPollToEnd(kPollEndWaitMs);
        drainTimer_->stop();
        DrainReceived();
    }
    unsigned char buffer[COMThread::kReceiveBufferSize];
    for (int i = 0; i < kReadsBeforeSend; ++i) {
        int count = 0;
        const int rc = serialLink().CommWatch(&count, buffer, COMThread::kReceiveBufferSize);
        if (rc != 0 || count <= 0 || count > COMThread::kReceiveBufferSize)
            break;
        ShowReceiveBatch(ReceiveBatch{false, QByteArray(reinterpret_cast<const char*>(buffer), count)});
        if (count < COMThread::kReceiveBufferSize)
            break;
    }
    // The send discards what follows: a held lead byte or carriage return
    // has nothing left to pair with.
    textCarry_.reset();
    crShown_ = false;
}

void TViewcom_form::ShowReceiveBatch(const ReceiveBatch& batch)
{
    if (closing_)
        return;
    const bool hex = ui->CheckBox_showhex->isChecked();
    QByteArray bytes = batch.bytes;
    if (batch.clear) {
        // Bytes from before the clear would be wiped at once; a lead byte
        // among them still pairs with the next one.
        const int before = std::clamp(batch.clearAt, 0, int(bytes.size()));
        if (!hex)
            textCarry_.decode(bytes.left(before));
        bytes.remove(0, before);
        ui->Memo_debug->clear();
        receiveCursor_ = QTextCursor();
        crShown_ = false;
    }
    if (bytes.isEmpty())
        return;
    if (hex) {
        crShown_ = false;
        InsertReceivedText(ReceiveHexText(bytes));
        return;
    }
    QString text = textCarry_.decode(bytes);
    if (text.isEmpty())
        return;
    // CR LF is one line break, also when the pair is split between polls.
    if (crShown_ && text.front() == QLatin1Char('\n'))
        text.remove(0, 1);
    if (!text.isEmpty())
        crShown_ = text.back() == QLatin1Char('\r');
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    InsertReceivedText(text);
}

void TViewcom_form::InsertReceivedText(const QString& text)
{
    if (text.isEmpty())
        return;
    TReceiveMemo* memo = ui->Memo_debug;
    QScrollBar* bar = memo->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    const int scrolled = bar->value();

    QTextCursor caret = memo->textCursor();
    // One edit: the view lays out the changed lines once.
    caret.beginEditBlock();
    if (!caret.hasSelection()) {
        memo->InsertWrapped(caret, text);
        caret.endEditBlock();
        memo->setTextCursor(caret);
        receiveCursor_ = QTextCursor();
    } else {
        // The selection stays; text goes behind it and behind what earlier
        // batches put there while it was held.
        const int anchor = caret.anchor();
        const int position = caret.position();
        if (receiveCursor_.isNull() || anchor != keptAnchor_ || position != keptPosition_) {
            receiveCursor_ = QTextCursor(memo->document());
            receiveCursor_.setPosition(caret.selectionEnd());
        }
        // Follows the selection's start when the oldest lines go.
        QTextCursor start(memo->document());
        start.setPosition(caret.selectionStart());
        const int length = caret.selectionEnd() - caret.selectionStart();
        memo->InsertWrapped(receiveCursor_, text);
        caret.endEditBlock();
        const int last = memo->document()->characterCount() - 1;
        const int from = start.position();
        const int to = std::min(from + length, last);
        QTextCursor kept(memo->document());
        kept.setPosition(anchor <= position ? from : to);
        kept.setPosition(anchor <= position ? to : from, QTextCursor::KeepAnchor);
        memo->setTextCursor(kept);
        keptAnchor_ = kept.anchor();
        keptPosition_ = kept.position();
    }
    bar->setValue(atBottom ? bar->maximum() : scrolled);
}

// ---- Launch ----

bool N2Launch()
{
    if (launchStandIn)
        return launchStandIn();
    Viewcom_form = new TViewcom_form(debuggerHost().window());
    Viewcom_form->exec();
    const bool end = Viewcom_form->ProgramEndRequested();
    delete Viewcom_form;
    if (end) {
        debuggerHost().EndProgram();
        QCoreApplication::quit();
    }
    return end;
}

std::function<bool()> SetDebuggerLaunch(std::function<bool()> launch)
{
    std::function<bool()> previous = std::move(launchStandIn);
    launchStandIn = std::move(launch);
    return previous;
}
