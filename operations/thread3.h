// Thread3: the blank check of a boot-loader chip, off the user-interface
// thread. Each check waits up to 8000 ms for its answer, so the blank-check
// dialog only starts this worker and blinks its status bar meanwhile.
#ifndef ORVANE_OPERATIONS_THREAD3_H
#define ORVANE_OPERATIONS_THREAD3_H

#include "operations/thread.h"

// BlankCheckMode values.
enum BlankCheckModeValue { BlankCheckWholeChip = 0, BlankCheckBlocks = 1, BlankCheckRange = 2 };

// Waits of the blank check. Tests shorten them; the program keeps these.
struct BlankCheckTiming {
    int blinkMs = 400;          // Timer_check
    int afterBlankBlockMs = 50; // between two ticked blocks
    int beforeCommReportMs = 500;
};
BlankCheckTiming& blankCheckTiming();

class Thread3 : public OpWorker {
    Q_OBJECT

public:
    // Construct on the user-interface thread once BlankCheckBusy and
    // BlankCheckMode are set; the run begins with start().
    Thread3(int startAddress, int endAddress);

    const int StartAddress;
    const int EndAddress;

protected:
    void run() override { Execute(); }
    void Execute();

private:
    // A cleared BlankCheckBusy is the dialog's stop request.
    bool Stopped() const;
    void Report(int result, unsigned firstUsed);
};

#endif
