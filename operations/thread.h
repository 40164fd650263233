// Thread: waits for the end of a whole-chip boot-loader erase that the chip
// has accepted, then reports into the erase dialog. Also home of OpWorker,
// the base of the erase and blank-check workers, and of the colour helpers
// those dialogs share.
#ifndef ORVANE_OPERATIONS_THREAD_H
#define ORVANE_OPERATIONS_THREAD_H

#include "controls/tcolor.h"
#include "protocol/protocolconstants.h"
#include "protocol/snapshothost.h"

#include <QPointer>
#include <QThread>

#include <atomic>
#include <functional>

class OpHost;
class QWidget;

namespace protocol {
class SharedState;
}

// The period of the erase dialog's busy watchdog (Timer_del): each time it
// fires, the dialog stops counting itself busy.
constexpr int kEraseBusyWatchdogMs = 90000;

// Waits of the erase dialog and its workers. Tests shorten them; the
// program keeps these values.
struct EraseTiming {
    // The chip's '.' after an accepted erase may take this long.
    int completionMs = protocol::kIspEraseCompletionTimeoutMs;
    // The completion is awaited in slices of this length so that a closing
    // dialog can end the wait between two of them.
    int completionSliceMs = 250;
    int watchdogMs = kEraseBusyWatchdogMs; // Timer_del
    int blinkMs = 500;                     // Timer_all
};
EraseTiming& eraseTiming();

// A worker of an operation dialog. Whatever it does to a window or to a
// field the user-interface thread reads runs there as a hand-over step while
// the worker waits; each step first tests the dialog's open flag. It stops
// cooperatively and releases itself when its run has ended.
class OpWorker : public QThread {
    Q_OBJECT

public:
    // Construct on the user-interface thread: the selection is copied here.
    explicit OpWorker(std::atomic<bool>& dialogOpen);

    void RequestStop() { stop_ = true; }
    bool StopRequested() const { return stop_; }

    // User-interface thread: asks `worker` to stop and returns once its run
    // has ended, serving its hand-over steps meanwhile (they do nothing once
    // the dialog's flag is clear). A worker that has ended is not touched.
    static void StopAndWait(const QPointer<OpWorker>& worker);

protected:
    // Runs `step` on the user-interface thread and waits for it. False, with
    // nothing run, when the dialog is closing: the worker then ends.
    bool Synchronize(const std::function<void()>& step);
    // The protocol routines' host on this thread: the selection copied at
    // construction; icon and rate-list changes handed over.
    protocol::SnapshotHost& Host() { return host_; }
    // Tones run on the worker: one, or `count` 30 ms apart.
    void Beep(int count);
    // Reads the completion character of an accepted boot-loader erase:
    // true only when '.' arrived in time. A stop request ends the wait.
    bool AwaitEraseCompletion();

    OpHost* const opHost_;
    // The main window's shared state.
    protocol::SharedState* const main_;

private:
    std::atomic<bool>& dialogOpen_;
    std::atomic<bool> stop_{false};
    protocol::SnapshotHost host_;
};

class Thread : public OpWorker {
    Q_OBJECT

public:
    Thread();

protected:
    void run() override { Execute(); }
    void Execute();
};

#endif
