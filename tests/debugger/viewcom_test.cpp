// The debugger window against a scripted link: line settings, modem lines,
// sends as the library sees them, the receive display, closing and its
// settings, and what it asks of the main window (a stand-in here; the main
// window's own side is tested with the main window).
#include "debuggerfixture.h"
#include "tests/support/hostilefiles.h"

#include "controls/speedbuttonex.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QList>
#include <QScrollBar>
#include <QTest>

#include <algorithm>

namespace {

// Each test drives the real window through its controls and checks the calls the link recorded, in
// order. openDebugger() itself makes calls on the link, so a test that compares a whole trace
// afterwards calls link.clear() first. Tests set host and ini values before opening, since the
// window reads them as it starts.
class ViewcomTest : public DebuggerTest {
protected:
    ViewcomTest() : linkGuard(link) {}
    // The receive thread polls the link: it ends before the link goes.
    ~ViewcomTest() override
    {
        // The body of this destructor runs before the members are destroyed, and the base
        // destructor runs after them. Deleting the window only in the base would therefore come
        // after link is gone.
        delete debugger;
        // Cleared so that later teardown cannot reach the deleted window through the pointer.
        debugger = nullptr;
    }

    // Returns the trace less the entries that begin with op, keeping their order. The match is by
    // prefix: "Send" drops SendData, and "SetComm" drops both SetCommPort and SetCommBaud whatever
    // their arguments.
    std::vector<std::string> traceWithout(const std::string& op) const
    {
        std::vector<std::string> t;
        for (const std::string& s : link.trace)
            if (s.rfind(op, 0) != 0)
                t.push_back(s);
        return t;
    }
    // Turns the recorded SendData calls into byte arrays, one per call. It also checks on each of
    // them that no reply is wanted and that the fixed reply settings are passed, so every test
    // that looks at its sends checks these too.
    std::vector<QByteArray> sends() const
    {
        std::vector<QByteArray> out;
        for (const LinkCall& c : link.callsOf("SendData")) {
            // The length is passed because file data may hold zero bytes, at which a plain C
            // string would end.
            out.emplace_back(reinterpret_cast<const char*>(c.data.data()), int(c.data.size()));
            EXPECT_FALSE(c.wantReply);
            EXPECT_EQ(c.timeoutMs, 255);
            EXPECT_EQ(c.replyLen, 255);
            // Where char is signed, char(0xFF) is -1, and the int 255 would not compare equal to
            // it.
            EXPECT_EQ(c.terminator, char(0xFF));
        }
        return out;
    }
    // Writes to one fixed name, so a second call in the same test replaces the first file. The
    // file is flushed and closed when f goes out of scope, before the caller can use the name.
    QString writeFile(const QByteArray& bytes) const
    {
        const QString name = dir.filePath(QStringLiteral("data.bin"));
        QFile f(name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return name;
    }

    // Declared before linkGuard, which takes a reference to it: members are built in this order
    // and destroyed in reverse, so the guard ends while the link still exists.
    QueueLink link;
    ScopedLink linkGuard;
};

TEST_F(ViewcomTest, WithoutAnIniFileTheLineOpensWith8DataBitsAndOneStopBit)
{
    host.portIndex = 2;
    host.rateIndex = 6;
    openDebugger();
    // The port is closed before its number and rate change. The list index is one below the port
    // number: index 2 gives port 3. OpenPort takes the data bits first and the index of the stop
    // bit list second, and the modem lines follow once the port is open.
    EXPECT_EQ(link.trace, (std::vector<std::string>{"ClosePort", "SetCommPort 3", "SetCommBaud 115200",
                                                    "OpenPort 8 0 0", "ClrDTR", "ClrRTS"}));
    EXPECT_EQ(child<QComboBox>("ComboBox_port")->currentText(), "COM3");
    EXPECT_EQ(child<QComboBox>("ComboBox_rate")->currentText(), "115200");
    EXPECT_EQ(debugger->StatusText(), "串口状态: 打开");
    EXPECT_TRUE(state.DebugReceiveOn);
    EXPECT_TRUE(state.DebugThreadRun);
    EXPECT_NE(ComReceiveThread, nullptr);
}

// A file that lacks the keys is not the same as no file. The data list maps index 1 to 6 bits and
// index 2 to 7, so the 5 bits here are index 0, where a missing file gives 8 bits.
TEST_F(ViewcomTest, AnIniFileWithoutTheKeysGivesFiveDataBitsAndUntickedLines)
{
    writeIni("[OpenDialog_debug]\nInitialDir=/data/fw.hex\n");
    openDebugger();
    EXPECT_EQ(link.callsOf("OpenPort").at(0).arg, 5);
    EXPECT_EQ(child<QLineEdit>("Edit_file")->text(), "/data/fw.hex");
    EXPECT_FALSE(child<QCheckBox>("CheckBox_DTR")->isChecked());
}

// The host is asked to press its run button once if the program is running, and is asked nothing
// if it is not. In neither case does a message box appear.
TEST_F(ViewcomTest, AStoppedUserProgramIsStoppedBeforeTheDebuggerShows)
{
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running);
        host.running = running;
        // The host keeps adding to this list, so the requests of the first round would otherwise
        // count in the second.
        host.asked.clear();
        openDebugger();
        EXPECT_EQ(host.asked,
                  running ? std::vector<std::string>{"ClickRunButton"} : std::vector<std::string>{});
        EXPECT_EQ(debugger->parentWidget(), &host.owner);
        // The next round opens a window of its own into the same pointer, so this one has to go
        // first.
        delete debugger;
        debugger = nullptr;
    }
    EXPECT_TRUE(boxes.shown().empty());
}

