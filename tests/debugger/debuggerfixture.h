// The serial debugger's surroundings: a stand-in for the main window that
// records what the debugger asks of it, the shared fields, recorded message
// boxes and file choices, and an INI file in a temporary folder. The link is
// the test's: a scripted one, or the real library on a pseudo-terminal.
#ifndef ORVANE_TESTS_DEBUGGER_DEBUGGERFIXTURE_H
#define ORVANE_TESTS_DEBUGGER_DEBUGGERFIXTURE_H

#include "debugger/debuggerhost.h"
#include "debugger/receivememo.h"
#include "debugger/viewcom.h"
#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/filedialog.h"
#include "platform/inifile.h"
#include "platform/messagebox.h"
#include "protocol/protocolconstants.h"
#include "protocol/sharedstate.h"
#include "tests/support/scriptedlink.h"
#include "tests/support/seams/recordingseams.h"

#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A scripted link whose receive queue the test fills; CommWatch hands out
// at most the caller's capacity per call and is not recorded (the receive
// thread polls it every millisecond). Optionally a poll blocks until
// released, as a library call held up by another thread would.
class QueueLink : public ScriptedLink {
public:
    int CommWatch(int* count, unsigned char* buf, int capacity) override;
    // Recorded as the scripted link does; discards the receive queue as
    // the library does; then onSend sees the bytes (the test plays the user
    // there).
    int SendData(const unsigned char* data, unsigned char* reply, int len, int timeoutMs, int replyLen,
                 char terminator, bool wantReply, int replyCapacity) override;
    std::function<void(const QByteArray& sent)> onSend;
    // The result of every send from the `failSendsFrom`-th on (0 first);
    // -1: every send succeeds.
    int failSendsFrom = -1;
    int failResult = 0;
    void feed(const QByteArray& bytes);
    int polls() const { return polls_.load(); }
    // Polls from now on block until release(); blocked() tells when one is.
    void holdPolls();
    // From now on a poll that takes bytes blocks with them until release(),
    // as a library call that has read and not yet returned.
    void holdPollsThatTakeBytes();
    void release();
    bool blocked() const { return blocked_.load(); }
    std::vector<int> deliveries() const;

private:
    mutable std::mutex queueMutex_;
    std::condition_variable released_;
    QByteArray queue_;
    std::vector<int> deliveries_;
    bool hold_ = false;
    bool holdAfterTaking_ = false;
    int sends_ = 0;
    std::atomic<bool> blocked_{false};
    std::atomic<int> polls_{0};
};

// The main window as the debugger sees it: an owner window, the port and
// rate lists where the main window starts them (first port, 57600), a run
// state the test sets. The requests (not the queries) are recorded in order:
// "ClickRunButton", "SetPortIndex n", "SetRateIndex n", "CloseWindow",
// "EndProgram".
class StandInDebuggerHost : public DebuggerHost {
public:
    QWidget* window() override { return &owner; }
    int PortIndex() override { return portIndex; }
    int RateIndex() override { return rateIndex; }
    void SetPortIndex(int index) override;
    void SetRateIndex(int index) override;
    bool UserProgramRunning() override { return running; }
    void ClickRunButton() override;
    void CloseWindow() override { asked.push_back("CloseWindow"); }
    void EndProgram() override { asked.push_back("EndProgram"); }

    QWidget owner;
    int portIndex = 0;
    int rateIndex = protocol::kRateIndex57600;
    bool running = false;
    std::vector<std::string> asked;
};

// Runs the event loop until `done` holds; false after `timeoutMs`.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000);

class DebuggerTest : public ::testing::Test {
protected:
    DebuggerTest();
    ~DebuggerTest() override;

    // The debugger as the main window launches it, owned by the host's
    // window, shown (FormShow runs).
    TViewcom_form* openDebugger();
    // Closes it the way "退出" does and deletes it.
    void closeDebugger();

    template <typename T>
    T* child(const char* name) const
    {
        T* w = debugger->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QPlainTextEdit* memo() const { return child<QPlainTextEdit>("Memo_debug"); }
    // The receive window's text as the user copies it.
    QString shown() const { return child<TReceiveMemo>("Memo_debug")->Text(); }
    QTimer* timer() const { return debugger->findChild<QTimer*>(QStringLiteral("Timer_send")); }
    void click(const char* name) const { child<QAbstractButton>(name)->click(); }
    // The user picks an item, as a click in the list does.
    void choose(const char* name, int index) const;
    void setHexSend(bool on) const { child<QCheckBox>("CheckBox_send")->setChecked(on); }

    QString iniPath() const { return dir.filePath(QStringLiteral("orvane.INI")); }
    void writeIni(const QByteArray& text) const;

    QTemporaryDir dir;
    RecordingMessageBoxes boxes;
    RecordingBeeper beeps;
    RecordingFileChooser chooser;
    ScopedMessageBoxes boxesGuard;
    ScopedBeeper beepGuard;
    ScopedFileChooser chooserGuard;
    StandInDebuggerHost host;
    DebuggerHost* previousHost = nullptr;
    protocol::SharedState state;
    protocol::SharedState* previousState = nullptr;
    TViewcom_form* debugger = nullptr;
};

#endif
