// What a save hands to the system, seen from below the program: fsync,
// fdatasync, close and flock are replaced here by versions that record or
// fail a call and pass the rest on to the kernel.
#include "platform/clock.h"
#include "platform/folderlock.h"
#include "platform/regularfile.h"

#include "tests/support/fakeclock.h"
#include "tests/support/filetext.h"
#include "tests/support/hostilefiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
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
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    RecordSync(fd);
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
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

} // namespace