// A click on either box writes both lines again, DTR first, from the state of the two boxes. Three
// clicks therefore give six calls, and the second click repeats SetDTR although only RTS changed.
TEST_F(ViewcomTest, ModemLineBoxesSetAndClearBothLines)
{
    openDebugger();
    link.clear();
    click("CheckBox_DTR");
    click("CheckBox_RTS");
    click("CheckBox_DTR");
    EXPECT_EQ(link.trace,
              (std::vector<std::string>{"SetDTR", "ClrRTS", "SetDTR", "SetRTS", "ClrDTR", "SetRTS"}));
}

TEST_F(ViewcomTest, PortButtonsAndListsReopenTheLineAsChosen)
{
    openDebugger();
    link.clear();
    click("Button2");
    EXPECT_EQ(debugger->StatusText(), "串口状态: 关闭");
    click("Button1");
    EXPECT_EQ(debugger->StatusText(), "串口状态: 打开");
    choose("ComboBox_port", 1);
    choose("ComboBox_rate", 2);
    choose("ComboBox_data", 1);
    choose("ComboBox_stop", 2);
    // The first two calls are the close and open buttons. After them each list choice closes the
    // port, sets only what changed and opens it again. Data bits and stop bits have no call of
    // their own: they travel as arguments of OpenPort, so 6 bits stay in force when the stop list
    // moves to index 2.
    EXPECT_EQ(link.trace,
              (std::vector<std::string>{"ClosePort", "OpenPort 8 0 0", "ClosePort", "SetCommPort 2",
                                        "OpenPort 8 0 0", "ClosePort", "SetCommBaud 9600", "OpenPort 8 0 0",
                                        "ClosePort", "OpenPort 6 0 0", "ClosePort", "OpenPort 6 2 0"}));
    // The change handlers show the port as it is and leave the lines alone.
    EXPECT_EQ(debugger->StatusText(), "串口状态: 打开");
}

// Plain text goes out in GBK, two bytes for each Chinese character. In hex mode spaces are dropped
// before the digits are paired from the left, so "a b" is the one byte AB, and a digit left over
// becomes a byte of its own: "ABC" gives AB 0C.
TEST_F(ViewcomTest, StringsGoOutAsTypedOrAsHexBytes)
{
    struct Case {
        const char* text;
        bool hex;
        QByteArray expected;
    };
    const Case cases[] = {
        {"AB", false, "AB"},   {"中文", false, "\xD6\xD0\xCE\xC4"}, {"ABC", true, "\xAB\x0C"},
        {"a b", true, "\xAB"}, {"12 34 fe", true, "\x12\x34\xFE"},  {"   ", true, ""},
    };
    openDebugger();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        link.clear();
        setHexSend(c.hex);
        child<QLineEdit>("Edit_str")->setText(QString::fromUtf8(c.text));
        click("Button5");
        // This holds for the text of three spaces too: it is not an empty string, so one send is
        // made, with no bytes in it.
        ASSERT_EQ(sends().size(), 1u);
        EXPECT_EQ(sends().front(), c.expected);
        EXPECT_TRUE(state.DebugReceiveOn);
    }
    EXPECT_TRUE(boxes.shown().empty());
}

// The whole string is checked before the send, so the valid "12" ahead of the G does not go out
// either. Ending the auto-send keeps the timer from raising the same box again at each period.
TEST_F(ViewcomTest, AnIllegalHexCharacterSendsNothingAndEndsTheAutoSend)
{
    openDebugger();
    setHexSend(true);
    child<QLineEdit>("Edit_str")->setText(QStringLiteral("12G"));
    click("CheckBox_auto");
    ASSERT_TRUE(timer()->isActive());
    link.clear();
    click("Button5");
    EXPECT_EQ(boxes.texts(), QStringList{"包含非法字符，请重新输入"});
    EXPECT_TRUE(sends().empty());
    EXPECT_FALSE(timer()->isActive());
    EXPECT_FALSE(child<QCheckBox>("CheckBox_auto")->isChecked());
    EXPECT_TRUE(state.DebugReceiveOn);
}

