/*
 * These tests cover the message log and what the window derives from its edit buffer. A log record
 * is its text followed by a line holding one space, and that line is what trimming looks for when
 * the log grows past 300 lines. Export asks the recording chooser for a name and writes the whole
 * log, so a test queues its answer before triggering it; failures show up as recorded message
 * boxes. The remaining tests set a buffer size, sometimes with data, and check the checksum, the
 * cursor address and the address range computed from it.
 */
#include "mainform_fixture.h"

#include "platform/encoding.h"
#include "tests/support/hostilefiles.h"

#include <QDir>
#include <QLineEdit>
#include <QMenu>

#include <functional>
#include <memory>

namespace {

using MainFormLog = MainFormTest;

QStringList logLines(const TMain_form& f)
{
    QStringList out;
    for (int i = 0; i < f.LogLineCount(); ++i)
        out << f.LogLine(i);
    return out;
}

// A file that cannot be opened yields a marker text, so a missing file is not mistaken for an
// empty one.
QByteArray readAll(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

TEST_F(MainFormLog, RecordsEndWithALineHoldingOneSpace)
{
    form->AddLogRecord("KX下载仪系列: 全部读出操作成功.");
    EXPECT_EQ(logLines(*form), QStringList({"KX下载仪系列: 全部读出操作成功.", " "}));
}

TEST_F(MainFormLog, The301stLineRemovesTheOldestWholeRecord)
{
    // First record: three lines and its separator.
    form->AddLogLine("first a");
    form->AddLogLine("first b");
    form->AddLogLine("first c");
    form->AddLogLine(" ");
    for (int i = 0; i < 148; ++i)
        form->AddLogRecord(QString("r%1").arg(i));
    // 4 lines and 148 records of 2 make exactly 300; reaching the limit removes nothing yet.
    ASSERT_EQ(form->LogLineCount(), 300);
    form->AddLogLine("next");
    // The 301st line drops the first record with its separator, 4 lines in all: 301 - 4 = 297, and
    // r0 moves to the top.
    EXPECT_EQ(form->LogLineCount(), 297);
    EXPECT_EQ(form->LogLine(0), "r0");
    EXPECT_EQ(form->LogLine(296), "next");
}

TEST_F(MainFormLog, EachCrossingOfTheLimitRemovesOneRecord)
{
    for (int i = 0; i < 150; ++i)
        form->AddLogRecord(QString("r%1").arg(i));
    ASSERT_EQ(form->LogLineCount(), 300);
    form->AddLogRecord("last");
    // 300 lines, plus 2 for the new record, less the 2 of r0. Only one record may go although two
    // lines were added.
    EXPECT_EQ(form->LogLineCount(), 300);
    EXPECT_EQ(form->LogLine(0), "r1");
    EXPECT_EQ(form->LogLine(298), "last");
    EXPECT_EQ(form->LogLine(299), " ");
}

TEST_F(MainFormLog, ALogWithoutSeparatorsIsEmptiedWhenItOverflows)
{
    for (int i = 0; i < 300; ++i)
        form->AddLogLine(QString("line %1").arg(i));
    ASSERT_EQ(form->LogLineCount(), 300);
    form->AddLogLine("one more");
    // With no line of one space to stop at, the removal runs to the end and takes the newly added
    // line too.
    EXPECT_EQ(form->LogLineCount(), 0);
}

TEST_F(MainFormLog, ClearAndThePopupItems)
{
    QAction* clear = child<QAction>("P_clear");
    QAction* out = child<QAction>("Info_out");
    form->PopupMenu1Popup();
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_FALSE(out->isEnabled());
    form->AddLogRecord("x");
    // The enabled states are worked out when the popup opens, so it is opened again after the log
    // has changed. The trigger below needs this as well, since a disabled action ignores it.
    form->PopupMenu1Popup();
    EXPECT_TRUE(clear->isEnabled());
    EXPECT_TRUE(out->isEnabled());
    clear->trigger();
    EXPECT_EQ(form->LogLineCount(), 0);
}

TEST_F(MainFormLog, ExportWritesGb2312LinesEndedByCrLfAndAddsTxt)
{
    form->AddLogRecord("KX下载仪系列: 全部读出操作成功.");
    form->AddLogRecord("PHILIPS MCU: 通信出错.");
    chooser.queueAnswer(dir.filePath("log"));
    form->Info_outClick();

    const auto requests = chooser.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].save);
    EXPECT_EQ(requests[0].filter, "文本文件 (*.txt)|*.txt|所有文件 (*.*)|*.*");
    EXPECT_EQ(requests[0].filterIndex, 1);
    // Each record gives two lines, the second holding the space. The expected bytes come from
    // toSystemCodePage, because the file is not written in the UTF-8 of this source.
    const QByteArray expected =
        toSystemCodePage("KX下载仪系列: 全部读出操作成功.\r\n \r\nPHILIPS MCU: 通信出错.\r\n \r\n");
    EXPECT_EQ(readAll(dir.filePath("log.txt")), expected);
    // The extension is added before the file is created, so no file may appear under the bare
    // name.
    EXPECT_FALSE(QFile::exists(dir.filePath("log")));
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(MainFormLog, ExportMovesAnOldFileToBakButNeverReplacesABak)
{
    const QString target = dir.filePath("run.txt");
    // A failed ASSERT inside the lambda leaves the lambda only, not the test.
    auto write = [](const QString& name, const QByteArray& data) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    write(target, "first");
    form->AddLogLine("A");
    chooser.queueAnswer(target);
    form->Info_outClick();
    EXPECT_EQ(readAll(target + ".bak"), "first");
    EXPECT_EQ(readAll(target), "A\r\n");

    // The second export finds a ".bak" in place: that one keeps the oldest content, and the target
    // is simply overwritten with the full log, not appended to.
    form->AddLogLine("B");
    chooser.queueAnswer(target);
    form->Info_outClick();
    EXPECT_EQ(readAll(target + ".bak"), "first");
    EXPECT_EQ(readAll(target), "A\r\nB\r\n");
}

// One rule for every file the program writes: no write permission bit is
// write-protected (root included), and what is no regular file is refused
// at once; a refused export moves nothing to ".bak".
TEST_F(MainFormLog, ExportRefusesAProtectedFileAndWhatIsNoRegularFile)
{
    struct Case {
        const char* name;
        // Builds the obstacle at the given path and returns false if that did not work, which ends
        // the test.
        std::function<bool(const QString&)> make;
    };
    const Case cases[] = {
        {"write-protected file",
         [](const QString& p) {
             QFile f(p);
             // The write bits go last, because the content has to be written first.
             return f.open(QIODevice::WriteOnly) && f.write("keep") == 4 && f.flush()
                    && QFile::setPermissions(p, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
         }},
        {"FIFO", [](const QString& p) { return hostile::MakeFifo(p.toStdString()); }},
        {"character device", [](const QString& p) { return hostile::MakeZeroDevice(p.toStdString()); }},
        {"directory", [](const QString& p) { return QDir().mkdir(p); }},
    };
    form->AddLogRecord("PHILIPS MCU: 通信出错.");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, so that a ".bak" or target left by one case cannot affect the
        // next.
        QTemporaryDir folder;
        const QString target = folder.filePath("run.txt");
        ASSERT_TRUE(c.make(target));
        // Declared after the folder and therefore destroyed before the folder is removed.
        std::unique_ptr<hostile::FifoWatch> watch;
        if (hostile::IsFifo(target.toStdString()))
            watch = std::make_unique<hostile::FifoWatch>(target.toStdString());
        boxes.clear();
        chooser.queueAnswer(target);
        child<QAction>("Info_out")->trigger();
        EXPECT_EQ(boxes.texts(), QStringList{"保存文件出错!"});
        EXPECT_FALSE(QFileInfo::exists(target + ".bak"));
        // Only a regular file is read back: reading the FIFO would wait for a writer, and the zero
        // device has no end.
        if (QFileInfo(target).isFile()) {
            EXPECT_EQ(readAll(target), "keep");
        }
        if (watch) {
            EXPECT_FALSE(watch->opened()) << "the FIFO was opened";
        }
    }
}

TEST_F(MainFormLog, AnExportWithoutRoomKeepsTheOldFileUnderItsName)
{
    const QString target = dir.filePath("run.txt");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old log");
    }
    // 100 records are 200 lines, below the limit of 300, so the log is exported untrimmed.
    for (int i = 0; i < 100; ++i)
        form->AddLogRecord("KX下载仪系列: 全部读出操作成功.");
    // The message is compared inside the lambda and comes out as 1 or 0; the files are checked
    // afterwards from outside.
    const int result = hostile::RunInChild({false, 512}, [&] {
        chooser.queueAnswer(target);
        child<QAction>("Info_out")->trigger();
        return boxes.texts() == QStringList{"保存文件出错!"} ? 1 : 0;
    });
    ASSERT_GE(result, 0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(readAll(target), "old log");
    EXPECT_FALSE(QFileInfo::exists(target + ".bak"));
}

TEST_F(MainFormLog, CancelledExportWritesNothing)
{
    form->AddLogLine("A");
    // No answer is queued, which the recording chooser treats as a cancelled dialog.
    form->Info_outClick();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 0);
}

