// The installed tree and the Debian package, as a user gets them: the build
// installed into a scratch prefix with `cmake --install`, its programs run
// from there with no environment but what each case names (no
// LD_LIBRARY_PATH: they find libkestrin.so through their RPATH), and the
// package built with `cpack -G DEB` and read back with dpkg-deb.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kCannotStart = 77;
// Only a program that hangs comes near this: a run takes a second or two.
constexpr int kRunLimitMs = 60000;

const std::string kBuild = ORVANE_BUILD_DIR;
const std::string kLibDir = ORVANE_LIBDIR;
const std::string kVersion = ORVANE_VERSION;

bool RunsAsRoot()
{
    return ::geteuid() == 0;
}

// A scratch folder under /tmp that every user may enter, removed at the end.
class ScratchDir {
public:
    ScratchDir()
    {
        char name[] = "/tmp/orvane-install-XXXXXX";
        if (::mkdtemp(name) && ::chmod(name, 0755) == 0)
            path_ = name;
    }
    ~ScratchDir()
    {
        if (path_.empty())
            return;
        // Folders a case made read-only are opened again to be removed.
        QDirIterator it(QString::fromStdString(path_), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            ::chmod(QFile::encodeName(it.next()).constData(), 0755);
        QDir(QString::fromStdString(path_)).removeRecursively();
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    bool valid() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct Outcome {
    int code = -1; // the exit status; -1 when the program died or hung
    std::string out;
    std::string err;
    std::string what; // how it ended, for a failure message
};

std::string ReadAll(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

struct Options {
    std::vector<std::string> env; // the whole environment: nothing else is passed
    bool asNobody = false;        // under root, run as nobody, for whom permission bits bind
    std::string cwd = "/";
};

// Starts `argv` in a child; its output goes to files in `outputs`.
pid_t Start(const std::vector<std::string>& argv, const Options& options, const std::string& outputs)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const int out = ::open((outputs + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open((outputs + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(options.cwd.c_str()) != 0)
        ::_exit(kCannotStart);
    if (options.asNobody && RunsAsRoot()
        && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        ::_exit(kCannotStart);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : options.env)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    ::execve(args[0], args.data(), env.data());
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(kCannotStart);
}

Outcome Finish(pid_t pid, const std::string& outputs, int limitMs = kRunLimitMs)
{
    Outcome run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            run.what = "lost the child";
            return run;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.what = "still running after " + std::to_string(limitMs / 1000) + " s";
            run.out = ReadAll(outputs + "/out");
            run.err = ReadAll(outputs + "/err");
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.out = ReadAll(outputs + "/out");
    run.err = ReadAll(outputs + "/err");
    if (WIFEXITED(status) && WEXITSTATUS(status) != kCannotStart) {
        run.code = WEXITSTATUS(status);
        run.what = "exit " + std::to_string(run.code);
    } else if (WIFEXITED(status)) {
        run.what = "could not be started";
    } else {
        run.what = std::string("died by signal ") + ::strsignal(WTERMSIG(status));
    }
    return run;
}

Outcome RunProgram(const std::vector<std::string>& argv, const Options& options = {})
{
    ScratchDir outputs;
    if (!outputs.valid())
        return Outcome{-1, {}, {}, "no scratch folder"};
    return Finish(Start(argv, options, outputs.path()), outputs.path());
}

// The environment a tool of this machine needs (cmake, dpkg-deb).
Options Tools()
{
    Options options;
    options.env = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C"};
    return options;
}

::testing::AssertionResult Ran(const Outcome& run)
{
    if (run.code == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << run.what << "\nstdout:\n" << run.out << "\nstderr:\n" << run.err;
}

bool WaitFor(const std::string& path, int limitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::access(path.c_str(), F_OK) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string LinkTarget(const std::string& path)
{
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n > 0 && size_t(n) < sizeof target ? std::string(target, size_t(n)) : std::string();
}

// What the install holds, relative to its prefix: files and links.
std::set<std::string> ExpectedInstall()
{
    std::set<std::string> files = {
        "bin/orvane",
        "bin/orvane-sim",
        kLibDir + "/" + ORVANE_KESTRIN_FILE,
        kLibDir + "/" + ORVANE_KESTRIN_SONAME,
        kLibDir + "/" + ORVANE_KESTRIN_LINK,
        "share/orvane/samples/sample.hex",
        "share/orvane/samples/sample.asm",
        "share/applications/orvane.desktop",
        "share/icons/hicolor/scalable/apps/orvane.svg",
        "share/man/man1/orvane.1",
        "share/man/man1/orvane-cli.1",
        "share/doc/orvane/README.md",
    };
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        files.insert("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size)
                     + "/apps/orvane.png");
    if (ORVANE_HAVE_CLI)
        files.insert("bin/orvane-cli");
    return files;
}

std::set<std::string> FilesUnder(const std::string& root)
{
    std::set<std::string> files;
    const QDir base(QString::fromStdString(root));
    QDirIterator it(base.path(), QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(base.relativeFilePath(it.next()).toStdString());
    return files;
}

class InstalledTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.valid());
        prefix = scratch / "prefix";
        const Outcome install = RunProgram({ORVANE_CMAKE, "--install", kBuild, "--prefix", prefix}, Tools());
        ASSERT_TRUE(Ran(install));
    }

    // The program's own environment: no library path, a display that needs
    // no screen, unconnected ports (the machine's /dev/ttyS* stay unopened).
    std::vector<std::string> programEnv() const
    {
        return {"QT_QPA_PLATFORM=offscreen", "KESTRIN_COM1=" + scratch / "unconnected1",
                "KESTRIN_COM2=" + scratch / "unconnected2", "KESTRIN_COM3=" + scratch / "unconnected3",
                "KESTRIN_COM4=" + scratch / "unconnected4"};
    }

    ScratchDir scratch;
    std::string prefix;
};

TEST_F(InstalledTree, HoldsEveryFileOfTheProgramAndNothingElse)
{
    EXPECT_EQ(FilesUnder(prefix), ExpectedInstall());

    // The version links: the name a build links against, then the name the
    // programs ask for, then the library.
    const std::string lib = prefix + "/" + kLibDir + "/";
    EXPECT_EQ(LinkTarget(lib + ORVANE_KESTRIN_LINK), ORVANE_KESTRIN_SONAME);
    EXPECT_EQ(LinkTarget(lib + ORVANE_KESTRIN_SONAME), ORVANE_KESTRIN_FILE);
    for (const char* program : {"bin/orvane", "bin/orvane-sim"})
        EXPECT_EQ(::access((prefix + "/" + program).c_str(), X_OK), 0) << program;
    // The sample is the one the simulator road uses.
    EXPECT_EQ(ReadAll(prefix + "/share/orvane/samples/sample.hex"), ReadAll(ORVANE_SAMPLE_HEX));
    // One version: the manual pages show the project's.
    for (const char* page : {"orvane.1", "orvane-cli.1"}) {
        const std::string text = ReadAll(prefix + "/share/man/man1/" + page);
        EXPECT_NE(text.find("\"Orvane " + kVersion + "\""), std::string::npos) << page;
        EXPECT_EQ(text.find('@'), std::string::npos) << page << " holds an unfilled @VARIABLE@";
    }
}

TEST_F(InstalledTree, SimulatorRunsFromAnyFolderWithNoEnvironment)
{
    const std::string link = scratch / "com";
    Options options;
    ScratchDir outputs;
    ASSERT_TRUE(outputs.valid());
    const pid_t sim = Start({prefix + "/bin/orvane-sim", "chip", "--link", link, "--hex",
                             prefix + "/share/orvane/samples/sample.hex"},
                            options, outputs.path());
    const bool started = WaitFor(link, 30000);
    ::kill(sim, SIGTERM);
    const Outcome run = Finish(sim, outputs.path());
    EXPECT_TRUE(started) << run.what << "\n" << run.err;
    EXPECT_TRUE(Ran(run));
}

// Started where its folder is the user's (a copied portable folder), the
// program keeps its settings beside itself; where it is not, in the user's
// XDG_CONFIG_HOME, in a folder only the user may enter, and a second start
// reads them back. The closer plugin plays the user: it answers the start-up
// box and closes the main window, whose close writes the settings.
TEST_F(InstalledTree, ProgramKeepsSettingsPerUserWhereItsFolderIsNotWritable)
{
    const std::string home = scratch / "home";
    const std::string xdg = scratch / "xdg";
    const std::string report = scratch / "report";
    for (const std::string& folder : {home, xdg}) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        if (RunsAsRoot()) {
            ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        }
    }
    const std::string bin = prefix + "/bin";
    const std::string beside = bin + "/orvane.INI";
    const std::string perUser = xdg + "/orvane/orvane.INI";

    auto start = [&](bool asNobody) {
        ::unlink(report.c_str());
        ::close(::open(report.c_str(), O_WRONLY | O_CREAT, 0666));
        ::chmod(report.c_str(), 0666);
        Options options;
        options.env = programEnv();
        options.env.push_back("HOME=" + home);
        options.env.push_back("XDG_CONFIG_HOME=" + xdg);
        options.env.push_back(std::string("QT_PLUGIN_PATH=") + ORVANE_CLOSER_PLUGINS);
        options.env.push_back("QT_QPA_GENERIC_PLUGINS=orvanecloser:" + report);
        options.asNobody = asNobody;
        const Outcome run = RunProgram({bin + "/orvane"}, options);
        EXPECT_TRUE(Ran(run));
        return QString::fromStdString(ReadAll(report)).split('\n', Qt::SkipEmptyParts);
    };
    const QString failedBox = QStringLiteral("box: 打开串口失败!");

    // Its own folder, writable: beside the program, as in the build folder.
    {
        SCOPED_TRACE("writable folder");
        const QStringList seen = start(false);
        ASSERT_EQ(seen.size(), 2) << seen.join('\n').toStdString();
        EXPECT_EQ(seen[0], failedBox);
        EXPECT_TRUE(seen[1].startsWith("window:"));
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(beside)));
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(xdg + "/orvane")));
        ASSERT_EQ(::unlink(beside.c_str()), 0);
    }

    // A folder the user may not write: the settings follow the user.
    ASSERT_EQ(::chmod(bin.c_str(), 0555), 0);
    QStringList first;
    {
        SCOPED_TRACE("first start");
        first = start(true);
        ASSERT_EQ(first.size(), 2) << first.join('\n').toStdString();
        EXPECT_EQ(first[0], failedBox);
        EXPECT_TRUE(first[1].contains(" ComboBox_port=COM1 ")) << first[1].toStdString();
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(beside)));
        ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(perUser)));
        struct stat st {};
        ASSERT_EQ(::stat((xdg + "/orvane").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }

    // Another port chosen in the settings: the second start opens it.
    QFile ini(QString::fromStdString(perUser));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    QByteArray text = ini.readAll();
    ini.close();
    ASSERT_TRUE(text.contains("[ComboBox_port]\nItemIndex=0\n")) << text.toStdString();
    text.replace("[ComboBox_port]\nItemIndex=0\n", "[ComboBox_port]\nItemIndex=2\n");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(ini.write(text), text.size());
    ini.close();
    {
        SCOPED_TRACE("second start");
        const QStringList second = start(true);
        ASSERT_EQ(second.size(), 2) << second.join('\n').toStdString();
        EXPECT_EQ(second[0], failedBox);
        QString expected = first[1];
        expected.replace(" ComboBox_port=COM1 ", " ComboBox_port=COM3 ");
        EXPECT_EQ(second[1], expected);
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(beside)));
        EXPECT_TRUE(ReadAll(perUser).find("[ComboBox_port]\nItemIndex=2\n") != std::string::npos);
    }
}

