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

// The folder takes no new file: the file itself is rewritten.
bool WriteInPlace(const QString& name, const char* data, qint64 size)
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
    if (!Reserve(fd.get(), 0, size)) {
        // A partial reservation may have moved the end of the file; the old
        // bytes themselves were not touched.
        if (::fstat(fd.get(), &st) == 0 && st.st_size != old.size())
            (void)::ftruncate(fd.get(), old.size());
        return false;
    }
    // The old tail goes only once the new bytes are on disk, so that the
    // old bytes still have their room should they have to go back.
    if (PWriteAll(fd.get(), data, size, 0, newContentFault) && ::fsync(fd.get()) == 0
        && ::ftruncate(fd.get(), size) == 0 && ::fsync(fd.get()) == 0)
        return fd.close();
    // The room was there, yet the disk refused: the old bytes go back.
    if (PWriteAll(fd.get(), old.constData(), old.size(), 0, restoreFault ? 0 : -1))
        (void)::ftruncate(fd.get(), old.size());
    ::fsync(fd.get());
    return false;
}

// A new file beside `target` that nobody else can have opened.
int CreateTemporary(const QString& folder, const QString& target, QString& tempName)
{
    const QString base = folder + QLatin1Char('/') + QLatin1Char('.') + QFileInfo(target).fileName();
    for (int attempt = 0; attempt < 16; ++attempt) {
        tempName =
            base
            + QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const int fd =
            ::open(NativeName(tempName).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

void SyncFolder(const QString& folder)
{
    Fd fd(::open(NativeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.ok())
        ::fsync(fd.get());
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

    // A link keeps pointing at its file, which takes the new content; only a
    // move to ".bak" takes the link itself away from the name.
    const QString resolved =
        exists ? QFileInfo(name).canonicalFilePath() : QFileInfo(name).absoluteFilePath();
    if (resolved.isEmpty())
        return false;
    const QString backup = name + QStringLiteral(".bak");
    const bool backingUp = keepBackup && exists && !FileNameTaken(backup);
    const QString finalName = backingUp ? QFileInfo(name).absoluteFilePath() : resolved;
    const QString folder = QFileInfo(finalName).absolutePath();

    QString tempName;
    Fd temp(CreateTemporary(folder, finalName, tempName));
    if (!temp.ok())
        return exists && WriteInPlace(resolved, data, size);
    const QByteArray nativeTemp = NativeName(tempName);
    const bool written = PWriteAll(temp.get(), data, size, 0)
                         && (!exists || ::fchmod(temp.get(), st.st_mode & 07777) == 0)
                         && ::fsync(temp.get()) == 0 && temp.close();
    if (!written) {
        ::unlink(nativeTemp.constData());
        return false;
    }
    // Only now that the new image is whole does the old file step aside.
    const bool movedAway = backingUp && MoveNoReplace(name, backup);
    const QString into = movedAway || !backingUp ? finalName : resolved;
    if (::rename(nativeTemp.constData(), NativeName(into).constData()) != 0) {
        ::unlink(nativeTemp.constData());
        if (movedAway)
            MoveNoReplace(backup, name);
        return false;
    }
    SyncFolder(folder);
    return true;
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
    if (Reserve(fd.get(), oldSize, size) && PWriteAll(fd.get(), data, size, oldSize, newContentFault)
        && ::fsync(fd.get()) == 0)
        return fd.close();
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