TEST_F(ViewcomTest, AnEmptyStringSendsNothingButStopsAFileSend)
{
    openDebugger();
    // Set to false first, so that the true found below can only come from the click.
    state.AbortRequested = false;
    click("Button5");
    EXPECT_TRUE(sends().empty());
    EXPECT_TRUE(state.AbortRequested);
}

// Timing: a period of 5 ms must make three sends within the 5 s wait.
TEST_F(ViewcomTest, PeriodicSendFollowsTheBoxAndThePeriod)
{
    openDebugger();
    child<QLineEdit>("Edit_str")->setText(QStringLiteral("ping"));
    QLineEdit* period = child<QLineEdit>("Edit_t");
    period->setText(QStringLiteral("5"));
    // Typing a period does not start the timer while the box is unticked.
    EXPECT_FALSE(timer()->isActive());
    click("CheckBox_auto");
    ASSERT_TRUE(timer()->isActive());
    EXPECT_EQ(timer()->interval(), 5);
    ASSERT_TRUE(waitFor([&] { return link.countOf("SendData") >= 3; }));
    for (const QByteArray& s : sends())
        EXPECT_EQ(s, "ping");

    // With the box still ticked, an empty period stops the timer and the next valid one starts it
    // again with the new interval, without another click.
    period->setText(QString());
    EXPECT_FALSE(timer()->isActive());
    period->setText(QStringLiteral("20"));
    EXPECT_TRUE(timer()->isActive());
    EXPECT_EQ(timer()->interval(), 20);
    // A period of 0 would fire without pause: no timer.
    period->setText(QStringLiteral("0"));
    EXPECT_FALSE(timer()->isActive());
    period->setText(QStringLiteral("7"));
    // The 7 has just started the timer again, so it is this click, which unticks the box, that
    // stops it. The 8 typed afterwards must not bring it back.
    click("CheckBox_auto");
    EXPECT_FALSE(timer()->isActive());
    period->setText(QStringLiteral("8"));
    EXPECT_FALSE(timer()->isActive());
}

TEST_F(ViewcomTest, ThePeriodBoxTakesDigitsAndBackspaceOnly)
{
    openDebugger();
    QLineEdit* period = child<QLineEdit>("Edit_t");
    period->setFocus();
    period->setText(QString());
    for (const auto& [key, text] : std::vector<std::pair<int, QString>>{{Qt::Key_1, "1"},
                                                                        {Qt::Key_A, "a"},
                                                                        {Qt::Key_2, "2"},
                                                                        {Qt::Key_Minus, "-"},
                                                                        {Qt::Key_3, "3"},
                                                                        {Qt::Key_Backspace, "\b"}}) {
        // The event carries the typed character as well as the key code, since the character is
        // what a line edit inserts. The letter and the minus are refused, so the box goes 1, 12,
        // 123 and the backspace leaves 12.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(period, &press);
    }
    EXPECT_EQ(period->text(), "12");
    // Delete types no character and edits as usual; Ctrl+A types one.
    period->setCursorPosition(0);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f"));
    QCoreApplication::sendEvent(period, &del);
    EXPECT_EQ(period->text(), "2");
    // Ctrl+A arrives with the control character 1, which is neither a digit nor a backspace. The
    // box refuses it, and so the usual select-all does not happen.
    QKeyEvent ctrlA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"));
    QCoreApplication::sendEvent(period, &ctrlA);
    EXPECT_FALSE(period->hasSelectedText());
}

// Tab and Shift+Tab type nothing into the period box: they move the focus
// to the next or the previous control and leave the period as it was.
TEST_F(ViewcomTest, TabMovesOnFromThePeriodBoxAndTypesNothing)
{
    openDebugger();
    QLineEdit* period = child<QLineEdit>("Edit_t");
    period->setText(QStringLiteral("250"));
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier still
        // set.
        const char* next;
    } keys[] = {{Qt::Key_Tab, Qt::NoModifier, "CheckBox_send"},
                {Qt::Key_Backtab, Qt::ShiftModifier, "CheckBox_auto"}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.next);
        period->setFocus();
        // Asks the window which child holds its focus, which has an answer even when the window is
        // not the active one. hasFocus() on the box would need an active window.
        ASSERT_EQ(debugger->focusWidget(), period);
        QTest::keyClick(period, k.key, k.modifiers);
        ASSERT_NE(debugger->focusWidget(), nullptr);
        EXPECT_EQ(debugger->focusWidget()->objectName().toStdString(), k.next);
        EXPECT_EQ(period->text(), "250");
    }
}

