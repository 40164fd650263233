// TDel_form: the erase dialog. Boards are erased inside Button1Click (whole
// chip, ticked banks, or an address range rewritten page by page); a
// boot-loader chip's erase is accepted at once and finishes later with a
// '.', which the workers Thread (whole chip) and Thread2 (blocks) await.
#ifndef ORVANE_OPERATIONS_DELFORM_H
#define ORVANE_OPERATIONS_DELFORM_H

#include "controls/tcolor.h"
#include "operations/opform.h"

#include <cstdint>
#include <memory>
#include <vector>

class QListWidget;
class QTimer;

namespace Ui {
class Delform;
}

// "BLOCK n  (0xN000-0xNFFF)": two blanks after a one-digit n, one after two.
QString SectorCaption(int index);

class TDel_form : public TOpForm {
    Q_OBJECT

public:
    explicit TDel_form(QWidget* owner);
    ~TDel_form() override;

    // For the workers' hand-over steps (user-interface thread only).
    bool SoundTicked() const;
    bool SectorTicked(int index) const;
    bool BlockTicked(int block) const;
    // Every 4 KB item back to its own text and enabled.
    void RestoreSectors();
    // The five BLOCK boxes back to the dialog's colour.
    void RestoreBlockColours();
    // Timer_all off, the whole-chip box back to the dialog's colour.
    void StopWholeChipBlink();
    void StopWatchdog();
    void SetStatusText(const QString& text);
    // Closes the dialog, once the current step has returned, when
    // close-after-success is ticked.
    void CloseIfAsked();
    // One blink step of the main window's Timer1 on block `index`; false
    // when the index names no block of this dialog.
    bool BlinkBlock(int index, int phase);

    bool WatchdogRunning() const;
    bool WholeChipBlinkRunning() const;

public slots:
    void Button1Click() override;
    void Timer_delTimer();
    void Timer_allTimer();

protected:
    void FormClose() override;
    QGroupBox* PageGroupInUse() const override;
    void SetPageGroupEnabled(bool on) override;
    bool AnyPageTicked() const override;

private:
    bool SectorLayout() const;
    bool WorkerAlive() const;
    void EraseBoardWhole();
    void EraseBoardBanks();
    void EraseBoardRange(std::uint32_t start, std::uint32_t end);
    void EraseChipWhole();
    void EraseChipBlocks(int count);
    // Clears the shared flags, stops a running worker and waits for its end.
    void StopWorkers();

    std::unique_ptr<Ui::Delform> ui;
    QListWidget* CheckListBox1 = nullptr;
    QGroupBox* GroupBox_66X = nullptr;
    QTimer* Timer_del = nullptr;
    QTimer* Timer_all = nullptr;
    int timerAllTag_ = 0;
    bool workersStopped_ = false;
};

extern TDel_form* Del_form;

// True while a worker started by the erase dialog has not yet ended.
bool EraseWorkerRunning();

// Chip_delClick: the oscillator check, then the erase dialog.
void Chip_delLaunch();

#endif
