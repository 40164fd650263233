// TRead_form: the read dialog. Copies device memory into the main window's
// hex buffer: the whole chip, the ticked 64 KB banks of a download board,
// the ticked blocks of a boot-loader chip, or an address range.
#ifndef ORVANE_OPERATIONS_READFORM_H
#define ORVANE_OPERATIONS_READFORM_H

#include "operations/opform.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Ui {
class Readform;
}

class TRead_form : public TOpForm {
    Q_OBJECT

public:
    explicit TRead_form(QWidget* owner);
    ~TRead_form() override;

public slots:
    void Button1Click() override;

private:
    void ReadBoardWhole(std::uint32_t size);
    void ReadBoardBanks(std::uint32_t size);
    void ReadBoardWindow(std::uint32_t start, std::uint32_t end, std::uint32_t size);
    void ReadIspBlocks(std::uint32_t size);
    void ReadIspWindow(std::uint32_t start, std::uint32_t end, std::uint32_t size);
    // Replaces the whole buffer with `image` (blanking it first when the
    // read leaves 0xFF outside its area). False, with "应用程序出错" shown,
    // when the image does not fit the buffer.
    bool StoreImage(const std::vector<unsigned char>& image, bool blankFirst);

    std::unique_ptr<Ui::Readform> ui;
};

extern TRead_form* Read_form;

#endif
