// Two copies of the program at once: one saves a file while the other waits,
// so neither mixes a file nor loses a setting, and no read sees half a save.
#include "platform/clock.h"
#include "platform/folderlock.h"
#include "platform/inifile.h"
#include "platform/regularfile.h"

#include "tests/support/fakeclock.h"
#include "tests/support/filetext.h"
#include "tests/support/hostilefiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include <grp.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One end of a pipe each way between the test and a child.
struct Channel {
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    Channel()
    {
        EXPECT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(fromChild, O_CLOEXEC), 0);
    }
    ~Channel()
    {
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            ::close(fd);
    }
    // In the child.
    void tell(char c) const { (void)!::write(fromChild[1], &c, 1); }
    void awaitGo() const
    {
        char c;
        (void)!::read(toChild[0], &c, 1);
    }
    // In the test: the child's next word, or 0 when it has ended.
    char hear() const
    {
        char c = 0;
        return ::read(fromChild[0], &c, 1) == 1 ? c : 0;
    }
    void go() const { (void)!::write(toChild[1], "g", 1); }
    // In the test, once the child runs: its end is its own, so that its end
    // is heard.
    void started()
    {
        ::close(fromChild[1]);
        fromChild[1] = -1;
    }
};

pid_t Spawn(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    return pid;
}

