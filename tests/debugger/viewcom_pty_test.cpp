// The debugger end to end: the real Kestrin library on a pseudo-terminal
// whose other side the test plays.
#include "debuggerfixture.h"

#include "controls/statusbarex.h"
#include "protocol/seriallink.h"
#include "tests/support/ptypair.h"

#include <QFile>
#include <QLabel>
#include <QTest>

#include <string>
#include <vector>

namespace {

class ViewcomPtyTest : public DebuggerTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.isOpen());
        openDebugger();
        ASSERT_NE(serialLink().GetCommHandle(), nullptr);
    }
    void TearDown() override
    {
        if (debugger)
            closeDebugger();
        serialLink().ClosePort();
    }
    void sendString(const char* text, bool hex)
    {
        setHexSend(hex);
        child<QLineEdit>("Edit_str")->setText(QString::fromUtf8(text));
        click("Button5");
    }
    static QByteArray toBytes(const Bytes& b)
    {
        return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
    }
    static Bytes fromBytes(const QByteArray& b) { return Bytes(b.begin(), b.end()); }

    PtyPair pty{1};
};

TEST_F(ViewcomPtyTest, TypedTextAndHexBytesReachThePeerByteForByte)
{
    sendString("AB", false);
    EXPECT_EQ(toBytes(pty.read(2)), "AB");
    sendString("中文", false);
    EXPECT_EQ(toBytes(pty.read(4)), "\xD6\xD0\xCE\xC4");
    sendString("ABC", true);
    EXPECT_EQ(toBytes(pty.read(2)), "\xAB\x0C");
    sendString("00 ff 7E", true);
    EXPECT_EQ(toBytes(pty.read(3)), QByteArray("\x00\xFF\x7E", 3));
    EXPECT_TRUE(toBytes(pty.readUntilQuiet()).isEmpty());
}

TEST_F(ViewcomPtyTest, AFileReachesThePeerWhole)
{
    QByteArray content;
    for (int i = 0; i < 3000; ++i)
        content.append(char((i * 31) ^ (i >> 3)));
    const QString name = dir.filePath(QStringLiteral("fw.bin"));
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    child<QLineEdit>("Edit_file")->setText(name);
    setHexSend(true);
    // The peer drains the line while the file goes out.
    Bytes got;
    pty.play([&](PtyPair& p) { got = p.read(std::size_t(content.size()), 10000); });
    click("Button4");
    pty.join();
    EXPECT_EQ(toBytes(got), content);
}

TEST_F(ViewcomPtyTest, BytesFromThePeerShowAsTextWithSplitCharactersWhole)
{
    ASSERT_TRUE(pty.write(fromBytes("A\xB0")));
    // The receive thread has taken both bytes: the lead byte waits alone.
    ASSERT_TRUE(waitFor([&] { return memo()->toPlainText() == "A" && pty.queuedAtLibrary() == 0; }));
    ASSERT_TRUE(pty.write(fromBytes("\xA1"
                                    "B\r\n")));
    ASSERT_TRUE(waitFor([&] { return memo()->toPlainText() == "A啊B\n"; }));
}

TEST_F(ViewcomPtyTest, ABurstFromThePeerShowsInOrderAsHex)
{
    child<QCheckBox>("CheckBox_showhex")->setChecked(true);
    QByteArray burst;
    for (int i = 0; i < 10000; ++i)
        burst.append(char(i * 13 + i / 256));
    ASSERT_TRUE(pty.write(fromBytes(burst)));
    const QString expected = QString::fromLatin1(burst.toHex().toUpper());
    ASSERT_TRUE(waitFor([&] { return shown().size() >= expected.size(); }, 10000));
    EXPECT_EQ(shown(), expected);
}

// Timing: a period of 5 ms must send "tick" three times within the 5 s wait.
TEST_F(ViewcomPtyTest, APeriodicSendRepeatsUntilUnticked)
{
    child<QLineEdit>("Edit_str")->setText(QStringLiteral("tick"));
    child<QLineEdit>("Edit_t")->setText(QStringLiteral("5"));
    click("CheckBox_auto");
    QByteArray got;
    ASSERT_TRUE(waitFor([&] {
        got += toBytes(pty.read(64, 1));
        return got.size() >= 12;
    }));
    click("CheckBox_auto");
    EXPECT_FALSE(timer()->isActive());
    got += toBytes(pty.readUntilQuiet());
    EXPECT_EQ(got.size() % 4, 0);
    EXPECT_EQ(got, QByteArray("tick").repeated(got.size() / 4));
}