TEST_F(ViewcomTest, AFileSendStopsAtAChunkThatFailsAndSaysSo)
{
    QByteArray content(600, 'f');
    openDebugger();
    child<QLineEdit>("Edit_file")->setText(writeFile(content));
    setHexSend(true);
    link.clear();
    // The rest would reach the device with a gap where the chunk was.
    link.failSendsFrom = 1;
    link.failResult = 104;
    click("Button4");
    EXPECT_EQ(sends().size(), 2u);
    EXPECT_EQ(debugger->StatusText(), "发送失败");
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_TRUE(state.DebugReceiveOn);

    // The next send that goes through shows the port's state again.
    link.failSendsFrom = -1;
    setHexSend(false);
    child<QLineEdit>("Edit_str")->setText("ok");
    click("Button5");
    EXPECT_EQ(debugger->StatusText(), "串口状态: 打开");
}

// With the hex box ticked the bytes of the file go out as they are; unticked, each byte goes out
// as two hex digits. The 600 bytes thus make 256 + 256 + 88 in the first case, and 1200 digits, 4
// x 256 + 176, in the second.
TEST_F(ViewcomTest, AFileGoesOutIn256ByteChunksAsBytesOrAsHexText)
{
    QByteArray content;
    // The pattern repeats every 251 bytes, which does not fit the chunk size: the second chunk
    // starts with 256 % 251 = 5, not 0. A chunk repeated or sent out of order would show in the
    // comparison.
    for (int i = 0; i < 600; ++i)
        content.append(char(i % 251));
    openDebugger();
    child<QLineEdit>("Edit_file")->setText(writeFile(content));

    setHexSend(true);
    link.clear();
    click("Button4");
    std::vector<QByteArray> chunks = sends();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].size(), 256);
    EXPECT_EQ(chunks[1].size(), 256);
    EXPECT_EQ(chunks[2].size(), 88);
    EXPECT_EQ(chunks[0] + chunks[1] + chunks[2], content);

    setHexSend(false);
    link.clear();
    click("Button4");
    chunks = sends();
    ASSERT_EQ(chunks.size(), 5u);
    QByteArray all;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].size(), i < 4 ? 256 : 176);
        all += chunks[i];
    }
    // toHex() gives lower case digits, while the window sends upper case ones.
    EXPECT_EQ(all, content.toHex().toUpper());
    EXPECT_TRUE(state.DebugReceiveOn);
    EXPECT_TRUE(boxes.shown().empty());
}

// Sending a string ends a file send that is under way, so an auto-send left running would cut the
// file off at its next tick.
TEST_F(ViewcomTest, AFileSendTurnsTheAutoSendOff)
{
    openDebugger();
    child<QLineEdit>("Edit_str")->setText(QStringLiteral("x"));
    click("CheckBox_auto");
    ASSERT_TRUE(timer()->isActive());
    click("Button4"); // no file chosen: nothing sent, but the auto-send ends
    EXPECT_FALSE(timer()->isActive());
    EXPECT_FALSE(child<QCheckBox>("CheckBox_auto")->isChecked());
}

TEST_F(ViewcomTest, AnEmptyFileSendsNothingAndAMissingOneSaysSo)
{
    openDebugger();
    child<QLineEdit>("Edit_file")->setText(writeFile(QByteArray()));
    click("Button4");
    EXPECT_TRUE(sends().empty());
    EXPECT_TRUE(state.DebugReceiveOn);
    EXPECT_TRUE(boxes.shown().empty());

    // The second name is a directory: it exists but cannot be sent, and gets the same message as
    // the missing file. An empty file, above, is no error and shows no box.
    for (const QString& name : {dir.filePath(QStringLiteral("missing.hex")), dir.path()}) {
        SCOPED_TRACE(name.toStdString());
        boxes.clear();
        child<QLineEdit>("Edit_file")->setText(name);
        click("Button4");
        EXPECT_TRUE(sends().empty());
        EXPECT_EQ(boxes.texts(), QStringList{"处理失败"});
        EXPECT_TRUE(state.DebugReceiveOn);
    }
}