TEST_F(MainFormLog, AFailedExportIsReported)
{
    form->AddLogLine("A");
    chooser.queueAnswer(dir.filePath("no/such/folder/log.txt"));
    form->Info_outClick();
    EXPECT_EQ(boxes.texts(), QStringList({"保存文件出错!"}));
}

struct ChecksumCase {
    int size;
    const char* panel;
};

TEST_F(MainFormLog, ChecksumOfBlankBuffersBySize)
{
    // A blank byte is 0xFF, so n blank bytes sum to n * 0x100 - n. For 0x8000 the first part
    // vanishes in 16 bits and the complement of -0x8000 is 8000H; for 0x10000 and 0x80000 nothing
    // is left.
    const ChecksumCase cases[] = {
        {0x80000, "校验和:0000H"}, {0x10000, "校验和:0000H"}, {0x8000, "校验和:8000H"},
        {0x4000, "校验和:4000H"},  {0x2000, "校验和:2000H"},
    };
    for (const ChecksumCase& c : cases) {
        SCOPED_TRACE(c.size);
        form->SetBufferSize(c.size);
        ASSERT_EQ(bufferSize(), c.size);
        form->RefreshChecksumPanel();
        EXPECT_EQ(form->StatusPanelText(1), QString::fromUtf8(c.panel));
    }
}

