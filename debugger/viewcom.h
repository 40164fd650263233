// TViewcom_form: the serial debugger. The user sets port, baud rate, data
// bits, stop bits, DTR and RTS, sends typed text, hex bytes or a file, once
// or periodically, and watches what COMThread receives. Closing the window
// hands the port back to device work and ends the program.
#ifndef ORVANE_DEBUGGER_VIEWCOM_H
#define ORVANE_DEBUGGER_VIEWCOM_H

#include "debugger/comthreadfile.h"
#include "platform/filedialog.h"

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QTextCursor>

#include <functional>
#include <memory>

class QTimer;

namespace Ui {
class Viewcom;
}

class TViewcom_form : public QDialog {
    Q_OBJECT

public:
    // How long the closing waits for the receive thread to end.
    static constexpr int kThreadStopWaitMs = 3000;

    explicit TViewcom_form(QWidget* owner);
    ~TViewcom_form() override;

    // The text of the status bar's one panel.
    QString StatusText() const;
    // True once the window has closed and the program must end.
    bool ProgramEndRequested() const { return programEndRequested_; }

    // Tests shorten the closing's wait to see a receive thread that does
    // not end in time; 0 or less restores kThreadStopWaitMs.
    static void SetThreadStopWaitMs(int ms);

public slots:
    void Button1Click();
    void Button2Click();
    void ComboBox_portChange();
    void ComboBox_rateChange();
    void ComboBox_dataChange();
    void CheckBox_DTRClick();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Timer_sendTimer();
    void Edit_tChange();
    void CheckBox_autoClick();
    void Button6Click();
    void Button7Click();
    // A batch handed over by the receive thread.
    void ShowReceiveBatch(const ReceiveBatch& batch);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // Every way of closing the dialog ends here (close box, Button7).
    void done(int result) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    // Key filters; false refuses the key.
    bool Edit_tKeyPress(QChar key);
    void Memo_debugKeyPress(QChar key);

    int DataBits() const;
    int StopBitsCode() const;
    int PortNumber() const;
    int BaudRate() const;
    void OpenDebugPort(int dataBits, int stopBitsCode);
    void ClosePort();
    // "打开" or "关闭" as the port really is.
    void ShowPortState();
    void SetPortNumber();
    void SetBaudRate();
    void ApplyModemLines();
    void SetStatus(const QString& text);
    // One SendData without a reply; false (and said in the status bar)
    // when the write failed.
    bool SendBytes(const unsigned char* data, int len);
    // Before a send discards the receive queue: shows what the receive
    // thread handed over and what the port has queued, then drops a held
    // lead byte, which can no longer be completed.
    void ShowQueuedBeforeDiscard();
    // Empties the receive thread's hand-over; runs once per repaint.
    void DrainReceived();
    void InsertReceivedText(const QString& text);

    std::unique_ptr<Ui::Viewcom> ui;
    QTimer* Timer_send = nullptr;
    // Merges what arrives between two repaints into one insert.
    QTimer* drainTimer_ = nullptr;
    TFileDialog OpenDialog1{false};
    QWidget* MemoHandle = nullptr;
    ReceiveTextDecoder textCarry_;
    // The last text shown ended in a carriage return: a line feed next is
    // the second half of one line break.
    bool crShown_ = false;
    // Where received text goes while the user keeps a selection, so that
    // batches stay in arrival order behind it.
    QTextCursor receiveCursor_;
    int keptAnchor_ = -1;
    int keptPosition_ = -1;
    unsigned fileSendGeneration_ = 0;
    bool closing_ = false;
    bool portOpen_ = false;
    bool programEndRequested_ = false;
};

// The debugger while it exists; set by its launch, not reset afterwards.
extern TViewcom_form* Viewcom_form;
// The running receive thread, or null.
extern COMThread* ComReceiveThread;

// N2Click and the end of a successful start-up: creates the debugger with
// the main window as owner, shows it modally and deletes it. Closing the
// debugger closes the main window; the result is true when the program
// must then end (the main window has been told through EndProgram and the
// application asked to quit).
bool N2Launch();

// Tests of the main window's start-up and menu put their own launch in
// place of the modal debugger; an empty function restores the real one.
// Returns the previous stand-in.
std::function<bool()> SetDebuggerLaunch(std::function<bool()> launch);

#endif
