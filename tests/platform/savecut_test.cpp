// A save killed at any step (a crash, a power cut, kill -9) leaves the old or
// the new content whole under the name, or the old one whole in a recovery
// copy; the name is never missing and a ".bak" never partial; and the next
// save that completes leaves only the file and its backup behind.
#include "platform/inifile.h"
#include "platform/regularfile.h"

#include "tests/support/cutsave.h"
#include "tests/support/filetext.h"
#include "tests/support/hostilefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

static void PrintTo(const QString& text, std::ostream* os)
{
    *os << text.toStdString();
}

namespace {

// The step of the save the child dies at, and how many it has taken.
int killAt = 0;
int stepsTaken = 0;

// Dies just before step `killAt`; a write dies half way through, as one cut
// by a power failure would.
int KillAtStep(const SaveStep& step)
{
    if (++stepsTaken != killAt)
        return 0;
    if (step.kind == SaveStep::Write && step.fd >= 0 && step.size > 1)
        (void)::pwrite(step.fd, step.data, static_cast<size_t>(step.size / 2), step.offset);
    ::raise(SIGKILL);
    return 0;
}

enum class Ended { Completed, Killed, Failed, CannotStart };

// Runs `save` in a child process (as nobody with `unprivileged`), killed at
// step `at` (0: never).
Ended RunSave(bool unprivileged, const std::string& cache, int at, const std::function<bool()>& save)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return Ended::CannotStart;
    if (pid == 0) {
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        if (unprivileged
            && (::setgroups(0, nullptr) != 0 || ::setgid(hostile::kNobody) != 0
                || ::setuid(hostile::kNobody) != 0))
            ::_exit(hostile::kCannotStart);
        killAt = at;
        stepsTaken = 0;
        WatchSaveSteps(at > 0 ? KillAtStep : nullptr);
        ::_exit(save() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return Ended::CannotStart;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return Ended::Killed;
    if (!WIFEXITED(status) || WEXITSTATUS(status) == hostile::kCannotStart)
        return Ended::CannotStart;
    return WEXITSTATUS(status) == 0 ? Ended::Completed : Ended::Failed;
}

constexpr uid_t kOther = 4242; // a user who is neither root nor nobody
constexpr int kDied = -1000;

// Runs `body` in a child process as `uid` (0: as the test runs); its exit
// code, or kDied when it died by a signal or could not become `uid`.
int RunAs(uid_t uid, const std::string& cache, const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return kDied;
    if (pid == 0) {
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
            ::_exit(hostile::kCannotStart);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)
        || WEXITSTATUS(status) == hostile::kCannotStart)
        return kDied;
    return WEXITSTATUS(status);
}

int RunInChildAs(bool unprivileged, const std::string& cache, const std::function<int()>& body)
{
    return RunAs(unprivileged ? hostile::kNobody : 0, cache, body);
}

QStringList FilesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

const QByteArray kOldImage = ":10000000020030758107120040800000000000000029\r\n"
                             ":10001000E4F5A0F5B0D2AF80FE000000000000000020\r\n"
                             ":03002000020100DA\r\n"
                             ":00000001FF\r\n";
const QByteArray kNewImage = ":03000000020100FA\r\n:00000001FF\r\n";
const QByteArray kOldestImage = ":0100000000FF\r\n:00000001FF\r\n";

QByteArray IniText(const QByteArray& value)
{
    QByteArray text = "[Foreign]\r\n";
    for (int i = 0; i < 12; ++i)
        text += "Key" + QByteArray::number(i) + "=a value the program does not write\r\n";
    return text + "[ComboBox_osc]\r\nText=" + value + "\r\n";
}
const QByteArray kOldIni = IniText("11");
const QByteArray kNewIni = IniText(QByteArray(40, '2'));

// TeamFile: another user's file of mode 0660 whose group (nobody's) lets
// nobody write it, in a sticky folder; its owner is not in that group.
enum class Folder { Own, StickyOtherOwner, TakesNoNewFile, TeamFile };

// The file of a case: in a work folder of `top`, beside which a cache folder
// of nobody's own stands in for the user's.
struct Layout {
    QTemporaryDir top;
    std::string cache;
    QString folder;
    QString target;
    std::unique_ptr<hostile::ClosedFolder> closed; // goes before `top`
};

// Lays out `fileName` holding `bytes` (no file when null), with a second
// name "other name" and an older backup where asked, in a folder of `kind`.
void LayOut(Layout& l, const QString& fileName, const QByteArray& bytes, bool secondLink, bool olderBackup,
            Folder kind)
{
    ASSERT_TRUE(l.top.isValid());
    l.cache = hostile::NobodysFolder(native(l.top.filePath("cache")));
    l.folder = l.top.filePath("work");
    ASSERT_TRUE(QDir().mkdir(l.folder));
    l.target = l.folder + "/" + fileName;
    if (!bytes.isNull())
        writeAll(l.target, bytes);
    if (secondLink) {
        ASSERT_EQ(::link(native(l.target).c_str(), native(l.folder + "/other name").c_str()), 0);
    }
    if (olderBackup)
        writeAll(l.target + ".bak", kOldestImage);
    switch (kind) {
    case Folder::Own:
        break;
    case Folder::StickyOtherOwner:
        ASSERT_EQ(::chmod(native(l.top.path()).c_str(), 0711), 0);
        ASSERT_EQ(::chmod(native(l.folder).c_str(), 01777), 0);
        ASSERT_EQ(::chown(native(l.target).c_str(), kOther, kOther), 0);
        ASSERT_EQ(::chmod(native(l.target).c_str(), 0666), 0);
        break;
    case Folder::TakesNoNewFile:
        l.closed.reset(new hostile::ClosedFolder(native(l.top.path()), native(l.folder), {native(l.target)}));
        ASSERT_TRUE(l.closed->made());
        break;
    case Folder::TeamFile:
        ASSERT_EQ(::chmod(native(l.top.path()).c_str(), 0711), 0);
        ASSERT_EQ(::chmod(native(l.folder).c_str(), 01777), 0);
        ASSERT_EQ(::chown(native(l.target).c_str(), kOther, hostile::kNobody), 0);
        ASSERT_EQ(::chmod(native(l.target).c_str(), 0660), 0);
        break;
    }
}

// Only the file is left, with its backup and its second name where it has
// them: no temporary, no recovery copy beside it or in the cache folder.
void ExpectOnlyTheFileLeft(const Layout& l, bool backup, bool secondLink)
{
    const QString file = QFileInfo(l.target).fileName();
    QStringList expected{file};
    if (backup)
        expected << file + ".bak";
    if (secondLink)
        expected << "other name";
    expected.sort();
    EXPECT_EQ(FilesIn(l.folder), expected) << "a temporary or a recovery copy is left";
    EXPECT_EQ(FilesIn(QString::fromStdString(l.cache) + "/orvane/recovery"), QStringList());
}

// The recovery copies a cut save left, beside the file and in the cache
// folder (their records apart).
QStringList RecoveriesOf(const Layout& l)
{
    QStringList copies;
    for (const QString& folder : {l.folder, QString::fromStdString(l.cache) + "/orvane/recovery"}) {
        for (const QString& r : QDir(folder).entryList({".orvane-recovery-*"}, QDir::Files | QDir::Hidden))
            if (!r.endsWith(".record") && !r.endsWith(".tmp"))
                copies << folder + "/" + r;
    }
    return copies;
}

// Nothing of a save is left in the folder or the cache folder.
void ExpectNoLeftovers(const Layout& l)
{
    for (const QString& name : FilesIn(l.folder))
        EXPECT_FALSE(name.contains(".orvane-")) << name.toStdString() << " is left";
    EXPECT_EQ(FilesIn(QString::fromStdString(l.cache) + "/orvane/recovery"), QStringList());
}

// What another program does to the file after a save of it was cut short.
// RenamesTheFile: the file itself takes another name in its folder.
enum class Other { Nothing, WritesInPlace, Renames, RemovesAndMakes, RenamesTheFile };

// Another program puts `bytes` under `target`, keeping its owner and mode.
void WriteAsAnotherProgram(const QString& target, const QByteArray& bytes, Other how)
{
    struct stat st {};
    ASSERT_EQ(::stat(native(target).c_str(), &st), 0);
    const QString made = how == Other::Renames ? QFileInfo(target).path() + "/.editor-tmp" : target;
    if (how == Other::RemovesAndMakes) {
        ASSERT_EQ(::unlink(native(target).c_str()), 0);
    }
    if (how == Other::WritesInPlace) {
        // As "cat new.hex > image.hex" does: cut to nothing, then written.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    } else {
        writeAll(made, bytes);
        ASSERT_EQ(::chown(native(made).c_str(), st.st_uid, st.st_gid), 0);
        ASSERT_EQ(::chmod(native(made).c_str(), st.st_mode & 07777), 0);
    }
    if (how == Other::Renames) {
        ASSERT_EQ(::rename(native(made).c_str(), native(target).c_str()), 0);
    }
}

const char* NameOf(Other other)
{
    switch (other) {
    case Other::Nothing:
        return "nothing else written";
    case Other::WritesInPlace:
        return "another program writes the file in place";
    case Other::Renames:
        return "another program renames a new file over it";
    case Other::RemovesAndMakes:
        return "another program removes the file and makes it again";
    case Other::RenamesTheFile:
        return "the file is renamed in its folder";
    }
    return "";
}

// A path of a save: what is saved, over what, where.
struct PathRow {
    const char* name;
    bool ini;
    bool secondLink;
    bool olderBackup;
    Folder folder;
    bool longName = false;  // 253 bytes: no room beside it for a suffix
    bool backupRule = true; // HEX saves only
};

// Kills the save of each row before each of its steps in turn, and looks at
// what is left, what the program reads, and what the next save leaves.
void EveryStepLeavesAWholeFile(const PathRow& row, const std::vector<Other>& afterwards)
{
    {
        SCOPED_TRACE(row.name);
        const bool othersFile = row.folder == Folder::StickyOtherOwner || row.folder == Folder::TeamFile;
        if (othersFile && !hostile::CanPlayNobody()) {
            hostile::RowNotRun(row.name, "needs root to play the other users");
            return;
        }
        // Without root, the folder that takes no new file is closed to the
        // user the test runs as.
        const bool unprivileged = row.folder != Folder::Own && ::geteuid() == 0;
        const QByteArray oldBytes = row.ini ? kOldIni : kOldImage;
        const QByteArray newBytes = row.ini ? kNewIni : kNewImage;
        const bool backupRule = !row.ini && row.backupRule;
        // Nor has a 253-byte name room for ".bak".
        const bool backupKept = backupRule && !row.longName;
        // A file that is rewritten where it is, whose cut leaves a recovery copy.
        const bool inPlace = row.secondLink || row.folder != Folder::Own;
        // What another program writes after the cut: a rebuilt image, or the
        // settings with a key added by hand.
        const QByteArray otherBytes = row.ini ? kOldIni + "[Hand]\r\nAdded=by hand\r\n"
                                              : QByteArray(":0100000055AA\r\n:00000001FF\r\n");
        // Only root renames in a folder closed to everyone else.
        const auto runs = [&](Other other) {
            return (other == Other::Nothing || inPlace)
                   && (row.folder != Folder::TakesNoNewFile || ::geteuid() == 0 || other == Other::Nothing
                       || other == Other::WritesInPlace);
        };
        if (std::none_of(afterwards.begin(), afterwards.end(), runs)) {
            hostile::RowNotRun(row.name, "needs root to rename in a folder closed to every other user");
            return;
        }
        int steps = 0;
        for (int at = 1;; ++at) {
            bool completed = false;
            for (const Other other : afterwards) {
                if (!runs(other))
                    continue;
                SCOPED_TRACE("killed before step " + std::to_string(at) + ", " + NameOf(other));
                // 83 three-byte characters and ".hex".
                const QString fileName = row.longName ? QString(83, QChar(0x70E7)) + ".hex"
                                         : row.ini    ? QString("orvane.INI")
                                                      : QString("image.hex");
                Layout l;
                ASSERT_NO_FATAL_FAILURE(
                    LayOut(l, fileName, oldBytes, row.secondLink, row.olderBackup, row.folder));
                const std::string& cache = l.cache;
                const QString& folder = l.folder;
                const QString& target = l.target;
                const QString link = folder + "/other name";
                const auto save = [&] {
                    return row.ini ? TIniFile(target).WriteString("ComboBox_osc", "Text",
                                                                  QString(40, QLatin1Char('2')))
                                   : WriteRegularFile(target, newBytes, backupRule);
                };
                const Ended ended = RunSave(unprivileged, cache, at, save);
                ASSERT_NE(ended, Ended::CannotStart);
                ASSERT_NE(ended, Ended::Failed);
                if (ended == Ended::Completed) {
                    steps = at - 1;
                    completed = true;
                    break;
                }
                // What the program reads, as `uid`: 1 the old content, 2 the
                // new one, 3 what another program wrote, 0 other bytes, -1
                // nothing read.
                const auto readThrough = [&](uid_t uid, const QString& name) {
                    return RunAs(uid, cache, [&] {
                        QByteArray contents;
                        return ReadRegularFile(name, 1 << 20, contents) != FileRead::Done ? 255
                               : contents == oldBytes                                     ? 1
                               : contents == newBytes                                     ? 2
                               : contents == otherBytes                                   ? 3
                                                                                          : 0;
                    });
                };
                const auto readAs = [&](uid_t uid) { return readThrough(uid, target); };
                const uid_t writer = unprivileged ? hostile::kNobody : 0;
                const uid_t owner = othersFile ? kOther : writer;

                if (other == Other::RenamesTheFile) {
                    // The cut save's copy is found under the file's new name:
                    // the next read and backup are whole, and its save
                    // leaves nothing of the cut one behind.
                    const QString renamed = folder + (row.ini ? "/renamed.INI" : "/renamed.hex");
                    ASSERT_EQ(::rename(native(target).c_str(), native(renamed).c_str()), 0);
                    const int readBack = readThrough(writer, renamed);
                    EXPECT_TRUE(readBack == 1 || readBack == 2) << "a read gave " << readBack;
                    if (owner != writer) {
                        EXPECT_EQ(readThrough(owner, renamed), readBack) << "the owner reads otherwise";
                    }
                    const bool hadBackup = QFileInfo::exists(renamed + ".bak");
                    ASSERT_EQ(RunSave(unprivileged, cache, 0,
                                      [&] {
                                          return row.ini ? TIniFile(renamed).WriteString(
                                                     "ComboBox_osc", "Text", QString(40, QLatin1Char('2')))
                                                         : WriteRegularFile(renamed, newBytes, backupRule);
                                      }),
                              Ended::Completed);
                    EXPECT_EQ(readAll(renamed), newBytes);
                    if (backupKept && !hadBackup && QFileInfo::exists(renamed + ".bak")) {
                        EXPECT_EQ(readAll(renamed + ".bak"), readBack == 1 ? oldBytes : newBytes)
                            << "the backup is not what was read";
                    }
                    if (row.secondLink) {
                        EXPECT_EQ(readAll(link), newBytes);
                    }
                    ExpectNoLeftovers(l);
                    continue;
                }

                if (other != Other::Nothing) {
                    // The cut save's copy never stands in for what another
                    // program wrote since, and is never taken as its backup.
                    const bool hadBackup = QFileInfo::exists(target + ".bak");
                    ASSERT_NO_FATAL_FAILURE(WriteAsAnotherProgram(target, otherBytes, other));
                    EXPECT_EQ(readAs(writer), 3) << "the program read a stale recovery copy";
                    if (owner != writer) {
                        EXPECT_EQ(readAs(owner), 3) << "the file's owner read a stale recovery copy";
                    }
                    ASSERT_EQ(RunSave(unprivileged, cache, 0, save), Ended::Completed);
                    if (row.ini) {
                        const QByteArray text = readAll(target);
                        EXPECT_TRUE(text.contains("[Hand]\r\nAdded=by hand\r\n"))
                            << "the key added by hand was dropped: " << text.toStdString();
                        EXPECT_TRUE(text.contains(QByteArray(40, '2')));
                    } else {
                        EXPECT_EQ(readAll(target), newBytes);
                        if (backupKept && !hadBackup) {
                            EXPECT_EQ(readAll(target + ".bak"), otherBytes)
                                << "the backup is not what the other program wrote";
                        }
                    }
                    if (row.secondLink && (other == Other::Renames || other == Other::RemovesAndMakes)) {
                        // The cut file lives on under its other name, whose copy
                        // still stands in; a save through that name ends it.
                        const int viaLink = readThrough(writer, link);
                        EXPECT_TRUE(viaLink == 1 || viaLink == 2) << "the other name read " << viaLink;
                        ASSERT_EQ(RunSave(unprivileged, cache, 0,
                                          [&] {
                                              return row.ini ? TIniFile(link).WriteString("ComboBox_osc",
                                                                                          "Text", "3")
                                                             : WriteRegularFile(link, newBytes, false);
                                          }),
                                  Ended::Completed);
                    }
                    ExpectNoLeftovers(l);
                    continue;
                }

                // What the kill left.
                struct stat st {};
                ASSERT_EQ(::lstat(native(target).c_str(), &st), 0) << "the name went missing";
                const QByteArray atName = readAll(target);
                bool oldInRecovery = false;
                for (const QString& r : RecoveriesOf(l)) {
                    EXPECT_EQ(readAll(r), oldBytes) << "a recovery copy is never partial";
                    oldInRecovery = oldInRecovery || readAll(r) == oldBytes;
                }
                const QByteArray backup = readAll(target + ".bak");
                if (atName != oldBytes && atName != newBytes) {
                    EXPECT_TRUE(oldInRecovery || backup == oldBytes)
                        << "neither the name, nor its backup, nor a recovery copy holds a whole content";
                }
                if (row.secondLink) {
                    EXPECT_EQ(readAll(link), atName) << "the second name went its own way";
                }
                // The program itself never reads half a save, as the writer
                // or as the file's owner.
                const int readBack = readAs(writer);
                EXPECT_TRUE(readBack == 1 || readBack == 2) << "a read gave " << readBack;
                if (owner != writer) {
                    EXPECT_EQ(readAs(owner), readBack) << "the file's owner reads otherwise than the writer";
                }
                if (row.secondLink) {
                    EXPECT_EQ(readThrough(writer, link), readBack) << "the file's other name reads otherwise";
                }
                if (row.olderBackup) {
                    EXPECT_EQ(backup, kOldestImage) << "the older backup was replaced";
                } else if (backup != "<missing>") {
                    EXPECT_EQ(backup, oldBytes) << "a backup is never partial";
                }

                if (row.folder == Folder::StickyOtherOwner && !row.olderBackup) {
                    // The file's owner saves an image of its own: its backup is
                    // whole, and the writer then loads the owner's image.
                    const QByteArray ownersImage = ":0100000011EE\r\n:00000001FF\r\n";
                    const bool hadBackup = QFileInfo::exists(target + ".bak");
                    ASSERT_EQ(RunSave(false, cache, 0,
                                      [&] {
                                          return ::setgid(kOther) == 0 && ::setuid(kOther) == 0
                                                 && WriteRegularFile(target, ownersImage, true);
                                      }),
                              Ended::Completed);
                    const QByteArray ownersBackup = readAll(target + ".bak");
                    EXPECT_TRUE(ownersBackup == oldBytes || (!hadBackup && ownersBackup == newBytes))
                        << "the owner's backup holds other bytes";
                    const int afterOwner = RunAs(writer, cache, [&] {
                        QByteArray contents;
                        return ReadRegularFile(target, 1 << 20, contents) == FileRead::Done
                                       && contents == ownersImage
                                   ? 0
                                   : 1;
                    });
                    EXPECT_EQ(afterOwner, 0) << "the writer does not load the owner's image";
                    continue;
                }

                // One save that completes, by the same user, cleans up.
                ASSERT_EQ(RunSave(unprivileged, cache, 0, save), Ended::Completed);
                EXPECT_EQ(readAll(target), newBytes);
                ExpectOnlyTheFileLeft(l, backupKept, row.secondLink);
                if (row.folder == Folder::TeamFile) {
                    EXPECT_EQ(readThrough(owner, target + ".bak"), 1) << "the owner cannot read the backup";
                }
                if (backupKept) {
                    EXPECT_EQ(readAll(target + ".bak"), row.olderBackup ? kOldestImage : oldBytes);
                }
                if (row.secondLink) {
                    EXPECT_EQ(readAll(link), newBytes);
                }
            }
            if (::testing::Test::HasFailure())
                return; // one step's account is enough to mend it
            if (completed)
                break;
        }
        // Each path takes a handful of steps; a series that ended at once
        // killed nothing.
        EXPECT_GE(steps, 5);
    }
}

// One path, and what is done to the file after each cut.
struct CutCase {
    const char* id;
    PathRow row;
    std::vector<Other> afterwards;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.id;
}

class EveryStep : public ::testing::TestWithParam<CutCase> {};

TEST_P(EveryStep, LeavesAWholeFile)
{
    EveryStepLeavesAWholeFile(GetParam().row, GetParam().afterwards);
}

const std::vector<Other> kCutOnly{Other::Nothing};
// The file edited or replaced by another program after each cut: every
// series sees the save complete at its last step, and stops there.
const std::vector<Other> kEditedAfterwards{Other::WritesInPlace, Other::Renames};
const std::vector<Other> kReplacedAfterwards{Other::RemovesAndMakes, Other::RenamesTheFile};
// One at a time, for the paths that take longest.
const std::vector<Other> kWrittenInPlace{Other::WritesInPlace};
const std::vector<Other> kRenamedOver{Other::Renames};
const std::vector<Other> kRemovedAndMade{Other::RemovesAndMakes};
const std::vector<Other> kFileRenamed{Other::RenamesTheFile};

const PathRow kHexOwn{"HEX save with the backup rule over an ordinary file", false, false, false,
                      Folder::Own};
const PathRow kHexLinked{"HEX save over a file with a second link", false, true, false, Folder::Own};
const PathRow kHexLinkedOlderBackup{"HEX save over a file with a second link and an older backup", false,
                                    true, true, Folder::Own};
const PathRow kHexLongName{
    "HEX save over a file with a 253-byte name and a second link", false, true, false, Folder::Own, true};
const PathRow kHexSticky{"HEX save over another user's file in a sticky folder", false, false, false,
                         Folder::StickyOtherOwner};
const PathRow kHexStickyOlderBackup{"HEX save over another user's file in a sticky folder, older backup",
                                    false, false, true, Folder::StickyOtherOwner};
const PathRow kHexTeam{"HEX save by a member of the group of a 0660 team file", false, false, false,
                       Folder::TeamFile};
// No ".bak" can be made there: a save with the backup rule is refused.
const PathRow kHexClosed{"HEX save without the backup rule in a folder that takes no new file",
                         false,
                         false,
                         false,
                         Folder::TakesNoNewFile,
                         false,
                         false};
const PathRow kIni{"settings file", true, false, false, Folder::Own};
const PathRow kIniLinked{"settings file with a second link", true, true, false, Folder::Own};
const PathRow kIniClosed{"settings file in a folder that takes no new file", true, false, false,
                         Folder::TakesNoNewFile};

// One test each, so that CTest spreads them.
INSTANTIATE_TEST_SUITE_P(
    SaveCutShort, EveryStep,
    ::testing::Values(
        CutCase{"HexOwn", kHexOwn, kCutOnly}, CutCase{"HexLinked", kHexLinked, kCutOnly},
        CutCase{"HexLinkedEdited", kHexLinked, kEditedAfterwards},
        CutCase{"HexLinkedReplaced", kHexLinked, kReplacedAfterwards},
        CutCase{"HexLinkedOlderBackup", kHexLinkedOlderBackup, kCutOnly},
        CutCase{"HexLinkedOlderBackupEdited", kHexLinkedOlderBackup, kEditedAfterwards},
        CutCase{"HexLongName", kHexLongName, kCutOnly},
        CutCase{"HexLongNameReplaced", kHexLongName, kReplacedAfterwards},
        CutCase{"HexSticky", kHexSticky, kCutOnly},
        CutCase{"HexStickyWrittenInPlace", kHexSticky, kWrittenInPlace},
        CutCase{"HexStickyRenamedOver", kHexSticky, kRenamedOver},
        CutCase{"HexStickyRemovedAndMade", kHexSticky, kRemovedAndMade},
        CutCase{"HexStickyFileRenamed", kHexSticky, kFileRenamed},
        CutCase{"HexStickyOlderBackup", kHexStickyOlderBackup, kCutOnly},
        CutCase{"HexTeam", kHexTeam, kCutOnly}, CutCase{"HexTeamWrittenInPlace", kHexTeam, kWrittenInPlace},
        CutCase{"HexTeamRenamedOver", kHexTeam, kRenamedOver},
        CutCase{"HexTeamRemovedAndMade", kHexTeam, kRemovedAndMade},
        CutCase{"HexTeamFileRenamed", kHexTeam, kFileRenamed}, CutCase{"HexClosed", kHexClosed, kCutOnly},
        CutCase{"HexClosedEdited", kHexClosed, kEditedAfterwards},
        CutCase{"HexClosedReplaced", kHexClosed, kReplacedAfterwards}, CutCase{"IniOwn", kIni, kCutOnly},
        CutCase{"IniLinked", kIniLinked, kCutOnly}, CutCase{"IniLinkedEdited", kIniLinked, kEditedAfterwards},
        CutCase{"IniLinkedReplaced", kIniLinked, kReplacedAfterwards},
        CutCase{"IniClosed", kIniClosed, kCutOnly}, CutCase{"IniClosedEdited", kIniClosed, kEditedAfterwards},
        CutCase{"IniClosedReplaced", kIniClosed, kReplacedAfterwards}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.id); });