#if ORVANE_HAVE_CLI
// The command line, installed: its version is the project's, and a read of
// the installed simulator gives the sample firmware it was started with.
TEST_F(InstalledTree, CommandLineShowsItsVersionAndReadsTheInstalledSimulator)
{
    const Outcome version = RunProgram({prefix + "/bin/orvane-cli", "--version"});
    ASSERT_TRUE(Ran(version));
    EXPECT_NE(version.out.find(kVersion), std::string::npos) << version.out;

    const std::string link = scratch / "com";
    ScratchDir outputs;
    ASSERT_TRUE(outputs.valid());
    const pid_t sim = Start({prefix + "/bin/orvane-sim", "chip", "--link", link, "--hex",
                             prefix + "/share/orvane/samples/sample.hex"},
                            Options{}, outputs.path());
    ASSERT_TRUE(WaitFor(link, 30000));
    const std::string out = scratch / "read.hex";
    const Outcome read = RunProgram({prefix + "/bin/orvane-cli", "--port", link, "--type", "KX-40", "read",
                                     "0000-0FFF", "--output", out});
    ::kill(sim, SIGTERM);
    EXPECT_TRUE(Ran(Finish(sim, outputs.path())));
    ASSERT_TRUE(Ran(read));
    const std::string hex = ReadAll(out);
    // The sample's first record: its code begins at 0000H.
    const std::string sample = ReadAll(prefix + "/share/orvane/samples/sample.hex");
    EXPECT_EQ(hex.substr(0, 9), sample.substr(0, 9));
    EXPECT_NE(hex.find(":00000001FF"), std::string::npos);
}
#endif

