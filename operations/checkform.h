// TCheck_form: the blank-check dialog. Tells whether every byte of the whole
// chip, of the ticked banks or blocks, or of an address range reads 0xFF.
// Boards are checked inside Button1Click; boot-loader chips by the worker
// Thread3, which reports back into this dialog.
#ifndef ORVANE_OPERATIONS_CHECKFORM_H
#define ORVANE_OPERATIONS_CHECKFORM_H

#include "controls/tcolor.h"
#include "operations/opform.h"

#include <cstdint>
#include <memory>
#include <vector>

class QTimer;

namespace Ui {
class Checkform;
}

class TCheck_form : public TOpForm {
    Q_OBJECT

public:
    explicit TCheck_form(QWidget* owner);
    ~TCheck_form() override;

    // For the worker's hand-over steps (user-interface thread only).
    bool SoundTicked() const;
    bool BlockTicked(int block) const;
    // Ends the status blink: the bar's own colour back, Timer_check off.
    void EndBlink();
    void SetStatusText(const QString& text);
    // Closes the dialog, once the current step has returned, when
    // close-after-success is ticked.
    void CloseIfAsked();

    bool BlinkRunning() const;

public slots:
    void Button1Click() override;
    void Timer_checkTimer();

protected:
    void FormClose() override;

private:
    void CheckBoardBanks(const std::vector<int>& banks, bool wholeChip);
    void CheckBoardWindow(std::uint32_t start, std::uint32_t end);
    void StartWorker(int mode, std::uint32_t start, std::uint32_t end);
    // Clears the shared flags and waits for a running worker to end.
    void StopWorker();

    std::unique_ptr<Ui::Checkform> ui;
    QTimer* Timer_check = nullptr;
    int timerCheckTag_ = 0;
    bool workerStopped_ = false;
};

extern TCheck_form* Check_form;

// True while a worker started by the dialog has not yet ended.
bool BlankCheckWorkerRunning();

// Chip_blankClick: the oscillator check, then the blank-check dialog.
void Chip_blankLaunch();

#endif