TEST_F(ViewcomPtyTest, ClosingReopensThePortWith8DataBitsForDeviceWork)
{
    choose("ComboBox_data", 0);
    closeDebugger();
    // The port is open again for device work until the main window, asked
    // last, closes.
    EXPECT_NE(serialLink().GetCommHandle(), nullptr);
    ASSERT_FALSE(host.asked.empty());
    EXPECT_EQ(host.asked.back(), "CloseWindow");
    EXPECT_EQ(ComReceiveThread, nullptr);
    EXPECT_EQ(TIniFile(iniPath()).ReadInteger("ComboBox_data", "ItemIndex", -1), 0);
}

} // namespace

namespace {

// The port state as the user sees it, with the real library on a port that
// does not open and then on one that does.
class ViewcomPortStateTest : public DebuggerTest {
protected:
    ~ViewcomPortStateTest() override
    {
        if (debugger)
            closeDebugger();
        serialLink().ClosePort();
        for (const Saved& v : saved_) {
            if (v.had)
                qputenv(v.name, v.value);
            else
                qunsetenv(v.name);
        }
    }
    void press(const char* button) { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }
    void send(const char* text)
    {
        child<QLineEdit>("Edit_str")->setText(QString::fromLatin1(text));
        press("Button5");
    }
    // The status panel as it shows on screen.
    std::string statusShown() const
    {
        const QLabel* panel = child<TStatusBarEx>("StatusBar1")->Panel(0);
        return panel->isVisible() ? panel->text().toStdString() : std::string();
    }

    struct Saved {
        const char* name;
        QByteArray value;
        bool had;
    };
    static Saved save(const char* name) { return {name, qgetenv(name), qEnvironmentVariableIsSet(name)}; }
    const std::vector<Saved> saved_{save("KESTRIN_COM1"), save("KESTRIN_COM2")};
};

TEST_F(ViewcomPortStateTest, TheStatusShowsThePortAsItIsAndAFailedSendSaysSo)
{
    qputenv("KESTRIN_COM1", "/nonexistent");
    openDebugger();
    EXPECT_EQ(serialLink().GetCommHandle(), nullptr);
    EXPECT_EQ(debugger->StatusText(), "串口状态: 关闭");
    press("Button1");
    EXPECT_EQ(debugger->StatusText(), "串口状态: 关闭");
    // A send on the closed port fails in the status bar, without a box
    // (an auto-send would stack one per period).
    send("AB");
    EXPECT_EQ(debugger->StatusText(), "发送失败");
    choose("ComboBox_rate", 2);
    EXPECT_EQ(debugger->StatusText(), "串口状态: 关闭");

    PtyPair pty{1};
    press("Button1");
    EXPECT_EQ(debugger->StatusText(), "串口状态: 打开");
    send("AB");
    EXPECT_EQ(pty.readUntilQuiet(), (Bytes{'A', 'B'}));
    EXPECT_EQ(debugger->StatusText(), "串口状态: 打开");
    // Open already: a second open keeps it and says so.
    press("Button1");
    EXPECT_EQ(debugger->StatusText(), "串口状态: 打开");
    press("Button2");
    EXPECT_EQ(debugger->StatusText(), "串口状态: 关闭");
    send("AB");
    EXPECT_EQ(debugger->StatusText(), "发送失败");
    EXPECT_TRUE(boxes.shown().empty());
}

// The user picks, with the arrow keys in the port list, a port that does not
// open and then the one that does: the status follows each reopen.
TEST_F(ViewcomPortStateTest, APortChosenInTheListThatDoesNotOpenShowsClosed)
{
    PtyPair pty{1};
    qputenv("KESTRIN_COM2", "/nonexistent");
    openDebugger();
    ASSERT_NE(serialLink().GetCommHandle(), nullptr);
    ASSERT_EQ(statusShown(), "串口状态: 打开");

    QComboBox* port = child<QComboBox>("ComboBox_port");
    port->setFocus();
    QTest::keyClick(port, Qt::Key_Down);
    EXPECT_EQ(port->currentText(), "COM2");
    EXPECT_EQ(serialLink().GetCommHandle(), nullptr);
    EXPECT_EQ(statusShown(), "串口状态: 关闭");

    QTest::keyClick(port, Qt::Key_Up);
    EXPECT_EQ(port->currentText(), "COM1");
    EXPECT_NE(serialLink().GetCommHandle(), nullptr);
    EXPECT_EQ(statusShown(), "串口状态: 打开");
    EXPECT_TRUE(boxes.shown().empty());
}

} // namespace