// The package: built by cpack from this build, holding the installed tree
// under /usr, its dependencies found from its programs, no maintainer
// scripts (nothing made at install time stays behind after removal), and a
// desktop entry that passes desktop-file-validate.
TEST(DebianPackage, HoldsTheInstallUnderUsrAndDeclaresTheLibrariesItNeeds)
{
    ScratchDir scratch;
    ASSERT_TRUE(scratch.valid());
    const Outcome pack = RunProgram(
        {ORVANE_CPACK, "-G", "DEB", "--config", kBuild + "/CPackConfig.cmake", "-B", scratch / "out"},
        Tools());
    ASSERT_TRUE(Ran(pack));
    const std::string deb = scratch / ("out/orvane_" + kVersion + "_amd64.deb");
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(deb))) << pack.out;

    auto field = [&](const char* name) {
        const Outcome run = RunProgram({"/usr/bin/dpkg-deb", "-f", deb, name}, Tools());
        EXPECT_TRUE(Ran(run));
        return QString::fromStdString(run.out).trimmed();
    };
    EXPECT_EQ(field("Package"), "orvane");
    EXPECT_EQ(field("Version").toStdString(), kVersion);
    EXPECT_EQ(field("Architecture"), "amd64");
    const QStringList depends = field("Depends").split(QRegularExpression(",\\s*"));
    for (const char* library : {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6"}) {
        EXPECT_TRUE(std::any_of(depends.begin(), depends.end(),
                                [&](const QString& d) { return d.startsWith(QLatin1String(library) + ' '); }))
            << library << " missing from " << depends.join(", ").toStdString();
    }

    const QString recommends = field("Recommends");
    EXPECT_TRUE(recommends.contains("fonts-wqy-microhei")) << recommends.toStdString();

    const Outcome contents = RunProgram({"/usr/bin/dpkg-deb", "-c", deb}, Tools());
    ASSERT_TRUE(Ran(contents));
    std::set<std::string> files;
    for (const QString& line : QString::fromStdString(contents.out).split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith('d'))
            continue;
        QString path = line.section(' ', 5, -1, QString::SectionSkipEmpty);
        path = path.section(" -> ", 0, 0);
        files.insert(path.mid(QStringLiteral("./usr/").size()).toStdString());
        EXPECT_TRUE(path.startsWith("./usr/")) << path.toStdString();
    }
    EXPECT_EQ(files, ExpectedInstall());

    // A maintainer script may only bring the library cache up to date for
    // the library in /usr/lib: it makes no file of its own.
    const std::string control = scratch / "control";
    ASSERT_TRUE(Ran(RunProgram({"/usr/bin/dpkg-deb", "-e", deb, control}, Tools())));
    const QStringList allowed = {
        "#!/bin/sh", "set -e", "if [ \"$1\" = \"configure\" ]; then", "if [ \"$1\" = \"remove\" ]; then",
        "ldconfig",  "fi"};
    for (const char* script : {"preinst", "postinst", "prerm", "postrm", "config"}) {
        const QString text = QString::fromStdString(ReadAll(control + "/" + script));
        for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
            EXPECT_TRUE(allowed.contains(line.trimmed())) << script << ": " << line.toStdString();
    }

    const std::string tree = scratch / "tree";
    ASSERT_TRUE(Ran(RunProgram({"/usr/bin/dpkg-deb", "-x", deb, tree}, Tools())));
    // The unpacked programs find the library the package brings, relative
    // to themselves (ld.so lists what it loads and runs nothing).
    std::vector<std::string> linked = {"orvane"};
    if (ORVANE_HAVE_CLI)
        linked.push_back("orvane-cli");
    for (const std::string& program : linked) {
        Options trace;
        trace.env = {"LD_TRACE_LOADED_OBJECTS=1"};
        const Outcome loads = RunProgram({tree + "/usr/bin/" + program}, trace);
        EXPECT_TRUE(Ran(loads));
        EXPECT_NE(loads.out.find(std::string(ORVANE_KESTRIN_SONAME) + " => " + tree + "/usr/bin/../" + kLibDir
                                 + "/" + ORVANE_KESTRIN_SONAME),
                  std::string::npos)
            << program << ":\n"
            << loads.out;
    }

    const Outcome validate = RunProgram(
        {"/usr/bin/desktop-file-validate", tree + "/usr/share/applications/orvane.desktop"}, Tools());
    EXPECT_TRUE(Ran(validate));
    EXPECT_EQ(validate.out + validate.err, "");
}

} // namespace
