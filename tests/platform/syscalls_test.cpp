// What a save hands to the system, seen from below the program: fsync,
// fdatasync, syncfs, close and flock are replaced here by versions that
// record or fail a call and pass the rest on to the kernel.
#include "platform/clock.h"
#include "platform/folderlock.h"
#include "platform/inifile.h"
#include "platform/regularfile.h"

#include "tests/support/fakeclock.h"
#include "tests/support/filetext.h"
#include "tests/support/hostilefiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A file as the system names it.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
    bool operator!=(const FileId& o) const { return !(*this == o); }
};

FileId IdOf(const struct stat& st)
{
    return {st.st_dev, st.st_ino};
}

FileId IdOfName(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? IdOf(st) : FileId{};
}

// What an open regular file holds now, read through a descriptor of its own
// (the save's may be write-only).
QByteArray ContentOf(int fd)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int own = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (own < 0)
        return "<unreadable>";
    QByteArray all;
    char chunk[4096];
    for (ssize_t n; (n = ::read(own, chunk, sizeof chunk)) > 0;)
        all.append(chunk, n);
    ::syscall(SYS_close, own);
    return all;
}

QByteArray ContentOfName(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    const QByteArray all = ContentOf(fd);
    ::syscall(SYS_close, fd);
    return all;
}

// One fsync or fdatasync that reached the system.
struct SyncSeen {
    FileId file;
    bool folder = false;
    QByteArray content;   // a regular file's bytes at that moment
    FileId underName;     // what the watched name led to then
    QByteArray nameHolds; // and what it held
};

// Records the syncs of this thread while it is set.
thread_local std::vector<SyncSeen>* syncsSeen = nullptr;
thread_local const std::string* watchedName = nullptr;

// Fails the close of the first descriptor open for writing on a regular file
// that holds `closeFailsHolding`, once, with EIO (the file is closed).
thread_local const QByteArray* closeFailsHolding = nullptr;
thread_local bool closeFailed = false;

// Makes every lock of a folder fail with ENOLCK, as some network file
// systems do.
thread_local bool folderLocksRefused = false;

// Folder syncs: counted, and the one numbered `folderSyncFailsAt` (from 0)
// fails with EIO; with `folderSyncsUnsupported` every one fails with EINVAL,
// as on a file system that keeps no folder sync.
thread_local int folderSyncsCounted = 0;
thread_local int folderSyncFailsAt = -1;
thread_local bool folderSyncsUnsupported = false;
// The folders of the syscalls, in order.
thread_local std::vector<FileId> foldersSynced;

// A file system synced whole: its device, and what the watched name held then.
struct FileSystemSync {
    dev_t dev = 0;
    QByteArray nameHolds;
};
thread_local std::vector<FileSystemSync>* fileSystemSyncs = nullptr;

// The answer a folder's sync gets instead of the kernel's: 0 for none.
int FolderSyncFault(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    if (folderSyncsUnsupported)
        return EINVAL;
    foldersSynced.push_back(IdOf(st));
    return folderSyncsCounted++ == folderSyncFailsAt ? EIO : 0;
}

void RecordSync(int fd)
{
    struct stat st {};
    if (!syncsSeen || ::fstat(fd, &st) != 0)
        return;
    SyncSeen seen;
    seen.file = IdOf(st);
    seen.folder = S_ISDIR(st.st_mode);
    if (S_ISREG(st.st_mode))
        seen.content = ContentOf(fd);
    if (watchedName) {
        seen.underName = IdOfName(*watchedName);
        seen.nameHolds = ContentOfName(*watchedName);
    }
    syncsSeen->push_back(seen);
}

} // namespace

