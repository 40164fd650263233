// TFill_form: the fill dialog. Writes one byte value into an address range
// of the main window's hex buffer and refreshes the checksum panel. It talks
// to no device and reports everything through message boxes.
#ifndef ORVANE_OPERATIONS_FILLFORM_H
#define ORVANE_OPERATIONS_FILLFORM_H

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class Fillform;
}

class TFill_form : public QDialog {
    Q_OBJECT

public:
    explicit TFill_form(QWidget* owner);
    ~TFill_form() override;

public slots:
    // Proposes the used part of the buffer as the range.
    void FormShow();
    // Key filters: false drops the typed character.
    bool MaskEdit1KeyPress(QChar key);
    bool MaskEdit_startKeyPress(QChar key);
    bool MaskEdit_endKeyPress(QChar key);
    void MaskEdit1Change(const QString& text);
    // Return (key code 13) in any of the three edits fills, as Button1 does.
    void MaskEdit_startKeyDown(int key);
    void Button1Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int AddressMaxLength() const;

    std::unique_ptr<Ui::Fillform> ui;
};

extern TFill_form* Fill_form;

// Edit_fillClick: the fill dialog, for every device type without a check.
void Edit_fillLaunch();

#endif
