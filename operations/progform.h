// TProg_form: the program dialog. Writes the target's flash from the hex
// buffer: the whole chip, the ticked 64 KB banks of a download board, the
// ticked blocks of a boot-loader chip, an address range, or the used part of
// the buffer; or it first loads the MON51 monitor image beside the program
// into the buffer and writes that.
#ifndef ORVANE_OPERATIONS_PROGFORM_H
#define ORVANE_OPERATIONS_PROGFORM_H

#include "operations/opform.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace Ui {
class Progform;
}

class TProg_form : public TOpForm {
    Q_OBJECT

public:
    explicit TProg_form(QWidget* owner);
    ~TProg_form() override;

public slots:
    void Button1Click() override;
    void CheckBox1Click();

protected:
    void FormShow() override;
    void AfterSync(bool synced) override;

private:
    // The used-range option: start and end of the bytes that are not 0xFF,
    // of the buffer or of the MON51 image loaded into it. False (reported)
    // when the run ends here.
    bool UsedRange(std::uint32_t& start, std::uint32_t& end);
    void ProgramBoardWhole();
    void ProgramBoardBanks();
    void ProgramIspBlocks();
    void ProgramRange(std::uint32_t start, std::uint32_t end);
    void ProgramBoardRange(std::uint32_t start, std::uint32_t end);
    void ProgramIspRange(std::uint32_t start, std::uint32_t end);
    void ClearRadioButtons();

    std::unique_ptr<Ui::Progform> ui;
};

extern TProg_form* Prog_form;

// The file names of the MON51 image, looked for in this order.
extern const char* const kMon51Primary;   // "tessel.bin"
extern const char* const kMon51Secondary; // "mon51.hex"

// The folder the MON51 image lies in: the program's own unless a test set
// another (an empty name restores the program's).
QString Mon51Folder();
// Where an installed program finds the image when none lies beside it:
// share/orvane/ of its prefix.
QString Mon51SharedFolder();
void SetMon51Folder(const QString& folder);

// Chip_progClick: the oscillator check for boot-loader codes, then the
// program dialog.
void Chip_progLaunch();

#endif