SaveStep::Kind failedKind = SaveStep::Create;
int StepFailing(const SaveStep& step)
{
    return step.kind == failedKind ? EIO : 0;
}

// nobody's save of another user's file (`l`, in a sticky folder) is cut in
// the middle of its rewrite; the file's owner then reads the whole old
// content from nobody's copy.
void ExpectOwnerReadsTheOldContent(const Layout& l, const QByteArray& torn)
{
    ASSERT_EQ(RunAs(hostile::kNobody, l.cache, [&] { return CutSaveShort(l.target, torn) ? 0 : 9; }), 0);
    ASSERT_NE(readAll(l.target), kOldImage) << "the cut save never began its rewrite";
    const int read = RunAs(kOther, l.cache, [&] {
        QByteArray contents;
        return ReadRegularFile(l.target, 1 << 20, contents) == FileRead::Done && contents == kOldImage ? 0
                                                                                                       : 1;
    });
    EXPECT_EQ(read, 0) << "the owner read half a save";
}

// What a read of `name` by `uid` (0: as the test runs) gives.
QByteArray ReadBy(uid_t uid, const Layout& l, const QString& name)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "<no pipe>";
    const int code = RunAs(uid, l.cache, [&] {
        ::close(pipeFds[0]);
        QByteArray contents;
        if (ReadRegularFile(name, 1 << 20, contents) != FileRead::Done)
            contents = "<nothing read>";
        return ::write(pipeFds[1], contents.constData(), contents.size()) == contents.size() ? 0 : 1;
    });
    ::close(pipeFds[1]);
    QByteArray read;
    char chunk[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        read.append(chunk, n);
    ::close(pipeFds[0]);
    return code == 0 ? read : QByteArray("<the reader failed>");
}

