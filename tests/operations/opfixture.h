// OpFixture: an operation dialog's surroundings without the main window:
// a real hex buffer, the protocol host with recorded link icons and log,
// recorded tones and message boxes, an INI file of its own, and the real
// Kestrin library opened on a simulated device's pseudo-terminal as COM1.
#ifndef ORVANE_TESTS_OPERATIONS_OPFIXTURE_H
#define ORVANE_TESTS_OPERATIONS_OPFIXTURE_H

#include "controls/hexedit.h"
#include "operations/ophost.h"
#include "platform/inifile.h"
#include "platform/messagebox.h"
#include "protocol/snapshothost.h"
#include "tests/support/fakeclock.h"
#include "tests/support/seams/recordingseams.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class TestOpHost : public OpHost {
public:
    TestOpHost();

    protocol::ITargetHost& target() override { return target_; }
    THexEdit& hexEdit() override { return hex_; }
    void appendLog(const QString& text) override { log_ << text << QStringLiteral(" "); }
    void playBeep() override { ++beeps_; }
    void fillAddressEdit(QLineEdit* edit, bool first) override;
    void refreshChecksumPanel(const QString& failureText) override { checksumRefreshes_ << failureText; }
    QWidget* window() override { return nullptr; }

    void setType(int code, std::size_t bufferSize);
    void setOscillator(const std::string& text) { target_.selection().oscillatorText = text; }
    std::vector<unsigned char> buffer() const;
    void setBuffer(const std::vector<unsigned char>& bytes);

    protocol::SnapshotHost target_;
    THexEdit hex_;
    QStringList log_;
    QStringList checksumRefreshes_;
    int beeps_ = 0;
    int linkGood_ = 0;
    int linkFailed_ = 0;
    bool linkShownGood_ = true;
    // Runs on every ProcessMessages of a transfer, after the window
    // messages: the test plays the user here.
    std::function<void()> duringTransfer;
    int processDepth_ = 0;
    int maxProcessDepth_ = 0;
};

class OpFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens COM1 on `devicePath` at `baud` with the board frame head.
    void openPort(const std::string& devicePath, int baud = 57600);

    template <typename T>
    T* child(QObject* form, const char* name)
    {
        T* w = form->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    TestOpHost host;
    RecordingMessageBoxes boxes;
    QTemporaryDir dir;
    QString iniPath;

private:
    std::unique_ptr<ScopedOpHost> scopedHost_;
    std::unique_ptr<ScopedMessageBoxes> scopedBoxes_;
};

// A byte pattern no simulator starts with.
std::vector<unsigned char> pattern(std::size_t n, unsigned seed);

// Plays the user inside the modal dialog once it runs; closes it in any
// case so that a fault cannot hang the test.
inline void whenModal(std::function<void(QWidget*)> act)
{
    QTimer::singleShot(0, [act] {
        QPointer<QWidget> modal = QApplication::activeModalWidget();
        if (modal)
            act(modal);
        if (modal && modal->isVisible())
            modal->close();
    });
}

#endif