int ExitCode(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first program: stops at its first write of content, half of it written
// where the file itself takes it (as a write cut by the scheduler would
// be), and tells the test; goes on when told.
const Channel* firstChannel = nullptr;
ino_t firstTarget = 0;
bool firstStopped = false;

int StopAtFirstWrite(const SaveStep& step)
{
    struct stat st {};
    if (firstStopped || step.kind != SaveStep::Write || step.fd < 0 || ::fstat(step.fd, &st) != 0)
        return 0;
    firstStopped = true;
    if (st.st_ino == firstTarget && step.size > 1)
        (void)::pwrite(step.fd, step.data, static_cast<size_t>(step.size / 2), step.offset);
    firstChannel->tell('p');
    firstChannel->awaitGo();
    return 0;
}

// The second program's clock: every pause of its wait for the lock is told
// to the test, and with `lockStep` waits for the test's word.
class ToldClock : public Clock {
public:
    ToldClock(const Channel& channel, bool lockStep) : channel_(channel), lockStep_(lockStep) {}
    void sleep(int ms) override
    {
        channel_.tell('w');
        if (lockStep_)
            channel_.awaitGo();
        else
            ::usleep(static_cast<useconds_t>(ms) * 1000);
    }
    std::int64_t nowMs() override { return 0; }

private:
    const Channel& channel_;
    bool lockStep_;
};

const QByteArray kOld = ":10000000020030758107120040800000000000000029\r\n:00000001FF\r\n";
const QByteArray kFirst = ":0300000002003EBB\r\n:00000001FF\r\n";
const QByteArray kSecond = ":0300000002010000FA\r\n:020010001234A8\r\n:00000001FF\r\n";

// While the first program is in the middle of its save, the second one's save,
// settings write or read waits for it; both then end well.
TEST(TwoPrograms, OneWaitsWhileTheOtherSaves)
{
    enum class Act { Save, SaveLinked, Settings, Read };
    struct Case {
        const char* name;
        Act act;
        // Run as nobody (under root; else as the user itself) in a folder it
        // may write but not read, which takes no lock of its own: a lock file
        // in the user's runtime folder stands in.
        bool unreadableFolder = false;
    };
    const Case cases[] = {
        {"two saves of one file", Act::Save},
        {"two saves of a file with a second link", Act::SaveLinked},
        {"two programs write their own settings", Act::Settings},
        {"a read while a file with a second link is saved", Act::Read},
        {"two saves in a folder the user may not read", Act::Save, true},
        {"a read in a folder the user may not read", Act::Read, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unreadableFolder && !hostile::HasUnprivilegedUser()) {
            hostile::RowNotRun(c.name, "needs a user for whom the folder's bits bind");
            continue;
        }
        const bool asNobody = c.unreadableFolder && ::geteuid() == 0;
        QTemporaryDir top;
        const QString folder = top.filePath("work");
        ASSERT_TRUE(QDir().mkdir(folder));
        const QString target = folder + (c.act == Act::Settings ? "/orvane.INI" : "/image.hex");
        writeAll(target, c.act == Act::Settings ? QByteArray("[Other]\r\nKeep=1\r\n") : kOld);
        if (c.act != Act::Save) {
            ASSERT_EQ(::link(native(target).c_str(), native(folder + "/other name").c_str()), 0);
        }
        const std::string runtime = hostile::NobodysFolder(native(top.filePath("runtime")));
        if (c.unreadableFolder) {
            ASSERT_EQ(::chmod(native(top.path()).c_str(), 0711), 0);
            if (asNobody) {
                ASSERT_EQ(::chown(native(target).c_str(), hostile::kNobody, hostile::kNobody), 0);
            }
            ASSERT_EQ(::chmod(native(folder).c_str(), 0333), 0);
        }
        // Each program as the user it runs as.
        const auto asUser = [&] {
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            return !asNobody
                   || (::setgroups(0, nullptr) == 0 && ::setgid(hostile::kNobody) == 0
                       && ::setuid(hostile::kNobody) == 0);
        };
        struct stat st {};
        ASSERT_EQ(::stat(native(target).c_str(), &st), 0);

        Channel first;
        const pid_t a = Spawn([&] {
            if (!asUser())
                return hostile::kCannotStart;
            firstChannel = &first;
            firstTarget = st.st_ino;
            WatchSaveSteps(StopAtFirstWrite);
            if (c.act == Act::Settings)
                return TIniFile(target).WriteString("First", "Key", "1") ? 0 : 1;
            return WriteRegularFile(target, kFirst, true) ? 0 : 1;
        });
        first.started();
        ASSERT_EQ(first.hear(), 'p') << "the first program never began its write";
        Channel second;
        const pid_t b = Spawn([&] {
            if (!asUser())
                return hostile::kCannotStart;
            ToldClock clock(second, false);
            ScopedClock scoped(clock);
            switch (c.act) {
            case Act::Settings:
                return TIniFile(target).WriteString("Second", "Key", "2") ? 0 : 1;
            case Act::Read: {
                QByteArray contents;
                return ReadRegularFile(target, 1 << 20, contents) == FileRead::Done && contents == kFirst ? 0
                                                                                                          : 1;
            }
            case Act::Save:
            case Act::SaveLinked:
                break;
            }
            return WriteRegularFile(target, kSecond, true) ? 0 : 1;
        });
        second.started();
        EXPECT_EQ(second.hear(), 'w')
            << "the second program went ahead in the middle of the first one's save";
        first.go();
        EXPECT_EQ(ExitCode(a), 0);
        EXPECT_EQ(ExitCode(b), 0);
        switch (c.act) {
        case Act::Settings:
            EXPECT_EQ(readAll(target),
                      "[Other]\r\nKeep=1\r\n\r\n[First]\r\nKey=1\r\n\r\n[Second]\r\nKey=2\r\n");
            break;
        case Act::Read:
            EXPECT_EQ(readAll(target), kFirst);
            break;
        case Act::Save:
        case Act::SaveLinked:
            EXPECT_EQ(readAll(target), kSecond);
            EXPECT_EQ(readAll(target + ".bak"), kOld);
            break;
        }
        // Open again, so that its files can go with the test's folder.
        ::chmod(native(folder).c_str(), 0755);
    }
}

// A settings write reads the file only once the folder is its own: while a
// reader keeps the folder, the write waits without having read, and keeps
// the key another program writes before its turn comes.
TEST(TwoPrograms, ASettingsWriteReadsTheFileOnlyWhenItsTurnComes)
{
    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    const QString folder = top.filePath("work");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString ini = folder + "/orvane.INI";
    writeAll(ini, "[Other]\r\nKeep=1\r\n");
    const std::string runtime = native(top.filePath("runtime"));
    const std::string cache = native(top.filePath("cache"));
    const auto ownFolders = [&] {
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    };
    FolderLock reader;
    ASSERT_TRUE(reader.lock(QDir(folder).canonicalPath(), FolderLock::Mode::Shared));

    Channel second;
    const pid_t b = Spawn([&] {
        reader.release(); // the reader's lock is the test's alone
        ownFolders();
        ToldClock clock(second, true);
        ScopedClock scoped(clock);
        return TIniFile(ini).WriteString("Second", "Key", "2") ? 0 : 1;
    });
    second.started();
    ASSERT_EQ(second.hear(), 'w') << "the settings write did not wait for the reader";
    reader.release();
    const pid_t a = Spawn([&] {
        ownFolders();
        return TIniFile(ini).WriteString("First", "Key", "1") ? 0 : 1;
    });
    EXPECT_EQ(ExitCode(a), 0);
    for (char word = 'w'; word == 'w';) {
        second.go();
        word = second.hear();
    }
    EXPECT_EQ(ExitCode(b), 0);
    EXPECT_EQ(readAll(ini).toStdString(),
              "[Other]\r\nKeep=1\r\n\r\n[First]\r\nKey=1\r\n\r\n[Second]\r\nKey=2\r\n")
        << "the settings write kept what it read before its turn";
}

// As two copies of the program closing at the same moment do, many times over.
TEST(TwoPrograms, SettingsWrittenAtOnceKeepEveryKey)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("orvane.INI");
    constexpr int kKeys = 30;
    Channel start;
    const auto writer = [&](const char* section) {
        return Spawn([&, section] {
            start.awaitGo();
            for (int i = 0; i < kKeys; ++i) {
                if (!TIniFile(ini).WriteInteger(section, "Key" + QString::number(i), i))
                    return 1;
            }
            return 0;
        });
    };
    const pid_t a = writer("First");
    const pid_t b = writer("Second");
    start.go();
    start.go();
    EXPECT_EQ(ExitCode(a), 0);
    EXPECT_EQ(ExitCode(b), 0);
    TIniFile settings(ini);
    for (const char* section : {"First", "Second"}) {
        for (int i = 0; i < kKeys; ++i) {
            EXPECT_EQ(settings.ReadInteger(section, "Key" + QString::number(i), -1), i)
                << section << " key " << i;
        }
    }
}