// Only a regular file is sent: a FIFO would freeze the window in its open
// until a writer came, a device would be read without end.
TEST_F(ViewcomTest, AFileSendRefusesWhatIsNoRegularFile)
{
    openDebugger();
    // A second path for those kinds that need a node outside the name being sent. Both paths are
    // removed before each round, because creating a node fails where one is left.
    const std::string fifoElsewhere = dir.filePath(QStringLiteral("elsewhere.fifo")).toStdString();
    const QString name = dir.filePath(QStringLiteral("send.bin"));
    for (const hostile::NodeKind& kind : hostile::NoRegularFileKinds(fifoElsewhere, false)) {
        SCOPED_TRACE(kind.name);
        ::unlink(name.toStdString().c_str());
        ::unlink(fifoElsewhere.c_str());
        ASSERT_TRUE(kind.make(name.toStdString()));
        // The path is resolved first, so that a link to a FIFO is watched at the FIFO itself. The
        // watch must be in place before the click, or an open could pass unnoticed.
        auto watch = hostile::WatchIfFifo(QFileInfo(name).canonicalFilePath().toStdString());
        boxes.clear();
        child<QLineEdit>("Edit_file")->setText(name);
        click("Button4");
        EXPECT_TRUE(sends().empty());
        EXPECT_EQ(boxes.texts(), QStringList{"处理失败"});
        EXPECT_TRUE(state.DebugReceiveOn);
        if (watch) {
            EXPECT_FALSE(watch->opened()) << "the FIFO was opened";
        }
    }
}

TEST_F(ViewcomTest, SendingAStringDuringAFileSendEndsItBeforeItsNextChunk)
{
    openDebugger();
    child<QLineEdit>("Edit_file")->setText(writeFile(QByteArray(2000, 'F')));
    child<QLineEdit>("Edit_str")->setText(QStringLiteral("stop"));
    setHexSend(true);
    link.clear();
    // The user presses "发送" while the first chunk is on its way.
    bool pressed = false;
    // Called for each send. The size check and the flag let only the first full chunk queue the
    // press, so the four bytes of "stop" do not cause another.
    link.onSend = [this, &pressed](const QByteArray& sent) {
        if (!pressed && sent.size() == 256) {
            pressed = true;
            // Queued, so the press is handled when the file send next lets events run, between two
            // chunks and not inside the link's own call.
            QMetaObject::invokeMethod(debugger, "Button5Click", Qt::QueuedConnection);
        }
    };
    // Button5 in hex mode refuses 's': send plain text.
    setHexSend(false);
    click("Button4");
    const std::vector<QByteArray> chunks = sends();
    // As hex text the 2000 bytes would make 4000 digits, or 16 chunks. Only the first goes out,
    // followed by the string.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), 256);
    EXPECT_EQ(chunks[1], "stop");
    EXPECT_TRUE(state.DebugReceiveOn);
}

// The second send runs from the event loop inside the first one and finishes before control
// returns there. The first must still see that it was replaced, though nothing is being sent any
// more at that moment.
TEST_F(ViewcomTest, ASecondFileSendTakesOverFromTheFirst)
{
    openDebugger();
    child<QLineEdit>("Edit_file")->setText(writeFile(QByteArray(1024, 'A')));
    setHexSend(true);
    link.clear();
    bool pressed = false;
    link.onSend = [this, &pressed](const QByteArray&) {
        if (!pressed) {
            pressed = true;
            // This overwrites the file the first send was started with. If the first send went on,
            // its extra bytes, old or new, would make the total longer than 256 + 300 and fail the
            // check.
            child<QLineEdit>("Edit_file")->setText(writeFile(QByteArray(300, 'B')));
            QMetaObject::invokeMethod(debugger, "Button4Click", Qt::QueuedConnection);
        }
    };
    click("Button4");
    QByteArray all;
    for (const QByteArray& c : sends())
        all += c;
    // One chunk of the first file, then the whole second one; nothing of
    // the first after it.
    EXPECT_EQ(all, QByteArray(256, 'A') + QByteArray(300, 'B'));
}

TEST_F(ViewcomTest, ChoosingAFileFillsTheBoxAndRemembersIt)
{
    writeIni("[OpenDialog_debug]\nInitialDir=/old/a.hex\n");
    openDebugger();
    // One answer is queued for two clicks: the second click finds none, which counts as a
    // cancelled dialog.
    chooser.queueAnswer(QStringLiteral("/new/b.hex"));
    click("Button3");
    ASSERT_EQ(chooser.requests().size(), 1u);
    const FileRequest r = chooser.requests().front();
    EXPECT_EQ(r.filter, "十六进制文件 (*.hex)|*.hex|所有文件 (*.*)|*.*");
    EXPECT_EQ(r.filterIndex, 1);
    EXPECT_EQ(r.initialDir, "/old/a.hex");
    EXPECT_EQ(child<QLineEdit>("Edit_file")->text(), "/new/b.hex");
    // Read through a fresh TIniFile while the window is still open: the choice is stored at once
    // and not only on closing.
    EXPECT_EQ(TIniFile(iniPath()).ReadString("OpenDialog_debug", "InitialDir", ""), "/new/b.hex");

    click("Button3"); // cancelled: nothing changes
    EXPECT_EQ(child<QLineEdit>("Edit_file")->text(), "/new/b.hex");
}

