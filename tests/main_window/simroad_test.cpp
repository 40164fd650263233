// The way a user reaches a simulated board (scripts/run --sim): COM1 is left
// unconnected so that start-up fails to open it and the main window opens;
// choosing COM2 connects the simulator, and the read command reads it.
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
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

namespace {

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

} // namespace
