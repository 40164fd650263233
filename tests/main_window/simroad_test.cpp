// The way a user reaches a simulated board (scripts/run --sim): COM1 is left
// unconnected so that start-up fails to open it and the main window opens;
// choosing COM2 connects the simulator, and the read command reads it. The
// simulator program starts with the sample firmware in its memory, as
// scripts/run starts it.
// The simulator comes first: it names a member emit, which Qt defines away.
#include "boardsimulator.h"

#include "hostfixture.h"

#include "controls/hexedit.h"
#include "controls/speedbuttonex.h"
#include "debugger/viewcom.h"
#include "main_window/mainform.h"
#include "operations/readform.h"
#include "platform/beep.h"
#include "protocol/seriallink.h"

#include <QComboBox>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

namespace {

const QString kSampleHex = QString::fromUtf8(ORVANE_SAMPLE_HEX);
const QString kSimProgram = QString::fromUtf8(ORVANE_SIM_PROGRAM);

// The sample firmware's pieces, and the routines its vectors jump to;
// everything else is empty flash.
struct Piece {
    unsigned address;
    std::vector<unsigned char> bytes; // its first bytes
    unsigned length;                  // 0: a place inside a piece
};
const std::vector<Piece> kSamplePieces = {
    {0x0000, {0x02, 0x01, 0x00}, 3},                // reset: LJMP 0100h
    {0x000B, {0x02, 0x01, 0x55}, 3},                // timer 0: LJMP 0155h
    {0x0023, {0x02, 0x01, 0x8C}, 3},                // serial: LJMP 018Ch
    {0x0100, {0x75, 0x81, 0x5F}, 0xA6},             // MOV SP,#5Fh
    {0x0155, {0xC0, 0xD0}, 0},                      // the timer 0 routine: PUSH PSW
    {0x018C, {0xC0, 0xD0}, 0},                      // the serial routine: PUSH PSW
    {0x0300, {'O', 'r', 'v', 'a', 'n', 'e'}, 0x44}, // texts and the 7-segment table
    {0x0800, {0x90, 0x03, 0x3A}, 0x61},             // MOV DPTR,#segments
};

// Checks that `image` holds the sample and nothing else.
void expectSample(const std::vector<unsigned char>& image)
{
    std::vector<bool> used(image.size(), false);
    for (const Piece& p : kSamplePieces) {
        SCOPED_TRACE(p.address);
        ASSERT_LE(p.address + p.bytes.size(), image.size());
        EXPECT_EQ(
            std::vector<unsigned char>(image.begin() + p.address, image.begin() + p.address + p.bytes.size()),
            p.bytes);
        for (unsigned i = 0; i < p.length; ++i)
            used[p.address + i] = true;
    }
    int stray = 0;
    for (std::size_t a = 0; a < image.size(); ++a)
        stray += !used[a] && image[a] != 0xFF;
    EXPECT_EQ(stray, 0) << "bytes outside the sample's pieces";
}

std::vector<unsigned char> bufferImage(TMain_form& form, std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    EXPECT_TRUE(form.HexEdit->GetData(0, static_cast<int>(size), bytes.data()));
    return bytes;
}

class SimulatorRoadTest : public MainWindowHostTest {
protected:
    void SetUp() override
    {
        SetDebuggerLaunch([this] {
            ++debuggerLaunches;
            return false;
        });
        setenv("KESTRIN_COM1", dir.filePath(QStringLiteral("unconnected")).toLocal8Bit().constData(), 1);
        setenv("KESTRIN_COM2", board.devicePath().c_str(), 1);
        MainWindowHostTest::SetUp();
    }
    void TearDown() override
    {
        MainWindowHostTest::TearDown();
        SetDebuggerLaunch(nullptr);
        unsetenv("KESTRIN_COM2");
    }