// Gives the layout's folder, file and second name to nobody under root, so
// that its rights bind; the user to save as.
uid_t OwnedBySaver(const Layout& l)
{
    if (::geteuid() != 0)
        return 0;
    for (const QString& name : {l.folder, l.target, l.folder + "/other name"})
        (void)::chown(native(name).c_str(), hostile::kNobody, hostile::kNobody);
    (void)::chmod(native(l.top.path()).c_str(), 0711);
    return hostile::kNobody;
}

// A rename of the file `renameFrom` over `renameOver` the first time the
// save writes to the file `renameAt` (its inode).
QByteArray renameFrom, renameOver;
ino_t renameAt = 0;
int RenameOverAtTheFirstWrite(const SaveStep& step)
{
    struct stat st {};
    if (step.kind == SaveStep::Write && renameAt != 0 && ::fstat(step.fd, &st) == 0
        && st.st_ino == renameAt) {
        renameAt = 0;
        if (::rename(renameFrom.constData(), renameOver.constData()) != 0)
            return EIO;
    }
    return 0;
}

// What follows a cut save, or a step of a save refused: each ends in a whole
// file and never says done without all it was due.
TEST(SaveCutShort, WhatFollowsACutOrARefusedStepNeverLosesOrLies)
{
    struct Row {
        const char* name;
        bool needsRoot;
        std::function<void(Layout& l)> run;
    };
    const QByteArray torn = "new bytes the cut save never finished writing\r\n";
    const Row rows[] = {
        {"an append after a cut save follows the whole old content", false,
         [&](Layout& l) {
             ASSERT_NO_FATAL_FAILURE(LayOut(l, "image.hex", kOldImage, true, false, Folder::Own));
             const int result = RunAs(0, l.cache, [&] {
                 if (!CutSaveShort(l.target, torn))
                     return 9; // the save was not cut
                 return AppendRegularFile(l.target, "appended\r\n", 10) ? 0 : 1;
             });
             EXPECT_EQ(result, 0);
             EXPECT_EQ(readAll(l.target), kOldImage + "appended\r\n");
             EXPECT_EQ(readAll(l.folder + "/other name"), kOldImage + "appended\r\n");
             const int read = RunAs(0, l.cache, [&] {
                 QByteArray contents;
                 return ReadRegularFile(l.target, 1 << 20, contents) == FileRead::Done
                                && contents == kOldImage + "appended\r\n"
                            ? 0
                            : 1;
             });
             EXPECT_EQ(read, 0) << "a read left out the appended records";
             ExpectNoLeftovers(l);
         }},
        {"every folder sync failing fails both saves, before the file is touched", false,
         [&](Layout& l) {
             ASSERT_NO_FATAL_FAILURE(LayOut(l, "image.hex", kOldImage, false, false, Folder::Own));
             const QString linked = l.folder + "/linked.hex";
             writeAll(linked, kOldImage);
             ASSERT_EQ(::link(native(linked).c_str(), native(l.folder + "/other name").c_str()), 0);
             const int result = RunAs(0, l.cache, [&] {
                 failedKind = SaveStep::SyncFolder;
                 WatchSaveSteps(StepFailing);
                 const bool renamed = WriteRegularFile(l.target, kNewImage, false);
                 const bool inPlace = WriteRegularFile(linked, kNewImage, false);
                 WatchSaveSteps(nullptr);
                 return (renamed ? 1 : 0) | (inPlace ? 2 : 0);
             });
             EXPECT_EQ(result, 0) << "a save said done with a folder sync failed";
             EXPECT_EQ(readAll(linked), kOldImage) << "rewritten before the copy's name was synced";
             EXPECT_EQ(readAll(l.folder + "/other name"), kOldImage);
         }},
        {"a file's sync failing fails the save and the old content stays", false,
         [&](Layout& l) {
             ASSERT_NO_FATAL_FAILURE(LayOut(l, "image.hex", kOldImage, true, false, Folder::Own));
             const int result = RunAs(0, l.cache, [&] {
                 failedKind = SaveStep::Sync;
                 WatchSaveSteps(StepFailing);
                 const bool saved = WriteRegularFile(l.target, kNewImage, true);
                 WatchSaveSteps(nullptr);
                 return saved ? 1 : 0;
             });
             EXPECT_EQ(result, 0);
             EXPECT_EQ(readAll(l.target), kOldImage);
             ExpectNoLeftovers(l);
         }},
        {"a save with the backup rule whose backup cannot be made is refused", false,
         [&](Layout& l) {
             ASSERT_NO_FATAL_FAILURE(LayOut(l, "image.hex", kOldImage, false, false, Folder::Own));
             const int result = RunAs(0, l.cache, [&] {
                 // No second name and no copy under the backup's name.
                 WatchSaveSteps([](const SaveStep& step) {
                     return (step.kind == SaveStep::Link || step.kind == SaveStep::Rename)
                                    && step.path.endsWith(".bak")
                                ? EPERM
                                : 0;
                 });
                 const bool saved = WriteRegularFile(l.target, kNewImage, true);
                 WatchSaveSteps(nullptr);
                 return saved ? 1 : LastWriteFailure() == WriteFailure::NoBackup ? 0 : 2;
             });
             EXPECT_EQ(result, 0);
             EXPECT_EQ(readAll(l.target), kOldImage);
             EXPECT_FALSE(QFileInfo::exists(l.target + ".bak"));
             ExpectNoLeftovers(l);
         }},
        {"a save with the backup rule in a folder that takes no new file is refused", true,
         [&](Layout& l) {
             ASSERT_NO_FATAL_FAILURE(LayOut(l, "image.hex", kOldImage, false, false, Folder::TakesNoNewFile));
             const int result = RunAs(hostile::kNobody, l.cache, [&] {
                 return WriteRegularFile(l.target, kNewImage, true)    ? 1
                        : LastWriteFailure() == WriteFailure::NoBackup ? 0
                                                                       : 2;
             });
             EXPECT_EQ(result, 0);
             EXPECT_EQ(readAll(l.target), kOldImage);
             ExpectNoLeftovers(l);
         }},
        {"the copy of a user whom only the file's group lets write stands in for the owner too", true,
         [&](Layout& l) {
             ASSERT_NO_FATAL_FAILURE(
                 LayOut(l, "image.hex", kOldImage, false, false, Folder::StickyOtherOwner));
             // nobody's own group (in the user database) may write, others may not.
             struct passwd* pw = ::getpwuid(hostile::kNobody);
             ASSERT_NE(pw, nullptr);
             ASSERT_EQ(::chown(native(l.target).c_str(), kOther, pw->pw_gid), 0);
             ASSERT_EQ(::chmod(native(l.target).c_str(), 0664), 0);
             ExpectOwnerReadsTheOldContent(l, torn);
         }},
        {"the copy of a user whom only the file's ACL lets write stands in for the owner too", true,
         [&](Layout& l) {
             ASSERT_NO_FATAL_FAILURE(
                 LayOut(l, "image.hex", kOldImage, false, false, Folder::StickyOtherOwner));
             // rw- for the owner and for nobody by name, r-- for everyone else.
             const auto entry = [](unsigned tag, unsigned rights, unsigned id) {
                 QByteArray e(8, '\0');
                 e[0] = char(tag);
                 e[2] = char(rights);
                 for (int i = 0; i < 4; ++i)
                     e[4 + i] = char((id >> (8 * i)) & 0xFF);
                 return e;
             };
             const unsigned kAny = 0xFFFFFFFF;
             const QByteArray acl = QByteArray("\x02\0\0\0", 4) + entry(0x01, 6, kAny)
                                    + entry(0x02, 6, hostile::kNobody) + entry(0x04, 4, kAny)
                                    + entry(0x10, 6, kAny) + entry(0x20, 4, kAny);
             ASSERT_EQ(::setxattr(native(l.target).c_str(), "system.posix_acl_access", acl.constData(),
                                  acl.size(), 0),
                       0);
             ExpectOwnerReadsTheOldContent(l, torn);
         }},
        {"a save refused as write-protected after a cut removes nothing", false,
         [&](Layout& l) {
             ASSERT_NO_FATAL_FAILURE(LayOut(l, "image.hex", kOldImage, true, false, Folder::Own));
             const uid_t user = OwnedBySaver(l);
             ASSERT_EQ(RunAs(user, l.cache, [&] { return CutSaveShort(l.target, torn) ? 0 : 9; }), 0);
             const QByteArray tornOnDisk = readAll(l.target);
             ASSERT_EQ(::chmod(native(l.target).c_str(), 0444), 0);
             EXPECT_EQ(ReadBy(user, l, l.target), kOldImage) << "the owner's own copy no longer stands in";
             EXPECT_EQ(
                 RunAs(user, l.cache, [&] { return WriteRegularFile(l.target, kNewImage, true) ? 1 : 0; }),
                 0);
             EXPECT_EQ(readAll(l.target), tornOnDisk) << "a write-protected file was written";
             EXPECT_EQ(RecoveriesOf(l).size(), 1) << "the refused save removed the copy";
             ASSERT_EQ(::chmod(native(l.target).c_str(), 0644), 0);
             EXPECT_EQ(ReadBy(user, l, l.target), kOldImage);
             EXPECT_EQ(
                 RunAs(user, l.cache, [&] { return WriteRegularFile(l.target, kNewImage, true) ? 0 : 1; }),
                 0);
             EXPECT_EQ(readAll(l.target + ".bak"), kOldImage);
             ExpectNoLeftovers(l);
         }},
        {"a put-back of the old bytes that fails fails the save, and the copy stays", false,
         [&](Layout& l) {
             ASSERT_NO_FATAL_FAILURE(LayOut(l, "image.hex", kOldImage, true, false, Folder::Own));
             ASSERT_EQ(RunAs(0, l.cache, [&] { return CutSaveShort(l.target, torn) ? 0 : 9; }), 0);
             const QByteArray tornOnDisk = readAll(l.target);
             EXPECT_EQ(RunAs(0, l.cache,
                             [&] {
                                 failedKind = SaveStep::Write;
                                 WatchSaveSteps(StepFailing);
                                 const bool saved = WriteRegularFile(l.target, kNewImage, true);
                                 WatchSaveSteps(nullptr);
                                 return saved ? 1 : 0;
                             }),
                       0)
                 << "the save said done with its put-back failed";
             EXPECT_EQ(readAll(l.target), tornOnDisk);
             EXPECT_FALSE(QFileInfo::exists(l.target + ".bak")) << "a backup of half a save";
             EXPECT_EQ(RecoveriesOf(l).size(), 1) << "the copy went with the file still torn";
             EXPECT_EQ(ReadBy(0, l, l.target), kOldImage);
         }},
        {"an append after a finished save does not roll it back", false,
         [&](Layout& l) {
             ASSERT_NO_FATAL_FAILURE(LayOut(l, "image.hex", kOldImage, true, false, Folder::Own));
             // Killed as the copy goes: the new content is whole by then.
             EXPECT_EQ(RunAs(0, l.cache,
                             [&] {
                                 WatchSaveSteps([](const SaveStep& step) {
                                     if (step.kind == SaveStep::Remove
                                         && step.path.contains(".orvane-recovery-"))
                                         ::raise(SIGKILL);
                                     return 0;
                                 });
                                 WriteRegularFile(l.target, kNewImage);
                                 return 0;
                             }),
                       kDied);
             ASSERT_EQ(readAll(l.target), kNewImage);
             ASSERT_EQ(RecoveriesOf(l).size(), 1) << "the save was not killed as its copy went";
             EXPECT_EQ(
                 RunAs(0, l.cache, [&] { return AppendRegularFile(l.target, "appended\r\n", 10) ? 0 : 1; }),
                 0);
             EXPECT_EQ(readAll(l.target), kNewImage + "appended\r\n") << "the finished save was undone";
             ExpectNoLeftovers(l);
         }},
        {"a copy left through a name since removed stands in through the file's last name", false,
         [&](Layout& l) {
             ASSERT_NO_FATAL_FAILURE(LayOut(l, "image.hex", kOldImage, true, false, Folder::Own));
             const QString link = l.folder + "/other name";
             ASSERT_EQ(RunAs(0, l.cache, [&] { return CutSaveShort(link, torn) ? 0 : 9; }), 0);
             ASSERT_EQ(::unlink(native(link).c_str()), 0);
             EXPECT_EQ(ReadBy(0, l, l.target), kOldImage);
             EXPECT_EQ(RunAs(0, l.cache, [&] { return WriteRegularFile(l.target, kNewImage, true) ? 0 : 1; }),
                       0);
             EXPECT_EQ(readAll(l.target + ".bak"), kOldImage) << "the backup holds half a save";
             ExpectOnlyTheFileLeft(l, true, false);
         }},
        {"a new file on the inode of a cut one is read as it is", false,
         [&](Layout& l) {
             ASSERT_NO_FATAL_FAILURE(LayOut(l, "image.hex", QByteArray(), false, false, Folder::Own));
             const QString link = l.folder + "/other name";
             QByteArray tornOnDisk;
             bool reused = false;
             // The file system hands a freed inode to one of the next files
             // made, unless another program takes it first: then again.
             for (int attempt = 0; attempt < 20 && !reused; ++attempt) {
                 writeAll(l.target, kOldImage);
                 ASSERT_EQ(::link(native(l.target).c_str(), native(link).c_str()), 0);
                 ASSERT_EQ(RunAs(0, l.cache, [&] { return CutSaveShort(l.target, torn) ? 0 : 9; }), 0);
                 tornOnDisk = readAll(l.target);
                 struct stat st {};
                 ASSERT_EQ(::stat(native(l.target).c_str(), &st), 0);
                 ASSERT_EQ(::unlink(native(l.target).c_str()), 0);
                 ASSERT_EQ(::unlink(native(link).c_str()), 0);
                 for (int i = 0; i < 64 && !reused; ++i) {
                     const QString made = l.folder + "/made" + QString::number(i);
                     writeAll(made, tornOnDisk);
                     struct stat madeSt {};
                     ASSERT_EQ(::stat(native(made).c_str(), &madeSt), 0);
                     reused = madeSt.st_ino == st.st_ino;
                     ASSERT_EQ(reused ? ::rename(native(made).c_str(), native(l.target).c_str())
                                      : ::unlink(native(made).c_str()),
                               0);
                 }
             }
             ASSERT_TRUE(reused) << "no new file took a freed inode";
             EXPECT_EQ(ReadBy(0, l, l.target), tornOnDisk) << "the cut file's copy stood in for a new file";
             EXPECT_EQ(RunAs(0, l.cache, [&] { return WriteRegularFile(l.target, kNewImage, true) ? 0 : 1; }),
                       0);
             EXPECT_EQ(readAll(l.target + ".bak"), tornOnDisk);
             ExpectNoLeftovers(l);
         }},
        {"a file renamed over the cut one as the old bytes go back is left alone", false,
         [&](Layout& l) {
             ASSERT_NO_FATAL_FAILURE(LayOut(l, "image.hex", kOldImage, true, false, Folder::Own));
             ASSERT_EQ(RunAs(0, l.cache, [&] { return CutSaveShort(l.target, torn) ? 0 : 9; }), 0);
             const QByteArray incoming = ":0100000077FF\r\n:00000001FF\r\n";
             writeAll(l.folder + "/incoming", incoming);
             struct stat st {};
             ASSERT_EQ(::stat(native(l.target).c_str(), &st), 0);
             EXPECT_EQ(RunAs(0, l.cache,
                             [&] {
                                 renameFrom = QFile::encodeName(l.folder + "/incoming");
                                 renameOver = QFile::encodeName(l.target);
                                 renameAt = st.st_ino;
                                 WatchSaveSteps(RenameOverAtTheFirstWrite);
                                 const bool saved = WriteRegularFile(l.target, kNewImage, true);
                                 return renameAt == 0 && saved ? 0 : 1;
                             }),
                       0);
             EXPECT_EQ(readAll(l.folder + "/other name"), kOldImage)
                 << "the cut file did not get its old bytes";
             EXPECT_EQ(readAll(l.target), kNewImage);
             EXPECT_EQ(readAll(l.target + ".bak"), incoming) << "the file renamed in took other bytes";
             ExpectNoLeftovers(l);
         }},
        {"saves in a folder at the top of its file system that its user may write but not read", true,
         [&](Layout& l) {
             ASSERT_NO_FATAL_FAILURE(LayOut(l, "image.hex", QByteArray(), false, false, Folder::Own));
             ASSERT_EQ(::chmod(native(l.top.path()).c_str(), 0711), 0);
             const std::string runtime = hostile::NobodysFolder(l.cache + "/runtime");
             const int result = hostile::RunInChild({false, -1, l.cache}, [&] {
                 if (::unshare(CLONE_NEWNS) != 0
                     || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                     || ::mount("tmpfs", native(l.folder).c_str(), "tmpfs", 0, "mode=0733") != 0)
                     return hostile::kCannotStart;
                 const QString linked = l.folder + "/linked.hex";
                 writeAll(l.target, kOldImage);
                 writeAll(linked, kOldImage);
                 if (::link(native(linked).c_str(), native(l.folder + "/other name").c_str()) != 0)
                     return hostile::kCannotStart;
                 for (const QString& name : {l.target, linked, l.folder + "/other name"})
                     (void)::chown(native(name).c_str(), hostile::kNobody, hostile::kNobody);
                 ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
                 if (::setgroups(0, nullptr) != 0 || ::setgid(hostile::kNobody) != 0
                     || ::setuid(hostile::kNobody) != 0)
                     return hostile::kCannotStart;
                 int failed = 0;
                 for (int i = 0; i < 3; ++i) {
                     const QByteArray image = kNewImage + QByteArray(i, '\n');
                     failed += !WriteRegularFile(l.target, image, true) || readAll(l.target) != image;
                     failed += !WriteRegularFile(linked, image) || readAll(linked) != image;
                 }
                 return failed;
             });
             EXPECT_EQ(result, 0) << "saves failed";
         }},
        {"saves in a folder that cannot be listed leave no copy, and a cut one is read whole", true,
         [&](Layout& l) {
             ASSERT_NO_FATAL_FAILURE(LayOut(l, "image.hex", kOldImage, true, false, Folder::Own));
             ASSERT_EQ(::chown(native(l.target).c_str(), hostile::kNobody, hostile::kNobody), 0);
             ASSERT_EQ(::chmod(native(l.top.path()).c_str(), 0711), 0);
             ASSERT_EQ(::chmod(native(l.folder).c_str(), 0333), 0);
             const int result = RunAs(hostile::kNobody, l.cache, [&] {
                 for (int i = 0; i < 3; ++i) {
                     if (!WriteRegularFile(l.target, kNewImage + QByteArray(i, '\n'), true))
                         return 1;
                 }
                 if (!CutSaveShort(l.target, torn))
                     return 9; // the save was not cut
                 QByteArray contents;
                 return ReadRegularFile(l.target, 1 << 20, contents) == FileRead::Done
                                && contents == kNewImage + "\n\n"
                            ? 0
                            : 2;
             });
             EXPECT_EQ(result, 0);
             // One save more, and nothing is left.
             EXPECT_EQ(RunAs(hostile::kNobody, l.cache,
                             [&] { return WriteRegularFile(l.target, kNewImage, true) ? 0 : 1; }),
                       0);
             EXPECT_EQ(FilesIn(l.folder), QStringList({"image.hex", "image.hex.bak", "other name"}));
             EXPECT_EQ(readAll(l.target + ".bak"), kOldImage);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && !hostile::CanPlayNobody()) {
            hostile::RowNotRun(row.name, "needs root to play another user");
            continue;
        }
        Layout l;
        row.run(l);
    }
}

// Fails the creation of any file in the folders `createRefusedIn`, as
// folders that take no new file do.
std::vector<QByteArray> createRefusedIn;
int RefuseCreation(const SaveStep& step)
{
    for (const QByteArray& folder : createRefusedIn)
        if (step.kind == SaveStep::Create && step.path.startsWith(folder + '/'))
            return EACCES;
    return 0;
}

// A recovery copy is found for the very file it was made of: through the
// link a save went by, apart from a file of the same name in another folder,
// and never through a link put under its name.
TEST(SaveCutShort, ACopyStandsInForItsOwnFileOnly)
{
    const QByteArray torn = ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\r\n";
    // What a read of `name` gives, in a child with the layout's cache folder.
    const auto readIn = [](const Layout& l, const QString& name) {
        QByteArray contents = "<nothing read>";
        QTemporaryDir out;
        const QString result = out.filePath("read");
        EXPECT_EQ(RunAs(0, l.cache,
                        [&] {
                            QByteArray bytes;
                            if (ReadRegularFile(name, 1 << 20, bytes) != FileRead::Done)
                                return 1;
                            QFile f(result);
                            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() ? 0 : 1;
                        }),
                  0);
        return readAll(result);
    };
    {
        SCOPED_TRACE("a save through a link");
        Layout l;
        ASSERT_NO_FATAL_FAILURE(LayOut(l, "image.hex", kOldImage, true, false, Folder::Own));
        const QString viaLink = l.top.filePath("link.hex");
        ASSERT_EQ(::symlink(native(l.target).c_str(), native(viaLink).c_str()), 0);
        ASSERT_EQ(RunAs(0, l.cache, [&] { return CutSaveShort(viaLink, torn) ? 0 : 9; }), 0);
        ASSERT_NE(readAll(l.target), kOldImage);
        EXPECT_EQ(readIn(l, l.target), kOldImage) << "the copy is not found by the file's own name";
        EXPECT_EQ(readIn(l, viaLink), kOldImage);
    }
    {
        SCOPED_TRACE("files of one name in two folders, their copies in the cache folder");
        Layout l;
        ASSERT_NO_FATAL_FAILURE(LayOut(l, "x.hex", kOldImage, true, false, Folder::Own));
        const QString otherFolder = l.top.filePath("b");
        ASSERT_TRUE(QDir().mkdir(otherFolder));
        const QString otherFile = otherFolder + "/x.hex";
        writeAll(otherFile, kOldestImage);
        ASSERT_EQ(::link(native(otherFile).c_str(), native(otherFolder + "/other name").c_str()), 0);
        ASSERT_EQ(RunAs(0, l.cache,
                        [&] {
                            createRefusedIn = {QFile::encodeName(l.folder), QFile::encodeName(otherFolder)};
                            WatchSaveSteps(RefuseCreation);
                            if (!CutSaveShort(l.target, torn))
                                return 9; // the save was not cut
                            const bool saved = WriteRegularFile(otherFile, kNewImage);
                            WatchSaveSteps(nullptr);
                            return saved ? 0 : 1;
                        }),
                  0);
        EXPECT_EQ(RecoveriesOf(l).size(), 1) << "the cut save's copy is not in the cache folder";
        EXPECT_EQ(readIn(l, l.target), kOldImage) << "the other folder's save took this file's copy";
        EXPECT_EQ(readIn(l, otherFile), kNewImage);
    }
    {
        SCOPED_TRACE("a link under the copy's name");
        Layout l;
        ASSERT_NO_FATAL_FAILURE(LayOut(l, "image.hex", kOldImage, true, false, Folder::Own));
        ASSERT_EQ(RunAs(0, l.cache, [&] { return CutSaveShort(l.target, torn) ? 0 : 9; }), 0);
        const QByteArray tornOnDisk = readAll(l.target);
        const QStringList copies = RecoveriesOf(l);
        ASSERT_EQ(copies.size(), 1);
        // The same bytes in a file elsewhere, linked to under the copy's name.
        const QString elsewhere = l.top.filePath("elsewhere");
        ASSERT_EQ(::rename(native(copies[0]).c_str(), native(elsewhere).c_str()), 0);
        ASSERT_EQ(::symlink(native(elsewhere).c_str(), native(copies[0]).c_str()), 0);
        EXPECT_EQ(readIn(l, l.target), tornOnDisk) << "a link under the copy's name was followed";
    }
}

// Save after save of one file cut short, each at a later step, as a machine
// that keeps crashing would: the file reads whole all along, and the first
// save that gets through leaves nothing of the others behind.
TEST(SaveCutShort, ASeriesOfCutSavesOfOneFileLeavesItWholeAndNothingBehind)
{
    struct Row {
        const char* name;
        bool ini;
        bool secondLink;
        bool closedFolder;
    };
    const Row rows[] = {
        {"HEX saves with the backup rule over an ordinary file", false, false, false},
        {"HEX saves over a file with a second link", false, true, false},
        {"settings writes to a file with a second link", true, true, false},
        {"HEX saves without the backup rule in a folder that takes no new file", false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Root writes as nobody there; any other user as itself.
        const bool asNobody = row.closedFolder && ::geteuid() == 0;
        const QByteArray oldBytes = row.ini ? kOldIni : kOldImage;
        Layout l;
        ASSERT_NO_FATAL_FAILURE(LayOut(l, row.ini ? "orvane.INI" : "image.hex", oldBytes, row.secondLink,
                                       false, row.closedFolder ? Folder::TakesNoNewFile : Folder::Own));
        const std::string& cache = l.cache;
        const QString& target = l.target;
        // Each save's own content, of a length of its own.
        const auto valueOf = [](int i) { return QByteArray(i, char('a' + i % 26)); };
        const auto contentOf = [&](int i) {
            return row.ini ? IniText(valueOf(i)) : QByteArray("image ").repeated(i) + "\r\n";
        };
        QList<QByteArray> whole{oldBytes};
        int at = 1;
        for (;; ++at) {
            SCOPED_TRACE("save " + std::to_string(at) + " killed before its step " + std::to_string(at));
            const Ended ended = RunSave(asNobody, cache, at, [&] {
                return row.ini ? TIniFile(target).WriteString("ComboBox_osc", "Text",
                                                              QString::fromLatin1(valueOf(at)))
                               : WriteRegularFile(target, contentOf(at), !row.closedFolder);
            });
            ASSERT_TRUE(ended == Ended::Killed || ended == Ended::Completed);
            if (ended == Ended::Completed)
                break;
            whole << contentOf(at); // it may have got through whole before the kill
            struct stat st {};
            ASSERT_EQ(::lstat(native(target).c_str(), &st), 0) << "the name went missing";
            const int readBack = RunInChildAs(asNobody, cache, [&] {
                QByteArray contents;
                return ReadRegularFile(target, 1 << 20, contents) == FileRead::Done
                           ? int(whole.indexOf(contents))
                           : -2;
            });
            EXPECT_GE(readBack, 0) << "a read gave half a save";
            ASSERT_LT(at, 100) << "the saves never get through";
        }
        EXPECT_EQ(readAll(target), contentOf(at));
        ExpectOnlyTheFileLeft(l, !row.ini && !row.closedFolder, row.secondLink);
        if (!row.ini && !row.closedFolder) {
            EXPECT_EQ(readAll(target + ".bak"), oldBytes)
                << "the backup is not the content before the first save";
        }
    }
}

// What a power cut keeps is what was synced: a file is synced before it takes
// a name, a whole copy of the old content is synced under its name before
// the file is rewritten where it is, new bytes are synced before the old tail
// goes, and a save says it is done only once all of it is synced.
struct Seen {
    SaveStep::Kind kind = SaveStep::Create;
    ino_t ino = 0;   // the file the step acts on (for a name: the file named)
    QByteArray path; // the name given, removed or synced
};
std::vector<Seen> seen;

int Record(const SaveStep& step)
{
    Seen s;
    s.kind = step.kind;
    struct stat st {};
    if (step.fd >= 0 && ::fstat(step.fd, &st) == 0 && S_ISREG(st.st_mode))
        s.ino = st.st_ino;
    else if ((step.kind == SaveStep::Rename || step.kind == SaveStep::Link)
             && ::lstat(step.from.constData(), &st) == 0)
        s.ino = st.st_ino;
    s.path = step.path;
    seen.push_back(s);
    return 0;
}

QByteArray FolderOf(const QByteArray& path)
{
    return path.left(path.lastIndexOf('/'));
}

// What in `steps` would not outlive a power cut; empty when all of it would.
std::string PowerCutFaults(const std::vector<Seen>& steps, ino_t target, const QByteArray& targetName)
{
    std::string faults;
    const auto fault = [&](size_t i, const char* what) {
        faults += "step " + std::to_string(i + 1) + ": " + what + "\n";
    };
    const auto lastBefore = [&](size_t end, SaveStep::Kind kind, ino_t ino) {
        for (size_t j = end; j-- > 0;)
            if (steps[j].kind == kind && steps[j].ino == ino)
                return static_cast<long>(j);
        return -1L;
    };
    const auto folderSyncedBetween = [&](size_t from, size_t to, const QByteArray& folder) {
        for (size_t j = from; j < to; ++j)
            if (steps[j].kind == SaveStep::SyncFolder && steps[j].path == folder)
                return true;
        return false;
    };
    long copyNamed = -1; // where a whole copy of the old content took its name
    bool targetTouched = false;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Seen& s = steps[i];
        if ((s.kind == SaveStep::Rename || s.kind == SaveStep::Link)
            && lastBefore(i, SaveStep::Write, s.ino) >= 0
            && lastBefore(i, SaveStep::Sync, s.ino) < lastBefore(i, SaveStep::Write, s.ino))
            fault(i, "a file took its name before its bytes were synced");
        // The last of the copy, its record and the backup to take its name
        // before the file changes: all of them must be synced by then.
        if ((s.kind == SaveStep::Rename || s.kind == SaveStep::Link)
            && (s.path.contains(".orvane-recovery-") || s.path.endsWith(".bak")) && !targetTouched)
            copyNamed = static_cast<long>(i);
        const bool changesTarget =
            s.ino == target
            && (s.kind == SaveStep::Reserve || s.kind == SaveStep::Write || s.kind == SaveStep::Truncate);
        if (changesTarget && !targetTouched) {
            targetTouched = true;
            if (copyNamed < 0)
                fault(i, "the file was changed before a copy of its old content had a name");
            else if (!folderSyncedBetween(copyNamed, i, FolderOf(steps[copyNamed].path)))
                fault(i, "the file was changed before the copy's name was synced");
        }
        if (s.kind == SaveStep::Truncate && s.ino == target && lastBefore(i, SaveStep::Write, target) >= 0
            && lastBefore(i, SaveStep::Sync, target) < lastBefore(i, SaveStep::Write, target))
            fault(i, "the old tail went before the new bytes were synced");
        if (s.kind == SaveStep::Remove && s.path.contains(".orvane-recovery-")) {
            if (targetTouched
                && lastBefore(i, SaveStep::Sync, target) < lastBefore(i, SaveStep::Truncate, target))
                fault(i, "the recovery copy went before the new content was synced");
            if (!folderSyncedBetween(i + 1, steps.size(), FolderOf(s.path)))
                fault(i, "the recovery copy's going was never synced: it would hide the new content");
        }
    }
    // The end of the save, synced: the rewritten file, or the folder after
    // the rename that put the new file under the name.
    long lastRename = -1;
    for (size_t j = 0; j < steps.size(); ++j)
        if (steps[j].kind == SaveStep::Rename && steps[j].path == targetName)
            lastRename = static_cast<long>(j);
    if (lastRename >= 0 && !folderSyncedBetween(lastRename + 1, steps.size(), FolderOf(targetName)))
        fault(steps.size() - 1, "the rename under the name was never synced");
    if (targetTouched
        && lastBefore(steps.size(), SaveStep::Sync, target)
               < lastBefore(steps.size(), SaveStep::Truncate, target))
        fault(steps.size() - 1, "the rewritten file was never synced");
    if (!targetTouched && lastRename < 0)
        fault(steps.size() - 1, "the new content never went under the name");
    return faults;
}

TEST(SaveCutShort, APowerCutKeepsWhatTheSaveSaysItDid)
{
    struct Row {
        const char* name;
        bool ini;
        bool exists;
        bool secondLink;
        bool olderBackup;
        bool closedFolder;
    };
    const Row rows[] = {
        {"HEX save with the backup rule over an ordinary file", false, true, false, false, false},
        {"HEX save of a new file", false, false, false, false, false},
        {"HEX save over a file with a second link", false, true, true, false, false},
        {"HEX save over a file with a second link and an older backup", false, true, true, true, false},
        {"settings file", true, true, false, false, false},
        {"settings file with a second link", true, true, true, false, false},
        {"settings file in a folder that takes no new file", true, true, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Root writes as nobody there; any other user as itself.
        const bool asNobody = row.closedFolder && ::geteuid() == 0;
        Layout l;
        ASSERT_NO_FATAL_FAILURE(LayOut(l, row.ini ? "orvane.INI" : "image.hex",
                                       row.exists ? (row.ini ? kOldIni : kOldImage) : QByteArray(),
                                       row.secondLink, row.olderBackup,
                                       row.closedFolder ? Folder::TakesNoNewFile : Folder::Own));
        const std::string& cache = l.cache;
        const QString& target = l.target;
        const int result = hostile::RunInChild({asNobody, -1, cache}, [&] {
            struct stat st {};
            const ino_t ino = ::stat(native(target).c_str(), &st) == 0 ? st.st_ino : 0;
            WatchSaveSteps(Record);
            const bool saved =
                row.ini ? TIniFile(target).WriteString("ComboBox_osc", "Text", QString(40, QLatin1Char('2')))
                        : WriteRegularFile(target, kNewImage, true);
            WatchSaveSteps(nullptr);
            const std::string faults = PowerCutFaults(seen, ino, QFile::encodeName(target));
            std::fputs(faults.c_str(), stderr);
            return saved && faults.empty() ? 0 : 1;
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(readAll(target), row.ini ? kNewIni : kNewImage);
    }
}

} // namespace
