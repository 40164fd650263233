// WorkerFixture: the operation fixture plus what the blank-check and erase
// dialogs share with the main window, held here in its place: the shared
// fields in force and a Timer1 that they switch; a fake clock for the
// workers' pauses, and a way to let the user-interface thread serve a worker
// until it is done.
#ifndef ORVANE_TESTS_SUPPORT_OPDIALOG_WORKERFIXTURE_H
#define ORVANE_TESTS_SUPPORT_OPDIALOG_WORKERFIXTURE_H

#include "tests/support/opdialog/opfixture.h"

#include "protocol/sharedstate.h"

#include <QTimer>

#include <functional>
#include <memory>

class WorkerFixture : public OpFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Serves events (and so the worker's hand-over steps) until `done`
    // holds; fails the test if it never does.
    void serveUntil(const std::function<bool()>& done);

    protocol::SharedState shared;
    // The main window's blink timer, as the dialogs and workers see it.
    QTimer Timer1;
    FakeClock clock;

private:
    std::unique_ptr<ScopedClock> scopedClock_;
    protocol::SharedState* previousShared_ = nullptr;
};

#endif
