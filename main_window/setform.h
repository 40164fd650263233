// TSet_form: the set dialog of the boot-loader chips: boot vector, status
// byte and security bits. The 6-clock box stays disabled: no loader record
// for that bit is known for these chips.
#ifndef ORVANE_MAIN_WINDOW_SETFORM_H
#define ORVANE_MAIN_WINDOW_SETFORM_H

#include <QDialog>
#include <QString>

#include <array>
#include <memory>

class QLabel;
class QLineEdit;

namespace protocol {
struct IspConfigWanted;
}

namespace Ui {
class Setform;
}

class TSet_form : public QDialog {
    Q_OBJECT

public:
    explicit TSet_form(QWidget* owner);
    ~TSet_form() override;

    QString StatusText() const;
    // The ticked security bits as the status line words them.
    static QString SecuritySummary(bool bit1, bool bit2, bool bit3);

public slots:
    void Edit1Click();
    void CheckBox1Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    // The status text, painted at once: the exchanges that follow block.
    void ShowBusy();
    // Box n - 1 for security bit n.
    std::array<bool, 3> TickedSecurity() const;
    // The two questions before a write; true when both are answered Yes.
    bool ConfirmWrite(const protocol::IspConfigWanted& wanted);
    // Reads the chip, sends the records the plan takes, reads back, reports.
    void WriteConfig(const protocol::IspConfigWanted& wanted);
    // A failed write: `result` of the step that failed, `state` what the
    // chip was left with, `stranded` when a reset no longer reaches the loader.
    void ReportWriteFailure(int result, const QString& shortState, const QString& state, bool stranded);
    // Key filter of both edits: two hex digits, Backspace.
    bool EditKeyPress(QLineEdit* edit, QChar key);
    void SetStatus(const QString& text);

    std::unique_ptr<Ui::Setform> ui;
    QLabel* statusText_ = nullptr;
};

extern TSet_form* Set_form;

#endif