TEST_F(MainFormLog, ChecksumOfDataIsTheTwosComplementOfTheByteSum)
{
    form->SetBufferSize(0x10000);
    const unsigned char abc[] = {0x61, 0x62, 0x63};
    ASSERT_TRUE(form->HexEdit->SetData(0, 3, abc, clBlack));
    unsigned short sum = 0;
    ASSERT_TRUE(form->BufferChecksum(sum));
    // The 0xFFFD blank bytes add -0x2FD modulo 0x10000 and the data 0x126, together -0x1D7; the
    // complement is 01D7H.
    EXPECT_EQ(sum, 0x01D7);
    form->RefreshChecksumPanel();
    EXPECT_EQ(form->StatusPanelText(1), "校验和:01D7H");
}

TEST_F(MainFormLog, CursorAddressPanel)
{
    // The address is (fourth + third argument) * 16 + second: (0x100 + 3) * 16 + 5 = 0x1035,
    // padded to five digits.
    form->HexEditPositionChange(form->HexEdit, 5, 3, 0x100);
    EXPECT_EQ(form->StatusPanelText(2), "地址:01035H");
    form->HexEditPositionChange(form->HexEdit, 0xF, 0, 0x7FFF);
    EXPECT_EQ(form->StatusPanelText(2), "地址:7FFFFH");
}

TEST_F(MainFormLog, FillAddressEditByBufferSizeAndContent)
{
    QLineEdit edit;
    struct Case {
        int size;
        int dataFrom; // -1: blank
        int dataTo;
        const char* first;
        const char* last;
    };
    // A blank buffer gives its whole range, otherwise the first and last written address count.
    // The 0x80000 buffer needs five digits, the smaller ones four. SetBufferSize must leave the
    // buffer blank: bytes surviving from the third case would make the fourth start at 01234.
    const Case cases[] = {
        {0x80000, -1, -1, "00000", "7FFFF"},
        {0x10000, -1, -1, "0000", "FFFF"},
        {0x10000, 0x1234, 0x1240, "1234", "1240"},
        {0x80000, 0x12345, 0x7FFFF, "12345", "7FFFF"},
        {0x2000, 0, 0, "0000", "0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        form->SetBufferSize(c.size);
        if (c.dataFrom >= 0) {
            // Both ends belong to the range, hence the + 1: 0x1234 to 0x1240 is 13 bytes. The
            // value must differ from the blank 0xFF to count as data.
            std::vector<unsigned char> data(static_cast<std::size_t>(c.dataTo - c.dataFrom + 1), 0x5A);
            ASSERT_TRUE(
                form->HexEdit->SetData(c.dataFrom, static_cast<int>(data.size()), data.data(), clBlack));
        }
        form->FillAddressEdit(&edit, true);
        EXPECT_EQ(edit.text(), c.first);
        form->FillAddressEdit(&edit, false);
        EXPECT_EQ(edit.text(), c.last);
    }
}

TEST_F(MainFormLog, PlayBeepIsOneToneOf350HzFor400Ms)
{
    form->PlayBeep();
    EXPECT_EQ(beeps.tones(), (std::vector<std::pair<int, int>>{{350, 400}}));
}

} // namespace
