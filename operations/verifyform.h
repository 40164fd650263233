// TVerify_form: the verify dialog. Reads a boot-loader chip's memory and
// compares it byte by byte with the hex buffer; reports the first difference
// with both byte values and never changes the buffer.
#ifndef ORVANE_OPERATIONS_VERIFYFORM_H
#define ORVANE_OPERATIONS_VERIFYFORM_H

#include "operations/opform.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Ui {
class Verifyform;
}

class TVerify_form : public TOpForm {
    Q_OBJECT

public:
    explicit TVerify_form(QWidget* owner);
    ~TVerify_form() override;

public slots:
    void Button1Click() override;

private:
    void VerifyBlocks();
    void VerifyRange(std::uint32_t start, std::uint32_t end);
    // Compares the device's bytes of [first, first + n) with the buffer's.
    // False when the run ends here: the buffer could not supply its bytes
    // (reported) or a difference was found (reported).
    bool Compare(std::uint32_t first, const std::vector<unsigned char>& device);

    std::unique_ptr<Ui::Verifyform> ui;
};

extern TVerify_form* Verify_form;

// Button_verifyClick: the oscillator check, then the verify dialog.
void Button_verifyLaunch();

#endif