// A program that keeps a folder locked past the wait (stopped, say) makes a
// save or read there fail, and never lets it go ahead.
TEST(TwoPrograms, AFolderKeptLockedPastTheWaitRefusesTheSaveAndTheRead)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("image.hex");
    writeAll(target, kOld);
    const int held = ::open(native(dir.path()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    FakeClock clock;
    {
        ScopedClock scoped(clock);
        EXPECT_FALSE(WriteRegularFile(target, kFirst, true));
        EXPECT_EQ(LastWriteFailure(), WriteFailure::Busy);
        EXPECT_GE(clock.nowMs(), FolderLock::kWaitMs) << "it gave up before the wait was over";
        EXPECT_FALSE(TIniFile(dir.filePath("orvane.INI")).WriteString("S", "K", "1"));
        EXPECT_FALSE(AppendRegularFile(target, "more", 4));
        QByteArray contents;
        EXPECT_EQ(ReadRegularFile(target, 1 << 20, contents), FileRead::Busy);
    }
    EXPECT_EQ(readAll(target), kOld);
    EXPECT_FALSE(QFile::exists(target + ".bak"));
    EXPECT_FALSE(QFile::exists(dir.filePath("orvane.INI")));
    ::close(held);
    EXPECT_TRUE(WriteRegularFile(target, kFirst, true));
}

// A save waiting for the folder of the file that a link leads to: when the
// link is replaced meanwhile, the lock it waited for is no longer the file's,
// and it waits for the folder the name now lies in.
TEST(TwoPrograms, ASaveLocksTheFolderTheNameLeadsToWhenItsTurnComes)
{
    QTemporaryDir dir;
    const QString linked = dir.filePath("linked");
    const QString named = dir.filePath("named");
    ASSERT_TRUE(QDir().mkdir(linked) && QDir().mkdir(named));
    const QString file = linked + "/image.hex";
    const QString name = named + "/image.hex";
    writeAll(file, kOld);
    ASSERT_TRUE(QFile::link(file, name));
    const auto lockFolder = [](const QString& folder) {
        const int fd = ::open(native(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_EQ(::flock(fd, LOCK_EX), 0);
        return fd;
    };
    const int linkedLock = lockFolder(linked);

    Channel saver;
    const pid_t pid = Spawn([&] {
        // The lock is the test's, not a copy this program holds too.
        ::close(linkedLock);
        ToldClock clock(saver, true);
        ScopedClock scoped(clock);
        firstChannel = &saver;
        WatchSaveSteps([](const SaveStep&) {
            firstChannel->tell('s');
            return 0;
        });
        return WriteRegularFile(name, kSecond, true) ? 0 : 1;
    });
    saver.started();
    ASSERT_EQ(saver.hear(), 'w') << "the save did not wait for the folder the link leads to";
    // Another program puts a file of its own under the name.
    writeAll(named + "/other.hex", kFirst);
    ASSERT_EQ(::rename(native(named + "/other.hex").c_str(), native(name).c_str()), 0);
    const int namedLock = lockFolder(named);
    ::close(linkedLock);
    saver.go();
    EXPECT_EQ(saver.hear(), 'w') << "the save went ahead without the lock of the name's own folder";
    ::close(namedLock);
    for (char word = 'w'; word == 'w';) {
        saver.go();
        word = saver.hear();
    }
    EXPECT_EQ(ExitCode(pid), 0);
    EXPECT_EQ(readAll(name), kSecond);
    EXPECT_EQ(readAll(name + ".bak"), kFirst);
    EXPECT_EQ(readAll(file), kOld) << "the file the link led to was changed";
}

} // namespace
