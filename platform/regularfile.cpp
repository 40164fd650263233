#include "platform/regularfile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Test faults of in-place writes and appends: the new content fails at this
// offset in the file (-1: never); the old content cannot be put back either.
std::atomic<qint64> newContentFault{-1};
std::atomic<bool> restoreFault{false};
// Tests: sees each file a write makes or fills.
std::atomic<void (*)(int)> writeWatch{nullptr};

void Watch(int fd)
{
    if (void (*watch)(int) = writeWatch.load())
        watch(fd);
}

QByteArray NativeName(const QString& name)
{
    return QFile::encodeName(name);
}

// Closes on every road out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // A close can report a write the disk did not take.
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

bool PWriteAll(int fd, const char* data, qint64 size, qint64 at, qint64 faultAfter = -1)
{
    qint64 done = 0;
    while (done < size) {
        qint64 chunk = size - done;
        if (faultAfter >= 0) {
            if (at + done >= faultAfter) {
                errno = EIO;
                return false;
            }
            chunk = std::min(chunk, faultAfter - (at + done));
        }
        const ssize_t n = ::pwrite(fd, data + done, static_cast<size_t>(chunk), at + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// Reads what an open regular file holds, up to `maxBytes`.
FileRead ReadOpenFile(int fd, qint64 expected, qint64 maxBytes, QByteArray& contents)
{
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

// Room for `size` bytes from `at` before the first of them is written.
bool Reserve(int fd, qint64 at, qint64 size)
{
    if (size <= 0)
        return true;
    int r;
    do {
        r = ::posix_fallocate(fd, at, size);
    } while (r == EINTR);
    return r == 0;
}

void SyncFolder(const QString& folder)
{
    Fd fd(::open(NativeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.ok())
        ::fsync(fd.get());
}

// Gives a file just made the owner and group of `old`; false when the system
// does not let this user hand them on.
bool KeepOwner(int fd, const struct stat& old)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return false;
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid)
        return true;
    return ::fchown(fd, old.st_uid, old.st_gid) == 0;
}

// The old content as a new file under the backup name, for a file that is
// rewritten where it is: moving it away would take its owner or its other
// names with it. An existing name is never replaced.
bool WriteBackupCopy(const QString& backup, const QByteArray& old, const struct stat& st)
{
    const QByteArray native = NativeName(backup);
    Fd fd(::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.ok())
        return false;
    Watch(fd.get());
    // The set-user-ID and set-group-ID bits go only with their owner; the
    // chown comes first, since it clears them.
    const mode_t mode = st.st_mode & (KeepOwner(fd.get(), st) ? 07777 : 0777);
    const bool ready = ::fchmod(fd.get(), mode) == 0;
    if (ready)
        Watch(fd.get());
    if (ready && PWriteAll(fd.get(), old.constData(), old.size(), 0) && ::fsync(fd.get()) == 0
        && fd.close()) {
        SyncFolder(QFileInfo(backup).absolutePath());
        return true;
    }
    ::unlink(native.constData());
    return false;
}

// The file itself is rewritten: it keeps its owner, its mode and every name
// it has. With `backup`, the old content is copied there first.
bool WriteInPlace(const QString& name, const char* data, qint64 size, const QString& backup)
{
    Fd fd(::open(NativeName(name).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // The old bytes are kept to be put back should the write fail half way.
    QByteArray old;
    constexpr qint64 kMaxKept = qint64(1) << 30;
    if (ReadOpenFile(fd.get(), st.st_size, kMaxKept, old) != FileRead::Done)
        return false;
    const bool backedUp = !backup.isEmpty() && WriteBackupCopy(backup, old, st);
    // A failed save leaves no backup behind, as a backup moved back does.
    const auto dropBackup = [&] {
        if (backedUp)
            ::unlink(NativeName(backup).constData());
    };
    if (!Reserve(fd.get(), 0, size)) {
        // A partial reservation may have moved the end of the file; the old
        // bytes themselves were not touched.
        if (::fstat(fd.get(), &st) == 0 && st.st_size != old.size())
            (void)::ftruncate(fd.get(), old.size());
        dropBackup();
        return false;
    }
    Watch(fd.get());
    // The old tail goes only once the new bytes are on disk, so that the
    // old bytes still have their room should they have to go back.
    if (PWriteAll(fd.get(), data, size, 0, newContentFault) && ::fsync(fd.get()) == 0
        && ::ftruncate(fd.get(), size) == 0 && ::fsync(fd.get()) == 0)
        return fd.close();
    // The room was there, yet the disk refused: the old bytes go back. Should
    // they not, the backup is the one whole copy left.
    bool restored = PWriteAll(fd.get(), old.constData(), old.size(), 0, restoreFault ? 0 : -1)
                    && ::ftruncate(fd.get(), old.size()) == 0;
    restored = ::fsync(fd.get()) == 0 && restored;
    if (restored)
        dropBackup();
    return false;
}

// A new file in `folder` that nobody else can have opened. Its name is short
// whatever the target's, so that any name the file system takes can be saved.
int CreateTemporary(const QString& folder, mode_t mode, QString& tempName)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        tempName = folder
                   + QStringLiteral("/.orvane-%1.tmp")
                         .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const int fd =
            ::open(NativeName(tempName).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

enum class Replaced { Done, Failed, Refused };

// The new content whole in a file of its own, renamed over the old one
// (`old`: its status, null when there is none), the old one first moved to
// `backup` unless that is empty. Refused, with nothing changed, when the
// file would not stay what it was: its owner cannot be handed on, or the
// folder takes no new name or no rename.
Replaced ReplaceByRename(const QString& name, const QString& resolved, const struct stat* old,
                         const char* data, qint64 size, const QString& backup)
{
    // A link keeps pointing at its file, which takes the new content; only a
    // move to the backup takes the link itself away from the name.
    const bool backingUp = !backup.isEmpty();
    const QString finalName = backingUp ? QFileInfo(name).absoluteFilePath() : resolved;
    const QString folder = QFileInfo(finalName).absolutePath();

    // An old file's content stays private until the new file has its owner
    // and mode; a new file is made as any new file is.
    QString tempName;
    Fd temp(CreateTemporary(folder, old ? 0600 : 0666, tempName));
    if (!temp.ok())
        return Replaced::Refused;
    Watch(temp.get());
    const QByteArray nativeTemp = NativeName(tempName);
    if (old && !KeepOwner(temp.get(), *old)) {
        ::unlink(nativeTemp.constData());
        return Replaced::Refused;
    }
    // The mode after the chown, which clears the set-ID bits.
    const bool ready = !old || ::fchmod(temp.get(), old->st_mode & 07777) == 0;
    if (ready)
        Watch(temp.get());
    const bool written =
        ready && PWriteAll(temp.get(), data, size, 0) && ::fsync(temp.get()) == 0 && temp.close();
    if (!written) {
        ::unlink(nativeTemp.constData());
        return Replaced::Failed;
    }
    // Only now that the new image is whole does the old file step aside.
    const bool movedAway = backingUp && MoveNoReplace(name, backup);
    const QString into = movedAway || !backingUp ? finalName : resolved;
    if (::rename(nativeTemp.constData(), NativeName(into).constData()) != 0) {
        ::unlink(nativeTemp.constData());
        if (movedAway && !MoveNoReplace(backup, name))
            return Replaced::Failed;
        return Replaced::Refused;
    }
    SyncFolder(folder);
    return Replaced::Done;
}

} // namespace

FileRead ReadRegularFile(const QString& name, qint64 maxBytes, QByteArray& contents)
{
    const QByteArray native = NativeName(name);
    struct stat st {};
    // The kind is checked before the open: opening a device can act on it
    // (a serial port raises its lines) and opening a FIFO waits for a writer.
    if (::stat(native.constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Unreadable;
    if (!S_ISREG(st.st_mode))
        return FileRead::NotRegular;
    Fd fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok())
        return FileRead::Unreadable;
    // The name may have been replaced between the two looks.
    if (::fstat(fd.get(), &st) != 0)
        return FileRead::Unreadable;
    if (!S_ISREG(st.st_mode))
        return FileRead::NotRegular;
    return ReadOpenFile(fd.get(), st.st_size, maxBytes, contents);
}

bool FileNameTaken(const QString& name)
{
    struct stat st {};
    return ::lstat(NativeName(name).constData(), &st) == 0;
}

bool WriteProtected(const QString& name)
{
    const QByteArray native = NativeName(name);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    return ::faccessat(AT_FDCWD, native.constData(), W_OK, AT_EACCESS) != 0;
}

bool MoveNoReplace(const QString& from, const QString& to)
{
    const QByteArray src = NativeName(from);
    const QByteArray dst = NativeName(to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: a new name by a hard link
    // (which refuses an existing one), then the old name dropped.
    if (::link(src.constData(), dst.constData()) == 0) {
        if (::unlink(src.constData()) == 0)
            return true;
        ::unlink(dst.constData());
        return false;
    }
    if (errno == EEXIST || FileNameTaken(to))
        return false;
    return ::rename(src.constData(), dst.constData()) == 0;
}

bool WriteRegularFile(const QString& name, const char* data, qint64 size, bool keepBackup)
{
    if (size < 0 || (size > 0 && data == nullptr))
        return false;
    const QByteArray native = NativeName(name);
    struct stat st {};
    const bool exists = ::stat(native.constData(), &st) == 0;
    if (!exists && (errno != ENOENT || FileNameTaken(name)))
        return false; // a dangling link or a path that cannot be looked at
    if (exists && (!S_ISREG(st.st_mode) || WriteProtected(name)))
        return false;

    const QString resolved =
        exists ? QFileInfo(name).canonicalFilePath() : QFileInfo(name).absoluteFilePath();
    if (resolved.isEmpty())
        return false;
    const QString backupName = name + QStringLiteral(".bak");
    const QString backup = keepBackup && exists && !FileNameTaken(backupName) ? backupName : QString();
    // A file with more names than this one is rewritten where it is, so that
    // every name keeps leading to the same content.
    if (exists && st.st_nlink > 1)
        return WriteInPlace(resolved, data, size, backup);
    switch (ReplaceByRename(name, resolved, exists ? &st : nullptr, data, size, backup)) {
    case Replaced::Done:
        return true;
    case Replaced::Failed:
        return false;
    case Replaced::Refused:
        break;
    }
    return exists && WriteInPlace(resolved, data, size, backup);
}

bool AppendRegularFile(const QString& name, const char* data, qint64 size)
{
    if (size < 0 || (size > 0 && data == nullptr))
        return false;
    const QByteArray native = NativeName(name);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || WriteProtected(name))
            return false;
    } else if (errno != ENOENT || FileNameTaken(name)) {
        return false;
    }
    Fd fd(::open(native.constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const qint64 oldSize = st.st_size;
    if (Reserve(fd.get(), oldSize, size)) {
        Watch(fd.get());
        if (PWriteAll(fd.get(), data, size, oldSize, newContentFault) && ::fsync(fd.get()) == 0)
            return fd.close();
    }
    // The bytes before the old end were never touched.
    if (::fstat(fd.get(), &st) == 0 && st.st_size != oldSize)
        (void)::ftruncate(fd.get(), oldSize);
    return false;
}

bool ClearWritePermissions(const QString& name)
{
    const QByteArray native = NativeName(name);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // AT_SYMLINK_NOFOLLOW: a link put in its place since the look is refused.
    const mode_t mode = st.st_mode & 07777 & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
    return ::fchmodat(AT_FDCWD, native.constData(), mode, AT_SYMLINK_NOFOLLOW) == 0;
}

void FailInPlaceWrites(qint64 newContentBytes, bool restoreFails)
{
    newContentFault = newContentBytes;
    restoreFault = restoreFails;
}

void WatchWrites(void (*watch)(int fd))
{
    writeWatch = watch;
}
