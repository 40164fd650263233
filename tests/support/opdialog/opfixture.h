// OpFixture: an operation dialog's surroundings without the main window:
// a real hex buffer, the protocol host with recorded link icons and log,
// recorded tones and message boxes, an INI file of its own, and the real
// Kestrin library opened on a simulated device's pseudo-terminal as COM1;
// the simulated board or chip itself, and the controls every operation
// dialog shares (sound and close boxes, gauge, range and BANK/BLOCK boxes).
// A test that touches `board` or `chip` includes the simulator headers
// before this one: they name a member emit, which Qt defines away.
#ifndef ORVANE_TESTS_SUPPORT_OPDIALOG_OPFIXTURE_H
#define ORVANE_TESTS_SUPPORT_OPDIALOG_OPFIXTURE_H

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

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {
class BoardSimulator;
class ChipSimulator;
} // namespace sim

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

// What startBoard and startChip load into a new simulator.
struct DeviceFill {
    enum class Kind { AsSimulated, Blank, Pattern };
    Kind kind = Kind::AsSimulated;
    unsigned seed = 0;
    bool seedPlusType = false;

    // The simulator's own start.
    static DeviceFill asSimulated() { return {}; }
    // Every byte 0xFF.
    static DeviceFill blank() { return {Kind::Blank, 0, false}; }
    // pattern(size, seed).
    static DeviceFill seeded(unsigned seed) { return {Kind::Pattern, seed, false}; }
    // pattern(size, seed + type code): each type holds other bytes.
    static DeviceFill seededPlusType(unsigned seed) { return {Kind::Pattern, seed, true}; }
};

class OpFixture : public ::testing::Test {
protected:
    OpFixture();
    ~OpFixture() override;

    void SetUp() override;
    void TearDown() override;

    // Opens COM1 on `devicePath` at `baud` with the board frame head.
    void openPort(const std::string& devicePath, int baud = 57600);

    // A download board of type `code` filled as `boardFill` says, open at
    // 57600 baud, with a host buffer of `size` bytes; boardStarted then runs.
    sim::BoardSimulator& startBoard(int code, std::size_t size);
    // A boot-loader chip of type `code` filled as `chipFill` says, open at
    // 9600 baud, with a host buffer of `size` bytes and `family` selected;
    // chipStarted then runs.
    sim::ChipSimulator& startChip(int code, std::size_t size, const char* family = "PHILIPS MCU");
    // A suite's own settings of every board or chip it starts.
    virtual void boardStarted(sim::BoardSimulator& started) { (void)started; }
    virtual void chipStarted(sim::ChipSimulator& started) { (void)started; }

    // The controls every operation dialog shares.
    QProgressBar* gauge(QWidget& form) { return child<QProgressBar>(&form, "CGauge1"); }
    void soundOn(QWidget& form) { child<QCheckBox>(&form, "CheckBox_sound")->setChecked(true); }
    void closeOnSuccess(QWidget& form) { child<QCheckBox>(&form, "CheckBox_close")->setChecked(true); }
    void tick(QWidget& form, const char* name) { child<QCheckBox>(&form, name)->click(); }
    void setRange(QWidget& form, const QString& start, const QString& end)
    {
        child<QLineEdit>(&form, "Read_start")->setText(start);
        child<QLineEdit>(&form, "Read_end")->setText(end);
    }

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

    DeviceFill boardFill;
    DeviceFill chipFill;
    std::unique_ptr<sim::BoardSimulator> board;
    std::unique_ptr<sim::ChipSimulator> chip;
    // The bytes the last start loaded (empty: the simulator's own).
    std::vector<unsigned char> startBytes;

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
