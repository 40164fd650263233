// The serial debugger's surroundings: a main window (never shown) whose
// shared fields and lists the debugger uses, recorded message boxes and file
// choices, and an INI file in a temporary folder. The link is the test's:
// a scripted one, or the real library on a pseudo-terminal.
#ifndef ORVANE_TESTS_DEBUGGER_DEBUGGERFIXTURE_H
#define ORVANE_TESTS_DEBUGGER_DEBUGGERFIXTURE_H

#include "debugger/receivememo.h"
#include "debugger/viewcom.h"
#include "main_window/mainform.h"
#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/filedialog.h"
#include "platform/inifile.h"
#include "platform/messagebox.h"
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
    int SendData(const unsigned char* data, unsigned char* reply, int len, int timeoutMs,
                 int replyLen, char terminator, bool wantReply, int replyCapacity) override;
    std::function<void(const QByteArray& sent)> onSend;
    void feed(const QByteArray& bytes);
    int polls() const { return polls_.load(); }
    // Polls from now on block until release(); blocked() tells when one is.
    void holdPolls();
    void release();
    bool blocked() const { return blocked_.load(); }
    std::vector<int> deliveries() const;

private:
    mutable std::mutex queueMutex_;
    std::condition_variable released_;
    QByteArray queue_;
    std::vector<int> deliveries_;
    bool hold_ = false;
    std::atomic<bool> blocked_{false};
    std::atomic<int> polls_{0};
};

// Runs the event loop until `done` holds; false after `timeoutMs`.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000);

class DebuggerTest : public ::testing::Test {
protected:
    DebuggerTest();
    ~DebuggerTest() override;

    // The debugger as the main window launches it, shown (FormShow runs).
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
    std::unique_ptr<TMain_form> mainForm;
    TViewcom_form* debugger = nullptr;
};

#endif
