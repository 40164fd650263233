#include "platform/inifile.h"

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

constexpr uid_t kNobody = 65534;
constexpr int kCannotDrop = 77;

QByteArray readAll(const QString& name)
{
    QFile f(name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

void writeAll(const QString& name, const QByteArray& data)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

class IniFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("orvane.INI"); }
};

TEST_F(IniFileTest, NamesMatchWithoutCaseAndValuesAreTrimmed)
{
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
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(IniFileTest, ReadIntegerAcceptsDecimalAndHexOnly)
{
    struct Case {
        const char* value;
        int expected;
    };
    const Case cases[] = {
        {"12", 12}, {"-3", -3},  {"0x1F", 31}, {"$ff", 255},        {"abc", 99},        {"12abc", 99},
        {"", 99},   {"1.5", 99}, {"0x", 99},   {"99999999999", 99}, {"0xFFFFFFFF", -1}, {"+7", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        writeAll(path(), QByteArray("[S]\nK=") + c.value + "\n");
        EXPECT_EQ(TIniFile(path()).ReadInteger("S", "K", 99), c.expected);
    }
}

TEST_F(IniFileTest, BackslashesAndOtherTextStayAsWritten)
{
    TIniFile ini(path());
    ASSERT_TRUE(ini.WriteString("OpenDialog", "InitialDir", "C:\\firm ware\\a\"b,c.hex"));
    EXPECT_EQ(ini.ReadString("OpenDialog", "InitialDir", ""), "C:\\firm ware\\a\"b,c.hex");
    EXPECT_EQ(readAll(path()), "[OpenDialog]\nInitialDir=C:\\firm ware\\a\"b,c.hex\n");
}

TEST_F(IniFileTest, WritesKeepForeignLinesAndAppendNewKeysToTheirSection)
{
    writeAll(path(), "; settings\r\n[ComboBox_sort]\r\nItemIndex=1\r\nUnknown=keep\r\n\r\n"
                     "[Read_form]\r\nCheckBox_sound=1\r\n");
    TIniFile ini(path());
    ASSERT_TRUE(ini.WriteInteger("comboBox_sort", "ITEMINDEX", 0));
    ASSERT_TRUE(ini.WriteInteger("ComboBox_sort", "Extra", 7));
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
    ASSERT_TRUE(ini.WriteInteger("S", "K", 5));
    EXPECT_EQ(readAll(path()), "[S]\nK=5\nK=2\n");
}

TEST_F(IniFileTest, LinesTheProgramDoesNotWriteKeepTheirBytes)
{
    // GBK text in a foreign section, mixed line ends and a last line without
    // a break: only the written key's line changes; added lines take the
    // file's first line end.
    const QByteArray gbk = "\xc4\xe3\xba\xc3";
    writeAll(path(), "[Viewcom_form]\r\nName=" + gbk
                         + "\r\n[ComboBox_port]\nitemindex = 1\n"
                           "Note="
                         + gbk + "\n; " + gbk);
    TIniFile ini(path());
    ASSERT_TRUE(ini.WriteInteger("ComboBox_port", "ItemIndex", 2));
    EXPECT_EQ(readAll(path()), "[Viewcom_form]\r\nName=" + gbk
                                   + "\r\n[ComboBox_port]\nitemindex=2\n"
                                     "Note="
                                   + gbk + "\n; " + gbk);
    ASSERT_TRUE(ini.WriteInteger("ComboBox_port", "Extra", 3));
    ASSERT_TRUE(ini.WriteString("ComboBox_osc", "Text", "11"));
    EXPECT_EQ(readAll(path()), "[Viewcom_form]\r\nName=" + gbk
                                   + "\r\n[ComboBox_port]\nitemindex=2\n"
                                     "Note="
                                   + gbk + "\n; " + gbk
                                   + "\r\nExtra=3\r\n"
                                     "\r\n[ComboBox_osc]\r\nText=11\r\n");
}

// Runs `body` in a child process under an unprivileged user, so that
// permission bits bind even when the tests run as root. Returns the child's
// exit code, or -1 when no unprivileged user can be taken on.
int runUnprivileged(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(kCannotDrop);
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == kCannotDrop)
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(IniFileTest, AReadOnlyFolderRewritesAWritableFileInPlaceAndRefusesTheRest)
{
    // The folder takes no new file; one INI in it may be written, one is
    // write-protected, and a third does not exist yet.
    const QString folder = dir.filePath("ro");
    ASSERT_TRUE(QDir(dir.path()).mkdir("ro"));
    const QString writable = folder + "/orvane.INI";
    const QString protectedIni = folder + "/other.INI";
    writeAll(writable, "[S]\r\nK=12345\r\n[T]\nX=\xb0\xa1\n");
    writeAll(protectedIni, "[S]\nK=1\n");
    QFile::setPermissions(protectedIni, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(qPrintable(folder), kNobody, kNobody), 0);
        ASSERT_EQ(chown(qPrintable(writable), kNobody, kNobody), 0);
        ASSERT_EQ(chown(qPrintable(protectedIni), kNobody, kNobody), 0);
        QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther);
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);

    const int results = runUnprivileged([&] {
        return (TIniFile(writable).WriteInteger("S", "K", 2) ? 1 : 0)
               | (TIniFile(protectedIni).WriteInteger("S", "K", 2) ? 2 : 0)
               | (TIniFile(folder + "/new.INI").WriteInteger("S", "K", 2) ? 4 : 0);
    });
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (results < 0)
        GTEST_SKIP() << "no unprivileged user to run the writes as";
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
    QFile::setPermissions(path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    TIniFile ini(path());
    EXPECT_FALSE(ini.WriteInteger("S", "K", 2));
    EXPECT_EQ(readAll(path()), "[S]\nK=1\n");
}

TEST_F(IniFileTest, WriteFailsWhenTheFileCannotBeReplaced)
{
    EXPECT_FALSE(TIniFile(dir.filePath("no/such/folder/orvane.INI")).WriteInteger("S", "K", 2));
    // A folder in the file's place cannot be replaced by a file (even for root).
    QDir(dir.path()).mkdir("orvane.INI");
    EXPECT_FALSE(TIniFile(path()).WriteInteger("S", "K", 2));
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

TEST_F(IniFileTest, ValuesWithLineBreaksAreRefused)
{
    TIniFile ini(path());
    EXPECT_FALSE(ini.WriteString("S", "K", "a\nb=c"));
    EXPECT_FALSE(QFile::exists(path()));
}

TEST(IniFilePath, DefaultsBesideTheProgramAndCanBeOverridden)
{
    EXPECT_TRUE(iniFilePath().endsWith(".INI"));
    setIniFilePath("/tmp/x/test.INI");
    EXPECT_EQ(iniFilePath(), "/tmp/x/test.INI");
    setIniFilePath(QString());
    EXPECT_NE(iniFilePath(), "/tmp/x/test.INI");
}

} // namespace
