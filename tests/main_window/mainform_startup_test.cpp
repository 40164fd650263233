/*
 * These tests run FormCreate and the window's close against a scripted link and an INI file in a
 * temporary folder. Start-up reads the stored selections, replaces unusable ones, then sets baud
 * rate and port, opens the port and sets the frame head, stopping at the first failure; when that
 * succeeds the link icon turns green and the debugger is launched. Closing shuts the port and
 * writes the selections back. A test therefore prepares the INI file and the link's results before
 * FormCreate, and clears the link's trace when only later calls matter.
 */
#include "mainform_fixture.h"

#include "operations/progform.h"
#include "tests/support/hostilefiles.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

using MainFormStartup = MainFormTest;

// A file that cannot be opened gives an empty list. Blank lines are dropped, so a comparison
// covers sections, keys and their order but not the spacing.
QStringList iniLines(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

TEST_F(MainFormStartup, WithoutAnIniFileTheDefaultsApplyAndThePortOpens)
{
    form->FormCreate();
    EXPECT_EQ(form->ComboBox_sort->currentText(), "KX下载实验仪");
    EXPECT_EQ(form->ComboBox_type->currentText(), "KX-10");
    EXPECT_EQ(form->DeviceTypeCode, 0);
    // 0x8000 lines of 16 bytes are the 0x80000 byte buffer, whose blank checksum is the 0000H
    // expected below.
    EXPECT_EQ(form->HexEdit->GetFullLine(), 0x8000);
    EXPECT_EQ(form->ComboBox_osc->currentText(), "11");
    EXPECT_FALSE(form->ComboBox_osc->isEnabled());
    EXPECT_EQ(form->ComboBox_port->currentText(), "COM1");
    EXPECT_EQ(form->ComboBox_rate->currentText(), "57600");
    EXPECT_TRUE(form->HexEdit->ReadOnly());
    EXPECT_EQ(form->StatusPanelText(1), "校验和:0000H");
    EXPECT_EQ(form->StatusPanelText(2), "地址:00000H");
    EXPECT_TRUE(form->LinkGoodShown());
    EXPECT_TRUE(boxes.shown().empty());
    // The order matters: rate and port number are set before the open, the frame head after it.
    // The whole trace is compared, so an extra call fails too.
    EXPECT_EQ(link.trace, (std::vector<std::string>{"SetCommBaud 57600", "SetCommPort 1", "OpenPort 8 0 0",
                                                    "SetFrameHead 82"}));
    // Start-up alone must not create the settings file; the close writes it.
    EXPECT_FALSE(QFile::exists(iniPath()));
    // With the port open the serial debugger comes first.
    EXPECT_EQ(debuggerLaunches, 1);
    EXPECT_FALSE(form->ProgramEnded());
}

TEST_F(MainFormStartup, ClosingTheDebuggerAtStartUpWritesTheKeysAndEndsTheProgram)
{
    debuggerLaunch = [this] {
        // What the debugger's close does: port and rate copied back, the
        // main window closed, the program told to end.
        form->ComboBox_port->setCurrentIndex(2);
        form->ComboBox_rate->setCurrentIndex(6);
        // The close saves what the boxes show, so the selections above have to be copied first.
        form->close();
        form->EndProgram();
        return true;
    };
    form->FormCreate();
    EXPECT_TRUE(form->ProgramEnded());
    const TIniFile ini(iniPath());
    // The defaults -9 and "?" are values the window would not store, so a missing key shows up as
    // a failure.
    EXPECT_EQ(ini.ReadInteger("ComboBox_port", "ItemIndex", -9), 2);
    EXPECT_EQ(ini.ReadInteger("ComboBox_rate", "ItemIndex", -9), 6);
    EXPECT_EQ(ini.ReadString("ComboBox_osc", "Text", "?"), "11");
}

TEST_F(MainFormStartup, AKx40IniSelectsTheBoardWithAnEditableOscillator)
{
    // Sections left out take their defaults. The file has to exist before FormCreate, which reads
    // it.
    writeIni("[ComboBox_type]\nItemIndex=3\n[ComboBox_port]\nItemIndex=1\n");
    form->FormCreate();
    EXPECT_EQ(form->ComboBox_type->currentText(), "KX-40");
    EXPECT_EQ(form->DeviceTypeCode, 13);
    EXPECT_EQ(form->HexEdit->GetFullLine() * 16, 0x10000);
    EXPECT_EQ(form->ComboBox_osc->currentText(), "11");
    EXPECT_TRUE(form->ComboBox_osc->isEnabled());
    // No rate section: 57600.
    EXPECT_EQ(form->ComboBox_rate->currentIndex(), 5);
    // Ports are numbered from 1 and list entries from 0, so the stored index 1 becomes port 2.
    EXPECT_EQ(link.callsOf("SetCommPort").at(0).arg, 2);
}

TEST_F(MainFormStartup, APortThatCannotOpenLeavesTheWindowInUseWithTheRedIcon)
{
    // One non-zero result for the next open makes it fail. It is used up by that attempt, so the
    // reopen at the end of the test succeeds.
    link.openResults.push_back(101);
    form->FormCreate();
    EXPECT_EQ(boxes.texts(), QStringList({"打开串口失败!"}));
    EXPECT_FALSE(form->LinkGoodShown());
    // After a failed open neither the frame head is sent nor the debugger launched, yet the
    // program goes on.
    EXPECT_EQ(link.countOf("SetFrameHead"), 0);
    EXPECT_EQ(debuggerLaunches, 0);
    EXPECT_FALSE(form->ProgramEnded());
    // The user can pick another port; it reopens and turns the icon green.
    choose(form->ComboBox_port, 1);
    EXPECT_TRUE(form->LinkGoodShown());
}

TEST_F(MainFormStartup, RefusedSettingsStopAtTheFirstFailure)
{
    struct Case {
        bool baud, port, head;
        int calls;
    };
    // The last number is how many link calls are made up to and including the refused one: baud 1,
    // port 2, and 4 for the head, since the open lies between them.
    const Case cases[] = {{false, true, true, 1}, {true, false, true, 2}, {true, true, false, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls);
        // A new window per case, so that no icon or selection from an earlier start carries over.
        TMain_form f;
        link.clear();
        boxes.clear();
        link.baudResults = {c.baud};
        link.portResults = {c.port};
        link.headResults = {c.head};
        f.FormCreate();
        EXPECT_EQ(boxes.texts(), QStringList({"设置串口失败!"}));
        EXPECT_EQ(static_cast<int>(link.calls.size()), c.calls);
        EXPECT_FALSE(f.LinkGoodShown());
    }
}

TEST_F(MainFormStartup, StoredFamilyTypeAndRateOutsideTheirListsFallBackToTheDefaults)
{
    // 7 is beyond the single family, -1 is no selection and 12 is beyond the seven rates. The port
    // is different: text falls back to COM1, while a number outside the list is kept as no
    // selection, as the next test shows.
    writeIni("[ComboBox_sort]\nItemIndex=7\n[ComboBox_type]\nItemIndex=-1\n"
             "[ComboBox_rate]\nItemIndex=12\n[ComboBox_port]\nItemIndex=x\n");
    form->FormCreate();
    EXPECT_EQ(form->ComboBox_sort->currentIndex(), 0);
    EXPECT_EQ(form->ComboBox_type->currentText(), "KX-10");
    EXPECT_EQ(form->ComboBox_rate->currentText(), "57600");
    // No integer: the key's default, COM1.
    EXPECT_EQ(form->ComboBox_port->currentText(), "COM1");
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_TRUE(form->LinkGoodShown());
    EXPECT_EQ(link.callsOf("SetCommBaud").at(0).arg, 57600);
}

TEST_F(MainFormStartup, AStoredPortOutsideTheListOnlySkipsSettingThePort)
{
    struct Case {
        const char* index;
        int selected;
        std::vector<std::string> trace;
    };
    // 4 is the first index past COM4, and 3 the last valid one, which becomes port 4. Without a
    // selection the SetCommPort call is left out, but the open still follows and no message
    // appears.
    const Case cases[] = {
        {"4", -1, {"SetCommBaud 57600", "OpenPort 8 0 0", "SetFrameHead 82"}},
        {"-1", -1, {"SetCommBaud 57600", "OpenPort 8 0 0", "SetFrameHead 82"}},
        {"3", 3, {"SetCommBaud 57600", "SetCommPort 4", "OpenPort 8 0 0", "SetFrameHead 82"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // writeIni truncates the file, so a case sees just its own key.
        writeIni(QByteArray("[ComboBox_port]\nItemIndex=") + c.index + "\n");
        TMain_form f;
        link.clear();
        boxes.clear();
        f.FormCreate();
        EXPECT_EQ(f.ComboBox_port->currentIndex(), c.selected);
        EXPECT_EQ(f.ComboBox_port->currentText().isEmpty(), c.selected < 0);
        EXPECT_EQ(link.trace, c.trace);
        EXPECT_TRUE(boxes.shown().empty());
        EXPECT_TRUE(f.LinkGoodShown());
    }
}

TEST_F(MainFormStartup, CloseWritesTheFiveKeysInOrder)
{
    form->FormCreate();
    // Entry 3 is the KX-40, whose oscillator box is enabled; its text is set after the type is
    // chosen.
    choose(form->ComboBox_type, 3);
    form->ComboBox_osc->setEditText("24");
    choose(form->ComboBox_port, 2);
    choose(form->ComboBox_rate, 3);
    // Drops the calls of start-up and of the choices above, so that the front of the trace is the
    // first call of the close.
    link.clear();
    form->close();
    EXPECT_EQ(link.trace.front(), "ClosePort");
    // The list shows the file with its blank lines for readability; the filter removes them, as
    // iniLines does.
    EXPECT_EQ(iniLines(iniPath()),
              QStringList({"[ComboBox_sort]", "ItemIndex=0", "", "[ComboBox_type]", "ItemIndex=3", "",
                           "[ComboBox_port]", "ItemIndex=2", "", "[ComboBox_osc]", "Text=24", "",
                           "[ComboBox_rate]", "ItemIndex=3"})
                  .filter(QRegularExpression(".+")));
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(MainFormStartup, ASecondStartRestoresTheFirstOnesChoicesButNotTheOscillator)
{
    form->FormCreate();
    choose(form->ComboBox_type, 3);
    form->ComboBox_osc->setEditText("24");
    choose(form->ComboBox_port, 3);
    choose(form->ComboBox_rate, 2);
    form->close();

    TMain_form second;
    link.clear();
    second.FormCreate();
    EXPECT_EQ(second.ComboBox_type->currentText(), "KX-40");
    EXPECT_EQ(second.ComboBox_port->currentText(), "COM4");
    EXPECT_EQ(second.ComboBox_rate->currentText(), "9600");
    // The close stored 24, but start-up does not take it over: the key is written and the box
    // still begins at 11.
    EXPECT_EQ(second.ComboBox_osc->currentText(), "11");
    EXPECT_EQ(link.trace, (std::vector<std::string>{"SetCommBaud 9600", "SetCommPort 4", "OpenPort 8 0 0",
                                                    "SetFrameHead 82"}));
}

TEST_F(MainFormStartup, AFailedSettingsWriteIsReportedAndTheWindowStillCloses)
{
    // The path is changed after the window was built and still takes effect, because the file is
    // opened at the close. Its folder does not exist, so the write fails.
    setIniFilePath(dir.filePath("missing/folder/orvane.INI"));
    // The window is shown first; otherwise its being invisible afterwards would prove nothing.
    form->show();
    form->close();
    EXPECT_EQ(boxes.texts(), QStringList({"保存应用程序配置时出错"}));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(link.trace.front(), "ClosePort");
}

// A FIFO under the INI's name would hold start-up in its open until some
// writer came: it is read as no settings, start-up goes on with the
// defaults, and the close reports that the settings could not be saved.
TEST_F(MainFormStartup, AFifoNamedLikeTheIniDoesNotStopStartUp)
{
    ASSERT_TRUE(hostile::MakeFifo(iniPath().toStdString()));
    // The watch is in place before start-up, so an open during reading counts as well as one
    // during the save.
    hostile::FifoWatch watch(iniPath().toStdString());
    form->FormCreate();
    EXPECT_EQ(form->ComboBox_sort->currentText(), "KX下载实验仪");
    EXPECT_EQ(form->ComboBox_rate->currentText(), "57600");
    EXPECT_EQ(debuggerLaunches, 1) << "the port opened and the debugger came";
    form->show();
    form->close();
    EXPECT_EQ(boxes.texts(), QStringList({"保存应用程序配置时出错"}));
    EXPECT_FALSE(watch.opened()) << "the FIFO was opened";
    // The failed save must also leave the FIFO itself in place and not put a regular file there.
    EXPECT_TRUE(hostile::IsFifo(iniPath().toStdString()));
}

// The MON51 image step protects "tessel.bin" beside the program; a link of
// that name would carry the change to a file outside the program's folder.
TEST_F(MainFormStartup, TheMonitorImageLosesItsWriteBitsButALinkIsNotFollowed)
{
    struct Case {
        const char* name;
        bool link;
        mode_t outsideAfter;
    };
    const Case cases[] = {{"regular file", false, 0444}, {"link", true, 0664}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir program;
        const QString outside = dir.filePath(QStringLiteral("outside-%1.bin").arg(c.link));
        {
            QFile f(outside);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(":00000001FF\r\n");
        }
        // Set explicitly, because the mode of a new file depends on the umask.
        ASSERT_EQ(::chmod(outside.toLocal8Bit().constData(), 0664), 0);
        const QString image = QDir(program.path()).filePath("tessel.bin");
        // In the link case the image points to the outside file. In the other case the file itself
        // moves into the program folder and a link back takes its old name, so the stat of
        // "outside" below reaches the real file both times.
        if (c.link)
            ASSERT_TRUE(QFile::link(outside, image));
        else
            ASSERT_TRUE(QFile::rename(outside, image) && QFile::link(image, outside));
        // Must be set before FormCreate, where the image step runs, and is reset right after it,
        // so that the folder does not stay set for the next case or test.
        SetMon51Folder(program.path());
        TMain_form another;
        another.FormCreate();
        SetMon51Folder(QString());
        struct stat st {};
        ASSERT_EQ(::stat(outside.toLocal8Bit().constData(), &st), 0);
        // stat follows links, so this is the mode of the real file: 0664 becomes 0444 for the
        // regular image and stays 0664 behind a link.
        EXPECT_EQ(st.st_mode & 0777, c.outsideAfter);
        // The link must still be a link, not replaced by a protected copy.
        EXPECT_EQ(QFileInfo(image).isSymLink(), c.link);
    }
}

} // namespace
