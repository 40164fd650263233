// TOpForm: the frame shared by the read, blank-check, program, erase and
// verify dialogs. Each dialog's form layout holds the frame's controls under
// their own names; the dialog binds them here after setupUi and implements
// its own Button1Click.
#ifndef ORVANE_OPERATIONS_OPFORM_H
#define ORVANE_OPERATIONS_OPFORM_H

#include "operations/opframe.h"
#include "protocol/devicemodel.h"
#include "protocol/memorymap.h"
#include "protocol/transferresult.h"

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class OpHost;
class THexEdit;

namespace protocol {
class ITargetHost;
}

class TOpForm : public QDialog {
    Q_OBJECT

public:
    ~TOpForm() override;

    QString StatusText() const;

    void done(int result) override;

public slots:
    virtual void Button1Click() = 0;
    void Button2Click();
    void CheckBox_readClick();
    void CheckBox_page1Click();
    void CheckBox_block1Click();
    void Read_endChange(const QString& text);
    // Key filters of the two address edits: false drops the typed character.
    bool Read_startKeyPress(QChar key);
    bool Read_endKeyPress(QChar key);
    // Return (key code 13) on a bound control runs the action.
    void Read_startKeyDown(int key);

protected:
    TOpForm(QWidget* owner, opframe::OpKind kind, const QString& iniSection);

    // Finds the frame's controls by name; call right after setupUi.
    void BindFrame();
    // The frame's creation steps: options from the INI file, the page group
    // for the family (boot-loader chips are synchronised first).
    void FormCreate();
    // Proposes the first and last used buffer address.
    virtual void FormShow();
    // Writes the two options to the INI file.
    virtual void FormClose();
    // Runs in FormCreate right after the boot-loader synchronisation, before
    // the BLOCK boxes are cut to the device; `synced` is its outcome.
    virtual void AfterSync(bool synced) { (void)synced; }

    // Return on `w` runs the action as a click on Button1 does. The edits and
    // the BANK and BLOCK boxes are bound by BindFrame.
    void BindReturnKey(QWidget* w);

    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // One run of the action. While it lives the action cannot start again,
    // and a close asked for meanwhile (exit button, close box, Esc or
    // close-after-success) takes effect when it ends.
    class RunGuard {
    public:
        explicit RunGuard(TOpForm& form);
        ~RunGuard();
        explicit operator bool() const { return entered_; }
        RunGuard(const RunGuard&) = delete;
        RunGuard& operator=(const RunGuard&) = delete;

    private:
        TOpForm& form_;
        bool entered_;
    };

    // Disables one group box for a run and enables it again on every way
    // out. Only the group itself: boxes disabled on their own stay as they were.
    class GroupLock {
    public:
        explicit GroupLock(QWidget* group) : group_(group) { group_->setEnabled(false); }
        ~GroupLock() { group_->setEnabled(true); }
        GroupLock(const GroupLock&) = delete;
        GroupLock& operator=(const GroupLock&) = delete;

    private:
        QWidget* group_;
    };

    // Disables the page group for a box run and enables it again on every
    // way out.
    class PageGroupLock {
    public:
        explicit PageGroupLock(TOpForm& form) : form_(form) { form_.SetPageGroupEnabled(false); }
        ~PageGroupLock() { form_.SetPageGroupEnabled(true); }
        PageGroupLock(const PageGroupLock&) = delete;
        PageGroupLock& operator=(const PageGroupLock&) = delete;

    private:
        TOpForm& form_;
    };

    // Selection, as the action sees it.
    bool WholeChipTicked() const;
    bool BankGroupInUse() const;
    std::vector<int> TickedBanks() const;
    std::vector<int> TickedBlocks() const;
    // The page group in use: the BANK group when it shows, else the BLOCK
    // group. A dialog with a page group of its own overrides these three.
    virtual QGroupBox* PageGroupInUse() const;
    virtual void SetPageGroupEnabled(bool on);
    virtual bool AnyPageTicked() const;
    QString StartText() const;
    QString EndText() const;
    int AddressMaxLength() const;

    // Shared state of the main window.
    OpHost& Host() const;
    protocol::ITargetHost& Target() const;
    THexEdit& HexEdit() const;
    int DeviceTypeCode() const;
    std::uint32_t BufferSize() const;

    // Reports.
    void SetStatus(const QString& text);
    // One beep, or three 30 ms apart, when the sound box is ticked.
    void Beep(int count);
    void AppendLog(const QString& text);
    void ShowLinkGood();
    void ShowLinkFailed();
    void ShowMessage(const QString& text);
    struct OutcomeTexts {
        QString successStatus;
        QString failureStatus;
        QString successLog;
        QString failureLog;
        QString commLog;
    };
    // Reports a transfer result by the frame's outcome table: status, log,
    // sound, link icon, message box, close. On success the caller has
    // already stored what the run brought.
    void ReportOutcome(int result, const OutcomeTexts& texts);
    // Ends the modal state (at once, or when the running action ends).
    void RequestClose();
    bool CloseOnSuccess() const;

    // Range validation of the action: false (with status and beep) when the
    // edits do not hold a valid range; `incompleteText` is the dialog's own.
    bool ValidateRange(const QString& incompleteText, std::uint32_t& start, std::uint32_t& end);
    // "没有这种芯片类型" with one beep.
    void ReportNoSuchDevice();

    // Gauge: 0 of `max`; the progress callback adds one per unit transferred.
    void StartGauge(int max);
    void StepGauge();
    void FillGauge();
    void SetGaugeValue(int value);
    std::function<void()> GaugeStep();

    opframe::OpKind kind_;
    // The INI section: the dialog's global pointer name ("Read_form", ...).
    QString iniSection_;

    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Read_start = nullptr;
    QLineEdit* Read_end = nullptr;
    QGroupBox* GroupBox2 = nullptr; // absent in the verify dialog
    std::array<QCheckBox*, protocol::kBankCount> CheckBox_page{};
    QGroupBox* GroupBox_p51 = nullptr;
    std::array<QCheckBox*, protocol::kBlockCount> CheckBox_block{};
    QGroupBox* GroupBox3 = nullptr;
    QCheckBox* CheckBox_read = nullptr;
    QProgressBar* CGauge1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusText_ = nullptr;
    QCheckBox* CheckBox_sound = nullptr;
    QLabel* Image1 = nullptr;
    QCheckBox* CheckBox_close = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

private:
    bool running_ = false;
    bool closePending_ = false;
    int pendingResult_ = QDialog::Rejected;
    bool shownOnce_ = false;
    bool closed_ = false;
};

#endif
