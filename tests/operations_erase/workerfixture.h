// WorkerFixture: the operation fixture plus what the blank-check and erase
// dialogs share with the main window: a real TMain_form as Main_form for the
// shared fields and Timer1, a fake clock for the workers' pauses, and a way
// to let the user-interface thread serve a worker until it is done.
#ifndef ORVANE_TESTS_OPERATIONS_ERASE_WORKERFIXTURE_H
#define ORVANE_TESTS_OPERATIONS_ERASE_WORKERFIXTURE_H

#include "opfixture.h"

#include "main_window/mainform.h"

#include <functional>
#include <memory>

class WorkerFixture : public OpFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Serves events (and so the worker's hand-over steps) until `done`
    // holds; fails the test if it never does.
    void serveUntil(const std::function<bool()>& done);

    std::unique_ptr<TMain_form> mainForm;
    FakeClock clock;

private:
    std::unique_ptr<ScopedClock> scopedClock_;
};

#endif