TEST_F(ViewcomTest, ReceivedBytesShowAsTextOrHexAndClearEmptiesTheWindow)
{
    openDebugger();
    link.feed("\x41");
    ASSERT_TRUE(waitFor([&] { return memo()->toPlainText() == "A"; }));
    // B0 is the first half of a two-byte GBK character. It has to be kept until A1 arrives in the
    // next delivery and completes 啊. Nothing changes on screen meanwhile, so the wait counts
    // deliveries instead of looking at the text.
    link.feed("\xB0");
    ASSERT_TRUE(waitFor([&] { return link.deliveries().size() == 2; }));
    link.feed("\xA1\x42");
    ASSERT_TRUE(waitFor([&] { return memo()->toPlainText() == "A啊B"; }));

    child<QCheckBox>("CheckBox_showhex")->setChecked(true);
    // The length is given because the data ends in a zero byte. Hex display writes two upper case
    // digits per byte, with no space between them or after the earlier text.
    link.feed(QByteArray("\x0A\xFF\x00", 3));
    ASSERT_TRUE(waitFor([&] { return memo()->toPlainText() == "A啊B0AFF00"; }));

    click("Button6");
    ASSERT_TRUE(waitFor([&] { return memo()->toPlainText().isEmpty(); }));
    link.feed("\x12");
    ASSERT_TRUE(waitFor([&] { return memo()->toPlainText() == "12"; }));
}

TEST_F(ViewcomTest, ReceivedTextGoesInAtTheCaretAndASelectionStays)
{
    openDebugger();
    QPlainTextEdit* m = memo();
    m->setPlainText(QStringLiteral("0123456789"));
    QTextCursor c = m->textCursor();
    c.setPosition(2);
    m->setTextCursor(c);
    // Handed straight to the window, past the receive thread, so the result is there when the call
    // returns.
    debugger->ShowReceiveBatch(ReceiveBatch{false, "ab"});
    EXPECT_EQ(m->toPlainText(), "01ab23456789");
    EXPECT_EQ(m->textCursor().position(), 4);

    // Select "23" (right to left); two batches follow it in arrival order.
    c.setPosition(6);
    c.setPosition(4, QTextCursor::KeepAnchor);
    m->setTextCursor(c);
    debugger->ShowReceiveBatch(ReceiveBatch{false, "X"});
    debugger->ShowReceiveBatch(ReceiveBatch{false, "Y"});
    EXPECT_EQ(m->toPlainText(), "01ab23XY456789");
    EXPECT_EQ(m->textCursor().selectedText(), "23");
    EXPECT_EQ(m->textCursor().position(), 4);
}

TEST_F(ViewcomTest, TheViewFollowsNewTextOnlyWhenItWasAtTheBottom)
{
    openDebugger();
    QPlainTextEdit* m = memo();
    QString lines;
    // Enough lines to overflow the window, since without a scroll range top and bottom would be
    // the same and the test would show nothing.
    for (int i = 0; i < 200; ++i)
        lines += QStringLiteral("line %1\n").arg(i);
    m->setPlainText(lines);
    m->moveCursor(QTextCursor::End);
    QScrollBar* bar = m->verticalScrollBar();
    bar->setValue(bar->maximum());
    debugger->ShowReceiveBatch(ReceiveBatch{false, "more\nmore\nmore\n"});
    // maximum() is read after the batch, when it has grown by the new lines, so a view that stayed
    // where it was would fail here.
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(10);
    debugger->ShowReceiveBatch(ReceiveBatch{false, "again\nagain\n"});
    EXPECT_EQ(bar->value(), 10);
}

TEST_F(ViewcomTest, EnterInTheReceiveWindowSendsTheCaretLineWithACarriageReturn)
{
    openDebugger();
    QPlainTextEdit* m = memo();
    m->setPlainText(QStringLiteral("first\nAT+X"));
    m->moveCursor(QTextCursor::End);
    link.clear();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(m, &enter);
    ASSERT_EQ(sends().size(), 1u);
    EXPECT_EQ(sends().front(), "AT+X\r");
    EXPECT_EQ(child<QLineEdit>("Edit_str")->text(), "AT+X\r");
    // The key still reached the memo.
    EXPECT_EQ(m->toPlainText(), "first\nAT+X\n");

    setHexSend(true);
    // The first Enter left the caret on a new empty line, so the string is now only the carriage
    // return. Hex mode refuses that character, though it skips spaces.
    QCoreApplication::sendEvent(m, &enter);
    EXPECT_EQ(boxes.texts(), QStringList{"包含非法字符，请重新输入"});
}