    sim::BoardSimulator board{0};
    int debuggerLaunches = 0;
};

TEST_F(SimulatorRoadTest, UnconnectedCom1OpensTheMainWindowAndCom2ReachesTheBoard)
{
    board.setBytes(0, pattern(0x100, 21));
    form->FormCreate();
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("打开串口失败!")});
    EXPECT_EQ(debuggerLaunches, 0);
    ASSERT_FALSE(form->ProgramEnded());
    form->show();

    // COM1 -> COM2 with the arrow key on the port list.
    form->ComboBox_port->setFocus();
    QTest::keyClick(form->ComboBox_port, Qt::Key_Down);
    EXPECT_EQ(form->ComboBox_port->currentText(), QStringLiteral("COM2"));
    EXPECT_TRUE(form->LinkGoodShown());

    whenModal([](QWidget* modal) {
        auto* start = modal->findChild<QLineEdit*>(QStringLiteral("Read_start"));
        start->clear();
        QTest::keyClicks(start, "0");
        auto* end = modal->findChild<QLineEdit*>(QStringLiteral("Read_end"));
        end->clear();
        QTest::keyClicks(end, "FF");
        QTest::keyClick(end, Qt::Key_Return);
    });
    QTest::mouseClick(form->findChild<TSpeedButtonEx*>(QStringLiteral("Button_read")), Qt::LeftButton);

    std::vector<unsigned char> bytes(0x100);
    ASSERT_TRUE(form->HexEdit->GetData(0, 0x100, bytes.data()));
    EXPECT_EQ(bytes, pattern(0x100, 21));
    EXPECT_TRUE(form->Memo1->toPlainText().contains(
        QStringLiteral("KX下载仪系列: 对地址 00000H 到 000FFH 进行读出操作成功.")));
    EXPECT_EQ(debuggerLaunches, 0);
}

class SampleFirmwareTest : public MainWindowHostTest {
protected:
    void SetUp() override
    {
        setenv("KESTRIN_COM1", dir.filePath(QStringLiteral("unconnected")).toLocal8Bit().constData(), 1);
        MainWindowHostTest::SetUp();
    }
    RecordingFileChooser chooser;
    ScopedFileChooser chooserGuard{chooser};
};

TEST_F(SampleFirmwareTest, LoadsIntoTheBufferThroughTheOpenButton)
{
    form->FormCreate();
    form->show();
    chooser.queueAnswer(kSampleHex);
    QTest::mouseClick(form->findChild<TSpeedButtonEx*>(QStringLiteral("Button_open")), Qt::LeftButton);

    EXPECT_EQ(form->LastFileName, kSampleHex);
    expectSample(bufferImage(*form, 0x80000)); // KX-10: 512 KB
    EXPECT_EQ(form->StatusPanelText(1), QStringLiteral("校验和:CF94H"));
}

// orvane-sim as scripts/run --sim chip starts it: its memory holds the sample,
// COM2 reaches it.
class SimulatorProgramRoadTest : public MainWindowHostTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(kSimProgram).isExecutable()) << qPrintable(kSimProgram);
        const QString link = dir.filePath(QStringLiteral("com2"));
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(kSimProgram, {QStringLiteral("chip"), QStringLiteral("--link"), link,
                                QStringLiteral("--hex"), kSampleHex});
        ASSERT_TRUE(sim.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(link); }, 5000));
        setenv("KESTRIN_COM1", dir.filePath(QStringLiteral("unconnected")).toLocal8Bit().constData(), 1);
        setenv("KESTRIN_COM2", link.toLocal8Bit().constData(), 1);
        MainWindowHostTest::SetUp();
    }
    void TearDown() override
    {
        MainWindowHostTest::TearDown();
        unsetenv("KESTRIN_COM2");
        sim.terminate();
        sim.waitForFinished(5000);
    }
    // Runs the dialog that `button` opens: presses its action button, then
    // it closes.
    void runDialog(const char* button)
    {
        whenModal([](QWidget* modal) {
            QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("Button1")), Qt::LeftButton);
        });
        QTest::mouseClick(form->findChild<TSpeedButtonEx*>(QString::fromLatin1(button)), Qt::LeftButton);
    }

    QProcess sim;
};

TEST_F(SimulatorProgramRoadTest, ReadAndVerifyTheSampleOnTheSimulatedKx40)
{
    form->FormCreate();
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("打开串口失败!")});
    form->show();
    form->ComboBox_port->setFocus();
    QTest::keyClick(form->ComboBox_port, Qt::Key_Down);
    ASSERT_EQ(form->ComboBox_port->currentText(), QStringLiteral("COM2"));
    form->ComboBox_type->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(form->ComboBox_type, Qt::Key_Down);
    ASSERT_EQ(form->ComboBox_type->currentText(), QStringLiteral("KX-40"));
    EXPECT_TRUE(form->LinkGoodShown());

    runDialog("Button_read"); // the proposed range 0000-FFFF is the whole chip
    expectSample(bufferImage(*form, 0x10000));
    runDialog("Button_verify"); // proposes the used part, 0000-0860
    const QString log = form->Memo1->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("PHILIPS MCU: 对地址 00000H 到 0FFFFH 进行读出操作成功.")))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("PHILIPS MCU: 地址 0000H 到 0860H 的内容一样.")))
        << qPrintable(log);
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("打开串口失败!")});
}

} // namespace
