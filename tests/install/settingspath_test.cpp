// Where the program keeps its settings: beside itself when the user may
// write its folder (a build folder, a copied portable folder), else in the
// user's own configuration folder, made private on the way. Each case runs
// in a child as an unprivileged user (nobody under root), for whom a
// read-only folder is read-only.
#include "platform/inifile.h"
#include "tests/support/hostilefiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using hostile::ChildOptions;
using hostile::RunInChild;

class SettingsPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/orvane-settingspath-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root_ = name;
        ASSERT_EQ(::chmod(name, 0755), 0);
    }
    void TearDown() override
    {
        if (!root_.empty()) {
            ::chmod((root_ + "/readonly").c_str(), 0755);
            QDir(QString::fromStdString(root_)).removeRecursively();
        }
    }
    // A folder the child's user may write.
    std::string usersFolder(const std::string& name) { return hostile::NobodysFolder(root_ + "/" + name); }

    std::string root_;
};

int Fail(const char* what, const QString& got)
{
    std::fprintf(stderr, "%s: %s\n", what, got.toLocal8Bit().constData());
    return 1;
}

int ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The settings land where they are expected, and a write there works and
// reads back: the folder exists by the first write.
int Check(const QString& program, const QString& expected)
{
    const QString got = iniFilePathFor(program);
    if (got != expected)
        return Fail("settings path", got + " (expected " + expected + ")");
    // Finding the path makes nothing; the first write makes the folder.
    const QString folder = QFileInfo(got).absolutePath();
    if (!QFileInfo(program).absolutePath().startsWith(folder) && QFileInfo::exists(folder))
        return Fail("made before the first write", folder);
    TIniFile ini(got);
    if (!ini.WriteInteger(QStringLiteral("ComboBox_port"), QStringLiteral("ItemIndex"), 2))
        return Fail("cannot write", got);
    if (TIniFile(got).ReadInteger(QStringLiteral("ComboBox_port"), QStringLiteral("ItemIndex"), -1) != 2)
        return Fail("cannot read back", got);
    return 0;
}

TEST_F(SettingsPath, FollowsTheUserWhereTheProgramFolderIsNotTheirs)
{
    ASSERT_TRUE(hostile::HasUnprivilegedUser()) << "needs root or an unprivileged user";
    const QString root = QString::fromStdString(root_);
    const std::string writable = usersFolder("portable");
    const std::string home = usersFolder("home");
    const std::string xdg = usersFolder("xdg");
    ASSERT_EQ(::mkdir((root_ + "/readonly").c_str(), 0555), 0);
    ASSERT_EQ(::chmod((root_ + "/readonly").c_str(), 0555), 0);

    enum class Xdg { Absolute, Unset, Relative };
    struct Case {
        const char* name;
        QString program;
        Xdg xdg;
        QString expected;
    };
    const QString readonly = root + "/readonly/orvane";
    const Case cases[] = {
        {"writable folder", QString::fromStdString(writable) + "/orvane", Xdg::Absolute,
         QString::fromStdString(writable) + "/orvane.INI"},
        {"read-only folder", readonly, Xdg::Absolute, root + "/xdg/orvane/orvane.INI"},
        {"read-only folder, no XDG_CONFIG_HOME", readonly, Xdg::Unset,
         root + "/home/.config/orvane/orvane.INI"},
        {"read-only folder, relative XDG_CONFIG_HOME", readonly, Xdg::Relative,
         root + "/home/.config/orvane/orvane.INI"},
        {"named after the program", root + "/readonly/orvane-2", Xdg::Absolute,
         root + "/xdg/orvane/orvane-2.INI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(QString::fromStdString(xdg)).removeRecursively();
        QDir(QString::fromStdString(home)).removeRecursively();
        hostile::NobodysFolder(home);
        hostile::NobodysFolder(xdg);
        ASSERT_EQ(::chmod(xdg.c_str(), 0755), 0);
        const int code = RunInChild(ChildOptions(true), [&] {
            ::setenv("HOME", home.c_str(), 1);
            if (c.xdg == Xdg::Absolute)
                ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
            else if (c.xdg == Xdg::Relative)
                ::setenv("XDG_CONFIG_HOME", "xdg", 1);
            else
                ::unsetenv("XDG_CONFIG_HOME");
            if (const int failed = Check(c.program, c.expected))
                return failed;
            const QString folder = QFileInfo(c.expected).absolutePath();
            if (folder.startsWith(QString::fromStdString(writable)))
                return QFileInfo::exists(QString::fromStdString(xdg) + "/orvane")
                               || QFileInfo::exists(QString::fromStdString(home) + "/.config")
                           ? Fail("a configuration folder was made for", c.program)
                           : 0;
            // New folders are the user's alone; an existing one keeps its rights.
            if (ModeOf(folder) != 0700)
                return Fail("not private", folder);
            if (c.xdg != Xdg::Absolute && ModeOf(QString::fromStdString(home) + "/.config") != 0700)
                return Fail("not private", QString::fromStdString(home) + "/.config");
            if (c.xdg == Xdg::Absolute && ModeOf(QString::fromStdString(xdg)) != 0755)
                return Fail("rights changed", QString::fromStdString(xdg));
            return 0;
        });
        EXPECT_EQ(code, 0);
    }
}

// A program installed under /usr or /usr/local never writes beside itself,
// even for root, who may write those folders: they belong to the package
// manager and the administrator.
TEST_F(SettingsPath, ProgramInstalledForTheSystemKeepsSettingsPerUserEvenForRoot)
{
    const std::string xdg = usersFolder("xdg");
    for (const char* program : {"/usr/bin/orvane", "/usr/local/bin/orvane"}) {
        SCOPED_TRACE(program);
        const int code = RunInChild(ChildOptions(false), [&] {
            ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
            const QString got = iniFilePathFor(QString::fromLatin1(program));
            return got == QString::fromStdString(xdg) + "/orvane/orvane.INI" ? 0 : Fail("settings path", got);
        });
        EXPECT_EQ(code, 0);
    }
}

} // namespace
