/*
 * Exercises TIniFile on real files in a temporary folder: a test writes the starting bytes, reads
 * or writes keys, then compares the whole file byte for byte, so a change to a foreign line shows
 * up as well as a wrong value. Tests about permissions set up owners and modes first, run the
 * calls in a child as an unprivileged user, and get the outcome back as a small number. The parent
 * then restores access where it is needed and checks what was left on disk.
 */
#include "platform/inifile.h"
#include "platform/regularfile.h"

#include "tests/support/hostilefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = hostile::kNobody;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A file that does
// not open fails the test and reads as empty.
QByteArray readAll(const QString& name)
{
    QFile f(name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Opened without the Text flag, so line ends reach the disk exactly as given, and old content is
// truncated. The destructor closes the file, which flushes it before a TIniFile looks. A failed
// ASSERT leaves only this helper, not the calling test.
void writeAll(const QString& name, const QByteArray& data)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

class IniFileTest : public ::testing::Test {
protected:
    // Each test gets a new fixture and so an empty folder, removed with its contents at the end.
    // The INI does not exist until a test writes it.
    QTemporaryDir dir;
    QString path() const { return dir.filePath("orvane.INI"); }
};

TEST_F(IniFileTest, NamesMatchWithoutCaseAndValuesAreTrimmed)
{
    // The spaces around the name, the equals sign and the value are dropped, while the one inside
    // "a b" stays.
    writeAll(path(), "[ComboBox_Type]\n  itemindex =  3  \n[Other]\nText=  a b  \n");
    TIniFile ini(path());
    EXPECT_EQ(ini.ReadInteger("combobox_type", "ItemIndex", 0), 3);
    EXPECT_EQ(ini.ReadString("OTHER", "text", "x"), "a b");
    EXPECT_TRUE(ini.SectionExists("comboBox_TYPE"));
    EXPECT_TRUE(ini.ValueExists("Other", "TEXT"));
    EXPECT_FALSE(ini.ValueExists("Other", "Missing"));
}

TEST_F(IniFileTest, MissingFileSectionOrKeyGivesTheDefault)
{
    TIniFile ini(path());
    EXPECT_EQ(ini.ReadInteger("ComboBox_rate", "ItemIndex", 5), 5);
    EXPECT_EQ(ini.ReadString("A", "B", "dflt"), "dflt");
    // Reading must not create the file.
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(IniFileTest, ReadIntegerAcceptsDecimalAndHexOnly)
{
    struct Case {
        const char* value;
        int expected;
    };
    // The whole value has to be a number: "12abc", "1.5" and a bare "0x" give the default 99. So
    // does 99999999999, which does not fit in 32 bits, while 0xFFFFFFFF does fit and is taken as a
    // bit pattern, giving -1.
    const Case cases[] = {
        {"12", 12}, {"-3", -3},  {"0x1F", 31}, {"$ff", 255},        {"abc", 99},        {"12abc", 99},
        {"", 99},   {"1.5", 99}, {"0x", 99},   {"99999999999", 99}, {"0xFFFFFFFF", -1}, {"+7", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Each round replaces the file, and the temporary TIniFile below is built after that, so
        // it sees the new value.
        writeAll(path(), QByteArray("[S]\nK=") + c.value + "\n");
        EXPECT_EQ(TIniFile(path()).ReadInteger("S", "K", 99), c.expected);
    }
}

TEST_F(IniFileTest, BackslashesAndOtherTextStayAsWritten)
{
    TIniFile ini(path());
    // QSettings' INI format would escape or quote these characters; here they must reach the file
    // unchanged.
    ASSERT_TRUE(ini.WriteString("OpenDialog", "InitialDir", "C:\\firm ware\\a\"b,c.hex"));
    EXPECT_EQ(ini.ReadString("OpenDialog", "InitialDir", ""), "C:\\firm ware\\a\"b,c.hex");
    EXPECT_EQ(readAll(path()), "[OpenDialog]\nInitialDir=C:\\firm ware\\a\"b,c.hex\n");
}

TEST_F(IniFileTest, WritesKeepForeignLinesAndAppendNewKeysToTheirSection)
{
    writeAll(path(), "; settings\r\n[ComboBox_sort]\r\nItemIndex=1\r\nUnknown=keep\r\n\r\n"
                     "[Read_form]\r\nCheckBox_sound=1\r\n");
    TIniFile ini(path());
    // The key is found despite its different case, and the line keeps the file's spelling,
    // ItemIndex.
    ASSERT_TRUE(ini.WriteInteger("comboBox_sort", "ITEMINDEX", 0));
    // Extra goes after the section's last key but before the blank line that separates it from
    // [Read_form].
    ASSERT_TRUE(ini.WriteInteger("ComboBox_sort", "Extra", 7));
    // A section that does not exist yet is added at the end, after a blank line.
    ASSERT_TRUE(ini.WriteString("ComboBox_osc", "Text", "11"));
    EXPECT_EQ(readAll(path()),
              "; settings\r\n[ComboBox_sort]\r\nItemIndex=0\r\nUnknown=keep\r\nExtra=7\r\n\r\n"
              "[Read_form]\r\nCheckBox_sound=1\r\n\r\n[ComboBox_osc]\r\nText=11\r\n");
}

TEST_F(IniFileTest, FirstOfDuplicateKeysIsReadAndWritten)
{
    writeAll(path(), "[S]\nK=1\nK=2\n");
    TIniFile ini(path());
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 1);
    // Read and write must pick the same line; changing K=2 instead would leave the next read still
    // returning 1.
    ASSERT_TRUE(ini.WriteInteger("S", "K", 5));
    EXPECT_EQ(readAll(path()), "[S]\nK=5\nK=2\n");
}

TEST_F(IniFileTest, LinesTheProgramDoesNotWriteKeepTheirBytes)
{
    // GBK text in a foreign section, mixed line ends and a last line without
    // a break: only the written key's line changes; added lines take the
    // file's first line end.
    const QByteArray gbk = "\xc4\xe3\xba\xc3";
    // These bytes are not valid UTF-8, so decoding and re-encoding the whole file as UTF-8 would
    // damage them.
    writeAll(path(), "[Viewcom_form]\r\nName=" + gbk
                         + "\r\n[ComboBox_port]\nitemindex = 1\n"
                           "Note="
                         + gbk + "\n; " + gbk);
    TIniFile ini(path());
    ASSERT_TRUE(ini.WriteInteger("ComboBox_port", "ItemIndex", 2));
    // The rewritten line loses the spaces around its equals sign but keeps its own name spelling
    // and its plain \n.
    EXPECT_EQ(readAll(path()), "[Viewcom_form]\r\nName=" + gbk
                                   + "\r\n[ComboBox_port]\nitemindex=2\n"
                                     "Note="
                                   + gbk + "\n; " + gbk);
    ASSERT_TRUE(ini.WriteInteger("ComboBox_port", "Extra", 3));
    ASSERT_TRUE(ini.WriteString("ComboBox_osc", "Text", "11"));
    // The last line had no break, so it gets one before Extra is added. The break and the new
    // lines are \r\n, as on the first line, although the lines just above end in \n.
    EXPECT_EQ(readAll(path()), "[Viewcom_form]\r\nName=" + gbk
                                   + "\r\n[ComboBox_port]\nitemindex=2\n"
                                     "Note="
                                   + gbk + "\n; " + gbk
                                   + "\r\nExtra=3\r\n"
                                     "\r\n[ComboBox_osc]\r\nText=11\r\n");
}

TEST_F(IniFileTest, AReadOnlyFolderRewritesAWritableFileInPlaceAndRefusesTheRest)
{
    // Root is not held back by permission bits, so the writes have to run as an ordinary user for
    // the modes below to matter.
    if (!hostile::HasUnprivilegedUser())
        GTEST_SKIP() << "no unprivileged user to run the writes as";
    // The folder takes no new file; one INI in it may be written, one is
    // write-protected, and a third does not exist yet.
    const QString folder = dir.filePath("ro");
    ASSERT_TRUE(QDir(dir.path()).mkdir("ro"));
    const QString writable = folder + "/orvane.INI";
    const QString protectedIni = folder + "/other.INI";
    writeAll(writable, "[S]\r\nK=12345\r\n[T]\nX=\xb0\xa1\n");
    writeAll(protectedIni, "[S]\nK=1\n");
    QFile::setPermissions(protectedIni, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    // Only root can give files away. The child must own them, or the owner bits set here would not
    // apply to it.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(qPrintable(folder), kNobody, kNobody), 0);
        ASSERT_EQ(chown(qPrintable(writable), kNobody, kNobody), 0);
        ASSERT_EQ(chown(qPrintable(protectedIni), kNobody, kNobody), 0);
        // A temporary folder is open to its owner alone; the execute bit for others lets the child
        // pass through to the folder inside.
        QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther);
    }
    // Done after the files are made: without the write bit, no file can be created, renamed or
    // removed in this folder.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);

    // The copy of the old text goes to the user's cache folder meanwhile.
    const std::string cache = hostile::NobodysFolder(dir.filePath("cache").toStdString());
    // Each write that succeeds sets its own bit: 1 for the writable INI, 2 for the protected one,
    // 4 for the new one. The expected result 1 therefore means that only the first went through.
    const int results = hostile::RunInChild({true, -1, cache}, [&] {
        return (TIniFile(writable).WriteInteger("S", "K", 2) ? 1 : 0)
               | (TIniFile(protectedIni).WriteInteger("S", "K", 2) ? 2 : 0)
               | (TIniFile(folder + "/new.INI").WriteInteger("S", "K", 2) ? 4 : 0);
    });
    // Restored before any ASSERT can leave the test, so that the temporary folder can still be
    // removed.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_GE(results, 0);
    EXPECT_EQ(results, 1);
    // The shorter text leaves no tail of the old one behind.
    EXPECT_EQ(readAll(writable), "[S]\r\nK=2\r\n[T]\nX=\xb0\xa1\n");
    EXPECT_EQ(readAll(protectedIni), "[S]\nK=1\n");
    EXPECT_FALSE(QFile::exists(folder + "/new.INI"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
}

TEST_F(IniFileTest, AWriteProtectedFileIsRefusedEvenForRoot)
{
    writeAll(path(), "[S]\nK=1\n");
    // The folder stays writable, so replacing the file by a rename would work, and root could even
    // open it for writing. The refusal has to come from looking at the file's mode.
    QFile::setPermissions(path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    TIniFile ini(path());
    EXPECT_FALSE(ini.WriteInteger("S", "K", 2));
    EXPECT_EQ(readAll(path()), "[S]\nK=1\n");
}

TEST_F(IniFileTest, WriteFailsWhenTheFileCannotBeReplaced)
{
    // The parent folders do not exist, and the write does not make them.
    EXPECT_FALSE(TIniFile(dir.filePath("no/such/folder/orvane.INI")).WriteInteger("S", "K", 2));
    // A folder in the file's place cannot be replaced by a file (even for root).
    QDir(dir.path()).mkdir("orvane.INI");
    EXPECT_FALSE(TIniFile(path()).WriteInteger("S", "K", 2));
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

TEST_F(IniFileTest, ValuesWithLineBreaksAreRefused)
{
    TIniFile ini(path());
    // Written as is, the value would spill over into a second line and be read back as a key b of
    // its own.
    EXPECT_FALSE(ini.WriteString("S", "K", "a\nb=c"));
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(IniFileTest, AKeyIsLookedForInItsOwnSectionOnly)
{
    // [A] lacks the key that [B] right after it has: reading [A] gives the
    // default, and writing [A] adds the key there, leaving [B]'s alone.
    writeAll(path(), "[A]\nOther=1\n[B]\nItemIndex=4\n");
    TIniFile ini(path());
    // The default differs from the 4 in [B], so a search that ran on past the end of [A] would
    // show.
    EXPECT_EQ(ini.ReadInteger("A", "ItemIndex", -9), -9);
    EXPECT_FALSE(ini.ValueExists("A", "ItemIndex"));
    ASSERT_TRUE(ini.WriteInteger("A", "ItemIndex", 2));
    EXPECT_EQ(readAll(path()), "[A]\nOther=1\nItemIndex=2\n[B]\nItemIndex=4\n");
}

TEST_F(IniFileTest, ValuesWithACarriageReturnAreRefused)
{
    writeAll(path(), "[S]\nK=1\n");
    TIniFile ini(path());
    EXPECT_FALSE(ini.WriteString("S", "K", "a\rb"));
    // A \r at the end would merge with a following \n into a \r\n line end, and the value would
    // not read back as written.
    EXPECT_FALSE(ini.WriteString("S", "K", "a\r"));
    EXPECT_EQ(readAll(path()), "[S]\nK=1\n");
}

// Something other than a settings file under the INI's name: it is never
// opened (a FIFO would stop start-up until a writer came), reads as no
// keys, and every write fails, leaving the node as it was.
TEST_F(IniFileTest, AnythingButARegularFileReadsAsEmptyAndIsNeverWritten)
{
    for (const hostile::NodeKind& kind :
         hostile::NoRegularFileKinds(dir.filePath("real.fifo").toStdString())) {
        SCOPED_TRACE(kind.name);
        const std::string p = path().toStdString();
        ASSERT_TRUE(kind.make(p));
        // The canonical path follows links, so for a link the watch sits on the FIFO itself.
        auto watch = hostile::WatchIfFifo(QFileInfo(path()).canonicalFilePath().toStdString());
        // lstat does not follow links, so a link that was replaced by a regular file shows up as a
        // changed mode.
        struct stat before {};
        ASSERT_EQ(::lstat(p.c_str(), &before), 0);
        TIniFile ini(path());
        EXPECT_EQ(ini.ReadInteger("ComboBox_sort", "ItemIndex", 7), 7);
        EXPECT_FALSE(ini.SectionExists("ComboBox_sort"));
        EXPECT_FALSE(ini.WriteInteger("ComboBox_sort", "ItemIndex", 1));
        struct stat after {};
        ASSERT_EQ(::lstat(p.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << "the node keeps its kind";
        EXPECT_EQ(after.st_ino, before.st_ino) << "nothing was put in its place";
        if (watch) {
            EXPECT_FALSE(watch->opened()) << "the FIFO was opened";
        }
        // The watch is let go before its node is removed. Of the calls below, unlink removes
        // anything but a folder and rmdir only a folder, so the name is free for the next kind.
        watch.reset();
        ::unlink(p.c_str());
        ::rmdir(p.c_str());
        ::unlink(dir.filePath("real.fifo").toStdString().c_str());
    }
}

TEST_F(IniFileTest, AFileThatCannotBeReadIsNeverWritten)
{
    if (!hostile::HasUnprivilegedUser())
        GTEST_SKIP() << "no unprivileged user to run the writes as";
    // Writable but not readable for the user: a write would keep only its
    // own key and lose every other section.
    // The folder takes new files, so nothing but the read stops the write.
    const QString folder = dir.filePath("rw");
    ASSERT_TRUE(QDir(dir.path()).mkdir("rw"));
    const QString name = folder + "/orvane.INI";
    const QByteArray text = "[Foreign]\r\nKeep=1\r\n[ComboBox_sort]\r\nItemIndex=0\r\n";
    writeAll(name, text);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(qPrintable(folder), hostile::kNobody, hostile::kNobody), 0);
        ASSERT_EQ(chown(qPrintable(name), hostile::kNobody, hostile::kNobody), 0);
        QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther);
    }
    // Comes after the text is written and the owner is changed; from here on the owner may write
    // the file but not read it.
    QFile::setPermissions(name, QFile::WriteOwner);
    // Bit 1 means the read gave the default 5 rather than the stored 0, bit 2 that the write
    // succeeded.
    const int results = hostile::RunInChild({true, -1}, [&] {
        TIniFile ini(name);
        return (ini.ReadInteger("ComboBox_sort", "ItemIndex", 5) == 5 ? 1 : 0)
               | (ini.WriteInteger("ComboBox_sort", "ItemIndex", 1) ? 2 : 0);
    });
    // The comparison below has to read the file again, which an ordinary user could not do with
    // the mode above.
    QFile::setPermissions(name, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_GE(results, 0);
    EXPECT_EQ(results, 1) << "read as no keys, write refused";
    EXPECT_EQ(readAll(name), text);
}

TEST_F(IniFileTest, AnInPlaceWriteOnAFullDiskFailsAndLeavesTheFileWhole)
{
    if (!hostile::HasUnprivilegedUser())
        GTEST_SKIP() << "no unprivileged user to run the writes as";
    // A folder that takes no new files leaves writing in place as the only way to save.
    const QString folder = dir.filePath("ro");
    ASSERT_TRUE(QDir(dir.path()).mkdir("ro"));
    const QString ini = folder + "/orvane.INI";
    QByteArray text = "[Foreign]\r\n";
    for (int i = 0; i < 40; ++i)
        text += "Key" + QByteArray::number(i) + "=some value that must stay\r\n";
    writeAll(ini, text);
    const hostile::ClosedFolder closed(dir.path().toStdString(), folder.toStdString(), {ini.toStdString()});
    ASSERT_TRUE(closed.made());
    struct Case {
        const char* name;
        long long fileSizeLimit;
        qint64 faultAfter;
    };
    // The text is 1321 bytes, and replacing the 25 characters of Key0's value by 64 makes it 1360,
    // which is over the first row's limit of 1329. In the second row the failure comes after
    // Key0's line, whose new value ends at byte 80, so the old bytes have to be put back.
    const Case cases[] = {
        {"no room for the longer text", text.size() + 8, -1},
        {"the disk fails half way", -1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cache = hostile::NobodysFolder(dir.filePath("cache").toStdString());
        const int result = hostile::RunInChild({true, c.fileSizeLimit, cache}, [&] {
            // Set inside the child, so the fault does not carry over to this process or to the
            // next row.
            FailInPlaceWrites(c.faultAfter);
            // The first key: new bytes left in place differ from the old ones.
            return TIniFile(ini).WriteString("Foreign", "Key0", QString(64, QLatin1Char('1'))) ? 1 : 0;
        });
        ASSERT_GE(result, 0);
        EXPECT_EQ(result, 0) << "the failed write is reported";
        EXPECT_EQ(readAll(ini), text);
    }
}

TEST(IniFilePath, DefaultsBesideTheProgramAndCanBeOverridden)
{
    EXPECT_TRUE(iniFilePath().endsWith(".INI"));
    setIniFilePath("/tmp/x/test.INI");
    EXPECT_EQ(iniFilePath(), "/tmp/x/test.INI");
    // An empty path drops the override, which would otherwise stay in force for later tests in the
    // same process.
    setIniFilePath(QString());
    EXPECT_NE(iniFilePath(), "/tmp/x/test.INI");
}

} // namespace
