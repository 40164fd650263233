// TMain_form: the program's main window and the home of its shared state:
// the hex buffer, the information log, the status bar with the link icons,
// the device selection, the run timer and the fields through which dialogs,
// workers, protocol routines and the serial debugger coordinate.
//
// Handlers keep their system names and are spread over files by concern:
// mainform.cpp (construction, layout, bindings), mainform_log.cpp (log,
// status bar, shared routines), mainform_device.cpp (device model, target
// link, device selection and run control), mainform_startup.cpp (start-up,
// close, settings).
#ifndef ORVANE_MAIN_WINDOW_MAINFORM_H
#define ORVANE_MAIN_WINDOW_MAINFORM_H

#include "operations/opframe.h"
#include "platform/filedialog.h"
#include "protocol/sharedstate.h"
#include "protocol/targethost.h"

#include <QMainWindow>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QTimer;
class THexEdit;
class TSpeedButtonEx;
class TStatusBarEx;

namespace Ui {
class TMain_form;
}

class TMain_form : public QMainWindow {
    Q_OBJECT

public:
    explicit TMain_form(QWidget* parent = nullptr);
    ~TMain_form() override;

    // ---- Components other windows use (user-interface thread only) ----
    THexEdit* HexEdit = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    TStatusBarEx* StatusBar1 = nullptr;
    QLabel* Image_red = nullptr;
    QLabel* Image_green = nullptr;
    QComboBox* ComboBox_sort = nullptr;
    QComboBox* ComboBox_type = nullptr;
    QComboBox* ComboBox_port = nullptr;
    QComboBox* ComboBox_rate = nullptr;
    QComboBox* ComboBox_osc = nullptr;
    QTimer* Timer1 = nullptr;
    TSpeedButtonEx* Button_run = nullptr;

    // ---- Fields shared with dialogs and worker threads ----
    // They live in Shared(), which this window puts in force while it exists
    // (protocol::sharedState()); these names reach the same fields.
private:
    protocol::SharedState shared_;

public:
    protocol::SharedState& Shared() { return shared_; }
    std::atomic<bool>& DebugReceiveOn = shared_.DebugReceiveOn;
    std::atomic<bool>& DebugThreadRun = shared_.DebugThreadRun;
    std::atomic<bool>& DebugClearRequest = shared_.DebugClearRequest;
    std::atomic<int>& BlankCheckMode = shared_.BlankCheckMode;
    std::atomic<bool>& BlankCheckBusy = shared_.BlankCheckBusy;
    std::atomic<bool>& BlankCheckDialogOpen = shared_.BlankCheckDialogOpen;
    std::atomic<std::uintptr_t>& CommHandle = shared_.CommHandle;
    std::atomic<bool>& EraseBusy = shared_.EraseBusy;
    std::atomic<bool>& EraseDialogOpen = shared_.EraseDialogOpen;
    std::atomic<int>& EraseBlockIndex = shared_.EraseBlockIndex;
    std::atomic<bool>& AbortRequested = shared_.AbortRequested;
    std::atomic<int>& DeviceTypeCode = shared_.DeviceTypeCode;
    // Full name of the last hex file loaded into the buffer (UI thread only).
    QString LastFileName;

    // The blink phase of Timer1 (0 or 1).
    int Timer1Tag() const { return timer1Tag_; }
    // Set by the erase dialog while it is open (see protocol::SharedState).
    std::function<bool(int blockIndex, int phase)>& EraseBlockBlink = shared_.EraseBlockBlink;

    // ---- Information log ----
    // Appends one line (several when `text` holds line breaks).
    void AddLogLine(const QString& text);
    // Appends a record: its text, then the line holding a single space.
    void AddLogRecord(const QString& text);
    int LogLineCount() const;
    QString LogLine(int index) const;

    // ---- Status bar and link icons ----
    void ShowLinkGood();
    void ShowLinkFailed();
    bool LinkGoodShown() const;
    void ShowHintInStatusBar(const QString& hint);
    // Panel 1 := the buffer checksum; on failure a message box with
    // `failureText` and the panel keeps its text.
    void RefreshChecksumPanel(const QString& failureText = opframe::kAppError);
    QString StatusPanelText(int index) const;

    // ---- Shared routines ----
    bool BufferChecksum(unsigned short& sum);
    void PlayBeep();
    void FillAddressEdit(QLineEdit* edit, bool first);

    // ---- Device model ----
    void FillBoardTypeList();
    void FillChipTypeList();
    void FillLpcTypeList();
    void UpdateDeviceTypeCode();
    void ApplyBufferSizeForType();
    void SetBufferSize(int sizeBytes);
    bool IsKx40Board() const;
    // Code 13 keeps an editable oscillator box; every other code runs at 11 MHz.
    void ApplyOscillatorRule();

    // ---- Target link (thin members over the protocol routines) ----
    void EnterIspMode();
    void EnterRunMode();
    char SyncWithDevice();
    void RestoreDefaultBaud();
    // The main window as the protocol routines see it, on the UI thread.
    protocol::ITargetHost& Host();

    // ---- Start-up and close ----
    // Start-up after construction; true when the program should go on to
    // its message loop, false when the serial debugger has already ended it.
    void FormCreate();
    bool ProgramEnded() const { return programEnded_; }
    // Asks main() not to run the message loop (the debugger closed the program).
    void EndProgram();
    void ApplyDefaultSettings();

public slots:
    // Device selection and run control.
    void ComboBox_sortClick();
    void ComboBox_typeClick();
    void ComboBox_portChange();
    void ComboBox_rateChange();
    void Panel_buttonResize();
    void Button_runClick();
    void Timer1Timer();

    // Log and status bar.
    void Info_outClick();
    void P_clearClick();
    void PopupMenu1Popup();
    void Memo1Change();
    void HexEditPositionChange(QObject* Sender, int Line, int Row, int Page);
    void StatusBar1Resize();

    // Buffer file and edit commands.
    void File_loadClick();
    void File_saveClick();
    void Edit_undoClick();
    void Edit_redoClick();
    void Edit_editClick();
    void Edit_blankClick();

    // Commands that open a window, help and exit.
    void Chip_readClick();
    void Chip_progClick();
    void Chip_blankClick();
    void Chip_delClick();
    void Button_verifyClick();
    void Edit_fillClick();
    void Button_setClick();
    void Help_helpClick();
    void Help_aboutClick();
    // The serial debugger, modal; its closing ends the program.
    void N2Click();
    void File_exitClick();
    // Reads the target's identification bytes and shows them.
    void ID1Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class MainHost;

    // Puts the hosts through which the dialogs and the serial debugger reach
    // this window in force.
    void InstallHosts();
    void setUpComponents();
    void setUpPictures();
    void bindHandlers();
    void FormClose();
    // Key filter of the oscillator box; false refuses the character.
    bool ComboBox_oscKeyPress(QChar key);
    void DeleteLogLine(int index);
    void ShowPortMessage(const std::string& message);
    // Tells why the last save of a buffer or log file failed.
    void ShowSaveFailed();

    std::unique_ptr<Ui::TMain_form> ui;
    std::unique_ptr<MainHost> host_;
    QMenu* PopupMenu1 = nullptr;
    TFileDialog OpenDialog1{false};
    TFileDialog SaveDialog1{true};
    int timer1Tag_ = 0;
    bool trimmingLog_ = false;
    bool infoPanelPlaced_ = false;
    bool programEnded_ = false;
    bool closed_ = false;
};

// The one main window, set at start-up.
extern TMain_form* Main_form;

#endif
