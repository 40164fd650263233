/*
 * Wraps the disk operations a save is built from, so that each step goes past the watch before its
 * system call and fails with errno set when the watch says so. WriteCopy shows the usual order: a
 * fresh temporary file, its contents, a sync, the rename, then a sync of the folder. Callers read
 * errno after a failed step, which is why WriteCopy saves it across its cleanup. The watch is
 * shared by all threads, while the sync anchor belongs to the thread that set it.
 */
#include "platform/savesteps.h"

#include "platform/fileattributes.h"

#include <QCryptographicHash>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tests: sees each step that changes the disk, and may fail it.
std::atomic<int (*)(const SaveStep&)> stepWatch{nullptr};

SaveStep MakeStep(SaveStep::Kind kind, int fd = -1, const QByteArray& path = QByteArray())
{
    SaveStep step;
    step.kind = kind;
    step.fd = fd;
    step.path = path;
    return step;
}

} // namespace

namespace filesave {

// Lets the watch see a step before it is taken; false, with errno set, when
// the watch makes it fail.
bool Step(const SaveStep& step)
{
    // Loaded once into a local, so that another thread clearing the watch between the test and the
    // call cannot lead to a call through null.
    if (int (*watch)(const SaveStep&) = stepWatch.load()) {
        if (const int error = watch(step)) {
            errno = error;
            return false;
        }
    }
    return true;
}

bool Step(SaveStep::Kind kind, int fd, const QByteArray& path)
{
    return Step(MakeStep(kind, fd, path));
}

Fd::~Fd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The descriptor is forgotten before the call, so the destructor cannot close the same number
// again after a failed close, when it may already belong to another file. Closing an empty Fd
// counts as success.
bool Fd::close()
{
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
}

bool Remove(const QByteArray& path)
{
    return Step(SaveStep::Remove, -1, path) && ::unlink(path.constData()) == 0;
}

namespace {
// The file whose folder a save syncs (see SyncAnchor).
thread_local QByteArray syncAnchor;
} // namespace

// The anchor in force before is kept and put back by the destructor, so nested anchors on one
// thread work as long as they end in reverse order. Until set() is called, the outer anchor stays
// in force.
SyncAnchor::SyncAnchor() : previous_(syncAnchor)
{
}

void SyncAnchor::set(const QByteArray& file)
{
    syncAnchor = file;
}

SyncAnchor::~SyncAnchor()
{
    syncAnchor = previous_;
}

bool SyncFolder(const QByteArray& folder)
{
    Fd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.ok()) {
        if (!Step(SaveStep::SyncFolder, fd.get(), folder))
            return false;
        return ::fsync(fd.get()) == 0 || errno == EINVAL;
    }
    // A folder the user may not read cannot be opened to be synced: its whole
    // file system is, through the file the save is of, else through the
    // nearest folder above it on the same one.
    struct stat st {};
    // Only a refused permission leads on to the fallback. stat() needs no read permission on the
    // folder itself, and it gives the device number that the descriptors opened below must match.
    if (errno != EACCES || ::stat(folder.constData(), &st) != 0)
        return false;
    struct stat anchorSt {};
    if (!syncAnchor.isEmpty() && FolderOf(syncAnchor) == folder
        && ::lstat(syncAnchor.constData(), &anchorSt) == 0 && S_ISREG(anchorSt.st_mode)) {
        // syncfs() needs just some descriptor on the file system, so a file that may be written
        // but not read serves as well. O_NONBLOCK keeps the open from hanging if the name has
        // become a FIFO since the lstat.
        int opened = ::open(syncAnchor.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (opened < 0)
            opened = ::open(syncAnchor.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        Fd file(opened);
        struct stat fileSt {};
        // Checked again on the descriptor, since the name may have come to mean another file
        // between lstat and open.
        if (file.ok() && ::fstat(file.get(), &fileSt) == 0 && S_ISREG(fileSt.st_mode)
            && fileSt.st_dev == st.st_dev)
            return Step(SaveStep::SyncFolder, file.get(), folder) && ::syncfs(file.get()) == 0;
    }
    // Climbs one folder at a time: for /a/b/c it tries /a/b, /a and then /. FolderOf("/") is "/"
    // again, so the test for the root is what ends the loop.
    for (QByteArray above = FolderOf(folder);; above = FolderOf(above)) {
        Fd up(::open(above.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat upSt {};
        if (up.ok() && ::fstat(up.get(), &upSt) == 0 && upSt.st_dev == st.st_dev)
            return Step(SaveStep::SyncFolder, up.get(), folder) && ::syncfs(up.get()) == 0;
        if (above == "/")
            return false;
    }
}

bool Sync(int fd)
{
    return Step(SaveStep::Sync, fd) && ::fsync(fd) == 0;
}

bool Truncate(int fd, qint64 size)
{
    SaveStep step = MakeStep(SaveStep::Truncate);
    step.fd = fd;
    step.size = size;
    // Tested before the step is shown, so a cut that changes nothing never reaches the watch. If
    // fstat fails, ftruncate is still tried and reports the error.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size == size)
        return true;
    return Step(step) && ::ftruncate(fd, size) == 0;
}

bool Link(const QByteArray& from, const QByteArray& to)
{
    SaveStep step = MakeStep(SaveStep::Link);
    step.from = from;
    step.path = to;
    return Step(step) && ::link(from.constData(), to.constData()) == 0;
}

bool Rename(const QByteArray& from, const QByteArray& to, bool replace)
{
    SaveStep step = MakeStep(SaveStep::Rename);
    step.from = from;
    step.path = to;
    if (!Step(step))
        return false;
    if (replace)
        return ::rename(from.constData(), to.constData()) == 0;
    // The kernel tests for an existing target and renames in one operation, so no other process
    // can put a file there in between.
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0;
}

bool MoveNoReplaceNative(const QByteArray& from, const QByteArray& to)
{
    if (Rename(from, to, false))
        return true;
    // These two errors mean the rename is not supported here; others, such as EEXIST for a taken
    // name, are final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: a new name by a hard link
    // (which refuses an existing one), then the old name dropped.
    if (Link(from, to)) {
        // If the old name cannot be dropped, the new one is taken back, so the file does not keep
        // two names.
        if (Remove(from))
            return true;
        Remove(to);
        return false;
    }
    struct stat st {};
    // errno still comes from Link here and must be tested before lstat can change it. The rename
    // below would replace an existing file, so a taken name has to be ruled out first.
    if (errno == EEXIST || ::lstat(to.constData(), &st) == 0)
        return false;
    return Rename(from, to);
}

// Room for `size` bytes from `at` before the first of them is written.
bool Reserve(int fd, qint64 at, qint64 size, bool beyondTheEnd)
{
    if (size <= 0)
        return true;
    SaveStep step = MakeStep(SaveStep::Reserve);
    step.fd = fd;
    step.offset = at;
    step.size = size;
    if (!Step(step))
        return false;
    if (beyondTheEnd) {
        int r;
        do {
            r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, at, size);
        } while (r != 0 && errno == EINTR);
        return r == 0 || errno == EOPNOTSUPP || errno == ENOSYS;
    }
    // Unlike fallocate, posix_fallocate returns its error number instead of setting errno, so the
    // result is tested directly and then copied to errno for the caller.
    int r;
    do {
        r = ::posix_fallocate(fd, at, size);
    } while (r == EINTR);
    errno = r;
    return r == 0;
}

bool WriteAll(int fd, const char* data, qint64 size, qint64 at, bool append, qint64 faultAfter)
{
    SaveStep step = MakeStep(SaveStep::Write);
    step.fd = fd;
    step.data = data;
    step.size = size;
    step.offset = at;
    if (!Step(step))
        return false;
    qint64 done = 0;
    while (done < size) {
        qint64 chunk = size - done;
        if (faultAfter >= 0) {
            if (at + done >= faultAfter) {
                errno = EIO;
                return false;
            }
            // Lets the bytes before the fault offset reach the file: with `at` 100, size 50 and
            // faultAfter 120, 20 bytes are written and the next round fails with EIO.
            chunk = std::min(chunk, faultAfter - (at + done));
        }
        const ssize_t n = append ? ::write(fd, data + done, static_cast<size_t>(chunk))
                                 : ::pwrite(fd, data + done, static_cast<size_t>(chunk), at + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Without this, a call that takes no bytes would repeat forever.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// A new file that nobody else can have opened.
int Create(const QByteArray& path, mode_t mode)
{
    if (!Step(SaveStep::Create, -1, path))
        return -1;
    // O_EXCL makes an existing name, even a symbolic link, fail with EEXIST, which CreateFresh
    // relies on.
    return ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

FileRead ReadOpenFile(int fd, qint64 expected, qint64 maxBytes, QByteArray& contents)
{
    // `expected` serves to refuse early and to size the buffer; the loop reads on to the end of
    // the file whatever its value. `contents` is assigned only when the whole read succeeds.
    if (expected > maxBytes)
        return FileRead::TooLarge;
    QByteArray all;
    all.reserve(expected);
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FileRead::Unreadable;
        }
        if (n == 0)
            break;
        if (all.size() + n > maxBytes)
            return FileRead::TooLarge; // it grew while being read
        all.append(chunk, n);
    }
    contents = all;
    return FileRead::Done;
}

// ---- Names ----

QByteArray FolderOf(const QByteArray& path)
{
    // "/a/b" gives "/a"; "/a", and a name without a slash, give "/".
    const int slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : QByteArray("/");
}

QByteArray FileNameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray Hash16(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16);
}

int CreateFresh(const QByteArray& path, mode_t mode)
{
    const int fd = Create(path, mode);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    struct stat st {};
    // Only a regular file is cleared away; lstat judges the name itself, so a link or a folder
    // there makes the call fail instead.
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || !Remove(path))
        return -1;
    return Create(path, mode);
}

bool WriteCopy(const QByteArray& finalName, const QByteArray& tempName, const QByteArray& bytes,
               const struct stat& old, const QByteArray& source, bool replace)
{
    const QByteArray folder = FolderOf(finalName);
    Fd fd(CreateFresh(tempName, 0600));
    if (!fd.ok())
        return false;
    // The contents are synced before the rename, so after a power cut the final name cannot stand
    // for bytes that never reached the disk. The chain stops at its first failure.
    if (TakeOverAsCopy(fd.get(), old, source) && WriteAll(fd.get(), bytes.constData(), bytes.size(), 0, false)
        && Sync(fd.get()) && fd.close()
        && (replace ? Rename(tempName, finalName) : MoveNoReplaceNative(tempName, finalName))) {
        if (SyncFolder(folder))
            return true;
        const int error = errno;
        Remove(finalName);
        errno = error;
        return false;
    }
    // Remove may change errno, so the cause of the failure is kept across it.
    const int error = errno;
    Remove(tempName);
    errno = error;
    return false;
}

} // namespace filesave

void WatchSaveSteps(int (*watch)(const SaveStep& step))
{
    // The watch returns 0 to let a step go ahead, or an errno value to fail it; nullptr ends the
    // watching.
    stepWatch = watch;
}