extern "C" int fsync(int fd)
{
    RecordSync(fd);
    if (const int fault = FolderSyncFault(fd)) {
        errno = fault;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    RecordSync(fd);
    if (const int fault = FolderSyncFault(fd)) {
        errno = fault;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

extern "C" int syncfs(int fd)
{
    struct stat st {};
    if (fileSystemSyncs && ::fstat(fd, &st) == 0)
        fileSystemSyncs->push_back({st.st_dev, watchedName ? ContentOfName(*watchedName) : QByteArray()});
    return static_cast<int>(::syscall(SYS_syncfs, fd));
}

extern "C" int close(int fd)
{
    struct stat st {};
    if (closeFailsHolding && !closeFailed && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
        && (::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY && ContentOf(fd) == *closeFailsHolding) {
        closeFailed = true;
        ::syscall(SYS_close, fd);
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_close, fd));
}

extern "C" int flock(int fd, int operation)
{
    struct stat st {};
    if (folderLocksRefused && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = ENOLCK;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace {

using hostile::ScopedEnv;

// A test's own folders: the work folder, and the cache and runtime folders
// its saves may use.
struct Place {
    QTemporaryDir top;
    QString folder = top.filePath("work");
    ScopedEnv cache{"XDG_CACHE_HOME", native(top.filePath("cache"))};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", native(top.filePath("runtime"))};
    Place()
    {
        EXPECT_TRUE(top.isValid());
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(QDir().mkpath(top.filePath("cache")));
        EXPECT_TRUE(QDir().mkpath(top.filePath("runtime")));
    }
    // The files left in the work folder, sorted.
    QString left() const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name).join(" ");
    }
};

// The new content is shorter than the old, so that a file rewritten in place
// holds it alone only once its old tail is cut.
const QByteArray kOld = ":10000000020030758107120040800000000000000029\r\n:00000001FF\r\n";
const QByteArray kNew = ":0300000002003EBB\r\n:00000001FF\r\n";
const QByteArray kMore = ":00000001FF\r\n";

enum class Save { Rename, InPlace, Append };

struct SaveCase {
    const char* name;
    Save save;
};

const SaveCase kSaves[] = {
    {"a save by rename", Save::Rename},
    {"a save in place (the file has a second name)", Save::InPlace},
    {"an append", Save::Append},
};

// Lays out the old file for `save`; its name.
QString LayOut(const Place& place, Save save)
{
    const QString target = place.folder + "/image.hex";
    writeAll(target, kOld);
    if (save == Save::InPlace) {
        EXPECT_EQ(::link(native(target).c_str(), native(place.folder + "/other name").c_str()), 0);
    }
    return target;
}

bool DoSave(Save save, const QString& target)
{
    return save == Save::Append ? AppendRegularFile(target, kMore.constData(), kMore.size())
                                : WriteRegularFile(target, kNew);
}

QByteArray Expected(Save save)
{
    return save == Save::Append ? kOld + kMore : kNew;
}

// Every sync reaches the system: the new content's file is synced holding
// that content whole, before it takes the name (a new file) or before the
// save is done (the file itself); the folder is synced once the name leads
// to a new file; a file rewritten in place has a synced copy of its old
// content before its first byte changes.
TEST(SaveSyscalls, TheNewContentAndTheFolderAreSyncedBeforeTheSaveIsDone)
{
    for (const SaveCase& c : kSaves) {
        SCOPED_TRACE(c.name);
        Place place;
        const QString target = LayOut(place, c.save);
        const std::string name = native(target);
        const FileId before = IdOfName(name);
        const FileId folder = IdOfName(native(place.folder));

        std::vector<SyncSeen> syncs;
        syncsSeen = &syncs;
        watchedName = &name;
        const bool saved = DoSave(c.save, target);
        syncsSeen = nullptr;
        watchedName = nullptr;
        ASSERT_TRUE(saved);
        ASSERT_EQ(readAll(target).toStdString(), Expected(c.save).toStdString());
        const FileId after = IdOfName(name);
        ASSERT_EQ(after != before, c.save == Save::Rename) << "the save took another road";

        bool contentSynced = false;
        bool folderSynced = false;
        bool oldCopySynced = false;
        for (const SyncSeen& s : syncs) {
            if (!s.folder && s.file == after && s.content == Expected(c.save))
                contentSynced = contentSynced || c.save != Save::Rename || s.underName != after;
            if (s.folder && s.file == folder && s.underName == after)
                folderSynced = true;
            if (!s.folder && s.file != before && s.content == kOld && s.nameHolds == kOld)
                oldCopySynced = true;
        }
        EXPECT_TRUE(contentSynced) << "the file of the new content was never synced holding it whole"
                                   << (c.save == Save::Rename ? " before it took the name" : "");
        if (c.save == Save::Rename) {
            EXPECT_TRUE(folderSynced) << "the folder was not synced after the rename";
        }
        if (c.save == Save::InPlace) {
            EXPECT_TRUE(oldCopySynced) << "no copy of the old content was synced before the file changed";
        }
    }
}

// A close that reports a write the disk did not take (as network file systems
// do) fails the save, and the name keeps the old content.
TEST(SaveSyscalls, AFailedCloseOfTheNewContentFailsTheSave)
{
    for (const SaveCase& c : kSaves) {
        SCOPED_TRACE(c.name);
        Place place;
        const QString target = LayOut(place, c.save);
        const QString before = place.left();

        const QByteArray fails = Expected(c.save);
        closeFailed = false;
        closeFailsHolding = &fails;
        const bool saved = DoSave(c.save, target);
        closeFailsHolding = nullptr;
        ASSERT_TRUE(closeFailed) << "the file of the new content was never closed";
        EXPECT_FALSE(saved) << "the save was reported done";
        EXPECT_EQ(LastWriteFailure(), WriteFailure::Failed);

        QByteArray read;
        ASSERT_EQ(ReadRegularFile(target, 1 << 20, read), FileRead::Done);
        EXPECT_EQ(read.toStdString(), kOld.toStdString()) << "a read does not see the old content";
        // Never renamed, or opened again to have its old bytes back: the file
        // itself holds the old content, and nothing of the save is left.
        EXPECT_EQ(readAll(target).toStdString(), kOld.toStdString());
        EXPECT_EQ(place.left().toStdString(), before.toStdString()) << "the failed save left a file behind";
        // The next save goes through whole.
        EXPECT_TRUE(WriteRegularFile(target, kNew));
        EXPECT_EQ(readAll(target).toStdString(), kNew.toStdString());
        EXPECT_EQ(place.left().toStdString(), before.toStdString());
    }
}

// A folder whose file system refuses locks (ENOLCK) is locked through the
// stand-in lock file at once, never waited on as a busy one; the stand-in
// still keeps two holders apart.
TEST(SaveSyscalls, AFolderThatTakesNoLockIsLockedThroughTheStandInAtOnce)
{
    Place place;
    const QString target = place.folder + "/image.hex";
    writeAll(target, kOld);
    const QString real = QDir(place.folder).canonicalPath();
    FakeClock clock;
    ScopedClock scoped(clock);
    folderLocksRefused = true;

    EXPECT_TRUE(WriteRegularFile(target, kNew, true));
    EXPECT_TRUE(AppendRegularFile(target, kMore.constData(), kMore.size()));
    QByteArray read;
    EXPECT_EQ(ReadRegularFile(target, 1 << 20, read), FileRead::Done);
    EXPECT_EQ(read.toStdString(), (kNew + kMore).toStdString());
    EXPECT_EQ(clock.nowMs(), 0) << "the refused lock was waited on";
    EXPECT_FALSE(QDir(place.top.filePath("runtime/orvane-locks")).entryList(QDir::Files).isEmpty())
        << "no stand-in lock file was made";

    {
        FolderLock held;
        ASSERT_TRUE(held.lock(real, FolderLock::Mode::Exclusive));
        FolderLock other;
        EXPECT_FALSE(other.lock(real, FolderLock::Mode::Shared)) << "a second holder got in";
        EXPECT_GE(clock.nowMs(), FolderLock::kWaitMs) << "the held stand-in was not waited for";
        EXPECT_FALSE(WriteRegularFile(target, kOld));
        EXPECT_EQ(LastWriteFailure(), WriteFailure::Busy);
    }
    FolderLock after;
    EXPECT_TRUE(after.lock(real, FolderLock::Mode::Exclusive)) << "the stand-in was not let go";
    after.release();
    folderLocksRefused = false;
    EXPECT_EQ(readAll(target).toStdString(), (kNew + kMore).toStdString());
}

// Every road that changes a name in a folder, and what its file holds once
// it is done.
struct Road {
    const char* name;
    bool makesAName; // its new content takes a name in the folder
    std::function<QString(const QString& folder)> layOut;
    std::function<bool(const QString& target)> run;
    QByteArray after;
};

const QByteArray kOldIni = "[ComboBox_sort]\r\nItemIndex=0\r\n";
const QByteArray kNewIni = "[ComboBox_sort]\r\nItemIndex=1\r\n";

QString LayOutFile(const QString& folder, const QByteArray& bytes, bool secondName)
{
    const QString target = folder + "/image.hex";
    writeAll(target, bytes);
    if (secondName) {
        EXPECT_EQ(::link(native(target).c_str(), native(folder + "/other name").c_str()), 0);
    }
    return target;
}

std::vector<Road> Roads()
{
    return {
        {"a save by rename", true, [](const QString& f) { return LayOutFile(f, kOld, false); },
         [](const QString& t) { return WriteRegularFile(t, kNew); }, kNew},
        {"a save by rename with the backup rule", true,
         [](const QString& f) { return LayOutFile(f, kOld, false); },
         [](const QString& t) { return WriteRegularFile(t, kNew, true); }, kNew},
        {"a save in place with the backup rule", false,
         [](const QString& f) { return LayOutFile(f, kOld, true); },
         [](const QString& t) { return WriteRegularFile(t, kNew, true); }, kNew},
        {"a save in place (the file has a second name)", false,
         [](const QString& f) { return LayOutFile(f, kOld, true); },
         [](const QString& t) { return WriteRegularFile(t, kNew); }, kNew},
        {"an append", false, [](const QString& f) { return LayOutFile(f, kOld, false); },
         [](const QString& t) { return AppendRegularFile(t, kMore.constData(), kMore.size()); },
         kOld + kMore},
        {"an append that makes the file", true, [](const QString& f) { return f + "/new.log"; },
         [](const QString& t) { return AppendRegularFile(t, kMore.constData(), kMore.size()); }, kMore},
        {"a settings write", true,
         [](const QString& f) {
             const QString ini = f + "/orvane.INI";
             writeAll(ini, kOldIni);
             return ini;
         },
         [](const QString& t) { return TIniFile(t).WriteString("ComboBox_sort", "ItemIndex", "1"); },
         kNewIni},
    };
}

// The file holds one whole content, old or new (or, new, none), by name and
// through a read.
void ExpectWhole(const QString& target, const QByteArray& old, const QByteArray& after)
{
    const QByteArray held = readAll(target);
    EXPECT_TRUE(held == old || held == after) << "the file holds " << held.toStdString();
    if (held == "<missing>")
        return;
    QByteArray read;
    EXPECT_EQ(ReadRegularFile(target, 1 << 20, read), FileRead::Done);
    EXPECT_TRUE(read == old || read == after) << "a read gives " << read.toStdString();
}

// The step a test fails: the folder sync numbered `failingStep` from 0; the
// folders of the steps, in order.
int failingStep = -1;
int stepsSeen = 0;
std::vector<FileId> folderSteps;

int FailOneFolderSyncStep(const SaveStep& step)
{
    if (step.kind != SaveStep::SyncFolder)
        return 0;
    struct stat st {};
    folderSteps.push_back(step.fd >= 0 && ::fstat(step.fd, &st) == 0 ? IdOf(st) : FileId{});
    return stepsSeen++ == failingStep ? EIO : 0;
}

// A folder sync that fails, any one of them alone, fails the operation: a
// name the disk may not keep is never reported saved. The one way on is a
// save that gives up that folder for another (a recovery copy that goes to
// the cache when the file's folder takes none) and syncs that one. Failed at
// the step seam and, below it, in the system call.
TEST(SaveSyscalls, EachFolderSyncFailingAloneFailsItsOperation)
{
    for (const bool below : {false, true}) {
        for (const Road& road : Roads()) {
            SCOPED_TRACE(std::string(road.name) + (below ? ", the system call fails" : ", the step fails"));
            int syncs = 0;
            {
                Place place;
                const QString target = road.layOut(place.folder);
                folderSyncsCounted = 0;
                stepsSeen = 0;
                failingStep = -1;
                WatchSaveSteps(FailOneFolderSyncStep);
                const bool done = road.run(target);
                WatchSaveSteps(nullptr);
                ASSERT_TRUE(done) << "the operation failed with nothing failing";
                syncs = below ? folderSyncsCounted : stepsSeen;
                ASSERT_EQ(readAll(target).toStdString(), road.after.toStdString());
            }
            if (road.makesAName) {
                EXPECT_GT(syncs, 0) << "a new name was never synced";
            }
            for (int k = 0; k < syncs; ++k) {
                SCOPED_TRACE("folder sync " + std::to_string(k + 1) + " of " + std::to_string(syncs));
                Place place;
                const QString target = road.layOut(place.folder);
                const QByteArray old = readAll(target);
                stepsSeen = 0;
                folderSyncsCounted = 0;
                folderSteps.clear();
                foldersSynced.clear();
                if (below) {
                    folderSyncFailsAt = k;
                } else {
                    failingStep = k;
                    WatchSaveSteps(FailOneFolderSyncStep);
                }
                const bool done = road.run(target);
                WatchSaveSteps(nullptr);
                folderSyncFailsAt = -1;
                failingStep = -1;
                const std::vector<FileId>& order = below ? foldersSynced : folderSteps;
                ASSERT_GT(order.size(), std::size_t(k)) << "the failing folder sync never came";
                const bool wentElsewhere = std::any_of(order.begin() + k + 1, order.end(),
                                                       [&](const FileId& f) { return f != order[k]; });
                EXPECT_TRUE(!done || wentElsewhere)
                    << "reported done with a folder sync failed, and nothing went to another folder";
                ExpectWhole(target, old, road.after);
            }
        }
    }
}

// A file system without folder syncs answers EINVAL to every one: its names
// are synced with its files, and every operation goes through.
TEST(SaveSyscalls, AFileSystemWithoutFolderSyncsSavesAll)
{
    for (const Road& road : Roads()) {
        SCOPED_TRACE(road.name);
        Place place;
        const QString target = road.layOut(place.folder);
        folderSyncsCounted = 0;
        folderSyncsUnsupported = true;
        const bool done = road.run(target);
        folderSyncsUnsupported = false;
        EXPECT_TRUE(done) << "refused for a file system that keeps no folder sync";
        EXPECT_EQ(readAll(target).toStdString(), road.after.toStdString());
    }
}

// A folder its user may write but not read cannot be opened to be synced;
// its file system is synced instead, and the save goes through.
TEST(SaveSyscalls, AFolderThatCannotBeReadIsSyncedThroughItsFileSystem)
{
    if (!hostile::HasUnprivilegedUser())
        GTEST_SKIP() << "needs root to play nobody, or a user for whom the folder's bits bind";
    for (const Road& road : Roads()) {
        SCOPED_TRACE(road.name);
        Place place;
        ASSERT_EQ(::chmod(native(place.top.path()).c_str(), 0711), 0);
        const QString target = road.layOut(place.folder);
        const std::string cache = hostile::NobodysFolder(native(place.top.filePath("cache")));
        const std::string runtime = hostile::NobodysFolder(native(place.top.filePath("runtime")));
        if (::geteuid() == 0) {
            for (const QString& name : QDir(place.folder).entryList(QDir::Files)) {
                ASSERT_EQ(
                    ::chown(native(place.folder + "/" + name).c_str(), hostile::kNobody, hostile::kNobody),
                    0);
            }
            ASSERT_EQ(::chown(native(place.folder).c_str(), hostile::kNobody, hostile::kNobody), 0);
        }
        ASSERT_EQ(::chmod(native(place.folder).c_str(), 0333), 0);
        struct stat st {};
        ASSERT_EQ(::stat(native(place.folder).c_str(), &st), 0);
        const std::string name = native(target);
        const int result = hostile::RunInChild(hostile::ChildOptions(true, -1, cache), [&] {
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            if (::open(native(place.folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) >= 0)
                return hostile::kCannotStart; // the folder can be read
            std::vector<FileSystemSync> syncs;
            fileSystemSyncs = &syncs;
            watchedName = &name;
            const bool done = road.run(target);
            fileSystemSyncs = nullptr;
            watchedName = nullptr;
            bool synced = false;
            for (const FileSystemSync& s : syncs)
                synced = synced || (s.dev == st.st_dev && s.nameHolds == road.after);
            return (done ? 0 : 1) | (readAll(target) == road.after ? 0 : 2)
                   | (synced || !road.makesAName ? 0 : 4);
        });
        ::chmod(native(place.folder).c_str(), 0755);
        EXPECT_EQ(result & 1, 0) << "the operation failed";
        EXPECT_EQ(result & 2, 0) << "the file does not hold the new content";
        EXPECT_EQ(result & 4, 0) << "the file system was never synced once the name held the new content";
    }
}

} // namespace