TEST_F(ViewcomTest, ReturnRunsOnlyTheFocusedButtonAndTheReceiveWindowsLine)
{
    openDebugger();
    child<QLineEdit>("Edit_str")->setText(QStringLiteral("AB"));
    link.clear();
    // No push button, those inside the group boxes too, is a default
    // button, nor drawn as one: each has the frame of 退出, which sits on
    // the dialog itself.
    const QList<QPushButton*> buttons = debugger->findChildren<QPushButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    // Takes only the three leftmost pixel columns, so buttons with different captions and widths
    // can be compared. Images of different height are unequal, so this relies on the buttons being
    // equally high.
    auto frame = [](QPushButton* b) {
        const QImage image = b->grab().toImage();
        return image.copy(0, 0, 3, image.height());
    };
    // Run again after the keys in each box, because a dialog can pass the default state to another
    // button as the focus moves. The reference picture is taken afresh each time for the same
    // reason.
    auto noneIsDefault = [&] {
        const QImage plain = frame(child<QPushButton>("Button7"));
        for (QPushButton* b : buttons) {
            SCOPED_TRACE((b->objectName() + ' ' + b->text()).toStdString());
            EXPECT_FALSE(b->isDefault());
            EXPECT_FALSE(b->autoDefault());
            EXPECT_TRUE(frame(b) == plain) << "drawn as the default button";
        }
    };
    // None of these boxes binds Return: it must not fall through to a
    // default button (打开文件 or 发送), nor Esc close the window.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}, {Qt::Key_Escape, {}}};
    for (const char* box : {"Edit_str", "Edit_file", "Edit_t"}) {
        for (const auto& k : keys) {
            SCOPED_TRACE(std::string(box) + " " + std::to_string(k.key));
            QWidget* w = child<QWidget>(box);
            w->setFocus();
            QTest::keyClick(w, k.key, k.modifiers);
            EXPECT_TRUE(chooser.requests().empty());
            EXPECT_TRUE(sends().empty());
            EXPECT_TRUE(debugger->isVisible());
        }
        noneIsDefault();
    }
    EXPECT_TRUE(boxes.shown().empty());
    // Only this request is counted, since the list may hold others from the opening.
    EXPECT_EQ(std::count(host.asked.begin(), host.asked.end(), "CloseWindow"), 0);
    EXPECT_EQ(child<QLineEdit>("Edit_t")->text(), "1000");

    // Return or Enter on the focused button runs it.
    auto* open = child<QPushButton>("Button3");
    open->setFocus();
    QTest::keyClick(open, Qt::Key_Return);
    EXPECT_EQ(chooser.requests().size(), 1u);
    auto* send = child<QPushButton>("Button5");
    send->setFocus();
    QTest::keyClick(send, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(sends(), std::vector<QByteArray>{"AB"});

    // The receive window still sends the caret's line, once.
    QPlainTextEdit* m = memo();
    m->setPlainText(QStringLiteral("first\nAT+X"));
    m->moveCursor(QTextCursor::End);
    m->setFocus();
    link.clear();
    QTest::keyClick(m, Qt::Key_Return);
    EXPECT_EQ(sends(), std::vector<QByteArray>{"AT+X\r"});
    EXPECT_EQ(chooser.requests().size(), 1u);
}

// The lists are moved away from their defaults and the auto-send is running, so the test can tell
// a port handed back with fixed settings from one left as the debugger used it.
TEST_F(ViewcomTest, ClosingStopsTheThreadAndHandsThePortBackForDeviceWork)
{
    openDebugger();
    choose("ComboBox_port", 1);
    choose("ComboBox_rate", 2);
    choose("ComboBox_data", 1);
    choose("ComboBox_stop", 2);
    click("CheckBox_DTR");
    child<QLineEdit>("Edit_str")->setText(QStringLiteral("x"));
    click("CheckBox_auto");
    link.clear();
    closeDebugger();
    EXPECT_EQ(ComReceiveThread, nullptr);
    EXPECT_FALSE(state.DebugThreadRun);
    EXPECT_FALSE(state.DebugReceiveOn);
    EXPECT_TRUE(state.AbortRequested);
    // The port and rate go back to the main window's lists before the line
    // is handed back; the main window is closed last.
    EXPECT_EQ(host.asked, (std::vector<std::string>{"SetPortIndex 1", "SetRateIndex 2", "CloseWindow"}));
    // The debugger's reopen with 8 data bits, one stop bit, no parity.
    EXPECT_EQ(traceWithout("Send"),
              (std::vector<std::string>{"ClosePort", "SetCommPort 2", "SetCommBaud 9600", "OpenPort 8 0 0"}));

    // The ini file keeps list positions, not bit counts: 1 stands for 6 data bits. The default of
    // -1 tells a missing key from a stored 0, as for the unticked RTS box.
    const TIniFile ini(iniPath());
    EXPECT_EQ(ini.ReadInteger("Viewcom_form", "CheckBox_DTR", -1), 1);
    EXPECT_EQ(ini.ReadInteger("Viewcom_form", "CheckBox_RTS", -1), 0);
    EXPECT_EQ(ini.ReadInteger("ComboBox_data", "ItemIndex", -1), 1);
    EXPECT_EQ(ini.ReadInteger("ComboBox_stop", "ItemIndex", -1), 2);
}

TEST_F(ViewcomTest, TheSettingsComeBackOnTheNextStart)
{
    openDebugger();
    choose("ComboBox_data", 2);
    choose("ComboBox_stop", 1);
    click("CheckBox_RTS");
    closeDebugger();
    link.clear();

    openDebugger();
    EXPECT_EQ(child<QComboBox>("ComboBox_data")->currentIndex(), 2);
    EXPECT_EQ(child<QComboBox>("ComboBox_stop")->currentIndex(), 1);
    EXPECT_FALSE(child<QCheckBox>("CheckBox_DTR")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("CheckBox_RTS")->isChecked());
    // The trace was cleared after the first window closed, so entry 0 is the opening by the second
    // one. Index 2 from the file gives 7 bits, not the 8 used without a file.
    EXPECT_EQ(link.callsOf("OpenPort").at(0).arg, 7);
    EXPECT_EQ(traceWithout("SetComm").back(), "SetRTS");
}

TEST_F(ViewcomTest, TheLaunchShowsTheDebuggerModallyAndEndsTheProgramWhenItCloses)
{
    // N2Launch() does not return until the modal window closes. The click is therefore queued
    // beforehand and runs inside the modal loop, when the window exists.
    QTimer::singleShot(0, [this] {
        ASSERT_NE(Viewcom_form, nullptr);
        EXPECT_TRUE(Viewcom_form->isModal());
        EXPECT_EQ(Viewcom_form->parentWidget(), &host.owner);
        Viewcom_form->findChild<QPushButton*>(QStringLiteral("Button7"))->click();
    });
    EXPECT_TRUE(N2Launch());
    ASSERT_FALSE(host.asked.empty());
    EXPECT_EQ(host.asked.back(), "EndProgram");
    EXPECT_EQ(ComReceiveThread, nullptr);
}

// An installed launch function replaces the whole modal run: its result is what N2Launch()
// returns, and the host is not even asked to end the program.
TEST_F(ViewcomTest, AStandInLaunchTakesThePlaceOfTheModalDebugger)
{
    int launches = 0;
    SetDebuggerLaunch([&] {
        ++launches;
        return false;
    });
    EXPECT_FALSE(N2Launch());
    EXPECT_EQ(launches, 1);
    EXPECT_TRUE(host.asked.empty());
    // Setting an empty function returns the one that was installed. It also removes the lambda
    // before launches, which it holds by reference, goes out of scope.
    EXPECT_FALSE(SetDebuggerLaunch({}) == nullptr);
}

// Timing: the close waits 20 ms for a receive thread whose poll is held until
// after the close.
TEST_F(ViewcomTest, AThreadThatDoesNotEndInTimeIsLeftAloneAndItsLateBytesAreDropped)
{
    TViewcom_form::SetThreadStopWaitMs(20);
    openDebugger();
    link.holdPolls();
    // The thread must be inside the held poll before the close. Otherwise it could see the stop
    // request and end within the 20 ms.
    ASSERT_TRUE(waitFor([&] { return link.blocked(); }));
    link.feed("late");
    debugger->close();
    // A close normally leaves this pointer null. Here the thread is still running, so it must
    // neither be deleted nor be lost.
    COMThread* left = ComReceiveThread;
    ASSERT_NE(left, nullptr);
    EXPECT_FALSE(left->isFinished());
    // The port was still handed back and the settings written.
    EXPECT_EQ(link.callsOf("OpenPort").back().arg, 8);
    EXPECT_TRUE(QFile::exists(iniPath()));

    link.release();
    ASSERT_TRUE(left->wait(5000));
    // The four bytes of "late" did reach the receiving side, so the empty display below means that
    // they were dropped there and not that they failed to arrive.
    EXPECT_EQ(link.deliveries(), std::vector<int>{4});
    // Gives a display update that may still be queued the chance to run before the text is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(memo()->toPlainText().isEmpty());
    // The close gave the thread up, so the test deletes it, after wait() has seen it end:
    // destroying a QThread that still runs aborts the program. The pointer is cleared so that the
    // teardown does not use it.
    delete left;
    ComReceiveThread = nullptr;
}

} // namespace
