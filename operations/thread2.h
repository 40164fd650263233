// Thread2: erases the ticked blocks of a boot-loader chip one after the
// other (the BLOCK boxes, or the sixteen 4 KB items of type codes 14 and
// 15), awaits each erase's '.', and reports once into the erase dialog.
#ifndef ORVANE_OPERATIONS_THREAD2_H
#define ORVANE_OPERATIONS_THREAD2_H

#include "operations/thread.h"

class Thread2 : public OpWorker {
    Q_OBJECT

public:
    Thread2();

protected:
    void run() override { Execute(); }
    void Execute();

private:
    // A block whose erase did not complete in time.
    void ReportNotCompleted();
    void FinalReport(bool sector);
    // The step that ends every report of a failure.
    bool ReportFailure(int result, bool sector);
};

#endif
