#include "platform/regularfile.h"

#include "platform/fileattributes.h"
#include "platform/folderlock.h"
#include "platform/recoverycopy.h"
#include "platform/savesteps.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace filesave;

// Test faults of in-place writes and appends: the new content fails at this
// offset in the file (-1: never); the old content cannot be put back either.
std::atomic<qint64> newContentFault{-1};
std::atomic<bool> restoreFault{false};
thread_local WriteFailure lastFailure = WriteFailure::None;

QByteArray Native(const QString& name)
{
    return QFile::encodeName(name);
}

// `name` with its folder resolved (every link and ".." in it), its own last
// part as it is; empty when there is no such folder.
QByteArray ResolveFolder(const QByteArray& name)
{
    const int slash = name.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : name.left(slash);
    char* real = ::realpath(folder.constData(), nullptr);
    if (!real)
        return QByteArray();
    QByteArray resolved(real);
    std::free(real);
    if (!resolved.endsWith('/'))
        resolved += '/';
    return resolved + name.mid(slash + 1);
}

// `name` with every link and "..", or for a missing file its folder's so and
// its own name; empty when there is no such place or it is a dangling link.
// A file that another program's save puts under the name between two looks
// is looked at again.
QByteArray Resolve(const QByteArray& name)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (char* real = ::realpath(name.constData(), nullptr)) {
            const QByteArray resolved(real);
            std::free(real);
            return resolved;
        }
        if (errno != ENOENT)
            return QByteArray();
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0)
            return errno == ENOENT ? ResolveFolder(name) : QByteArray();
        if (S_ISLNK(st.st_mode) && ::stat(name.constData(), &st) != 0)
            return QByteArray(); // a dangling link
    }
    return QByteArray();
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// ---- Reads ----

// The kind of `name` before anything opens it: opening a device can act on
// it (a serial port raises its lines) and opening a FIFO waits for a writer.
FileRead LookBeforeOpening(const QByteArray& name)
{
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Unreadable;
    return S_ISREG(st.st_mode) ? FileRead::Done : FileRead::NotRegular;
}

// Reads the regular file `name` whole; `st` is what was read, `identity`
// (when asked for) which file it was.
FileRead ReadWhole(const QByteArray& name, qint64 maxBytes, QByteArray& contents, struct stat& st,
                   QByteArray* identity = nullptr)
{
    const FileRead kind = LookBeforeOpening(name);
    if (kind != FileRead::Done)
        return kind;
    Fd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok())
        return FileRead::Unreadable;
    // The name may have been replaced between the two looks.
    if (::fstat(fd.get(), &st) != 0)
        return FileRead::Unreadable;
    if (!S_ISREG(st.st_mode))
        return FileRead::NotRegular;
    if (identity)
        *identity = IdentityOf(fd.get(), st);
    return ReadOpenFile(fd.get(), st.st_size, maxBytes, contents);
}

// What the last save of `name` (which resolves to `resolved`) that completed
// left: the file, or the copy of its old content while the file holds what
// a save cut short left of it.
FileRead ReadSaved(const QByteArray& name, const QByteArray& resolved, qint64 maxBytes, QByteArray& contents)
{
    QByteArray now;
    QByteArray identity;
    struct stat st {};
    const FileRead read = ReadWhole(name, maxBytes, now, st, &identity);
    if (read != FileRead::Done)
        return read;
    for (const Recovery& recovery : FindRecoveries(resolved, st, identity)) {
        if (Judge(recovery, now) == Standing::Torn) {
            if (recovery.old.size() > maxBytes)
                return FileRead::TooLarge;
            contents = recovery.old;
            return FileRead::Done;
        }
    }
    contents = now;
    return FileRead::Done;
}

// Locks the folder that `name` leads into, and gives the name resolved under
// the lock: a save that replaced a link there meanwhile is seen.
bool LockFolderOf(const QByteArray& name, FolderLock::Mode mode, FolderLock& lock, QByteArray& resolved)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        resolved = Resolve(name);
        if (resolved.isEmpty())
            return true; // nothing to lock: the caller refuses the name
        if (!lock.lock(QFile::decodeName(FolderOf(resolved)), mode))
            return false;
        if (Resolve(name) == resolved)
            return true;
        lock.release();
    }
    return false;
}

// ---- Saves ----

// Puts the whole old content `old` back into the open file `fd`, over what a
// save left there (failing at offset `faultAfter` when a test asks for it).
bool PutBack(int fd, const QByteArray& old, qint64 faultAfter = -1)
{
    return WriteAll(fd, old.constData(), old.size(), 0, false, faultAfter) && Sync(fd)
           && Truncate(fd, old.size()) && Sync(fd);
}

// As PutBack, through `file` opened anew, when it is still the file
// `identity`: any other file under the name is left alone.
bool RollBack(const QByteArray& file, const QByteArray& identity, const QByteArray& old,
              qint64 faultAfter = -1)
{
    Fd fd(::open(file.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    return fd.ok() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)
           && IdentityOf(fd.get(), st) == identity && PutBack(fd.get(), old, faultAfter) && fd.close();
}

// Ends what a save of `file` cut short left, under the save's lock: a file
// that holds a mix of that save's old and new content gets the old content
// back, through the descriptor it was judged by (never another file put
// under the name meanwhile); then its copies go, as do those that no longer
// count. Afterwards the file is whole and no copy stands in for it. A
// write-protected file is left as it is, copies and all, for the save to
// refuse. False when that cannot be done.
bool Settle(const QByteArray& file)
{
    QByteArray identity;
    struct stat st {};
    if (::stat(file.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (WriteProtected(QFile::decodeName(file)))
            return true;
        Fd fd(::open(file.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
        if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        identity = IdentityOf(fd.get(), st);
        std::vector<Recovery> found = FindRecoveries(file, st, identity);
        if (found.empty())
            found = FindRecoveriesByContent(file, identity);
        QByteArray now;
        if (!found.empty() && ReadOpenFile(fd.get(), st.st_size, kMaxKept, now) != FileRead::Done)
            return false;
        for (const Recovery& recovery : found) {
            if (Judge(recovery, now) == Standing::Torn) {
                if (!PutBack(fd.get(), recovery.old))
                    return false;
                now = recovery.old;
            }
        }
        // Only once the file is whole again.
        if (!fd.close())
            return false;
        for (const Recovery& recovery : found) {
            if (!DropRecovery(recovery))
                return false;
        }
    }
    return RemoveLeftovers(file, identity);
}

// Locks the folder of `name` for a save (Busy when another program keeps
// it), and ends what a save of the file cut short left, so that every save,
// settings write and append starts from the file's whole content.
bool LockForSave(const QByteArray& name, FolderLock& lock, QByteArray& resolved, SyncAnchor& anchor)
{
    if (!LockFolderOf(name, FolderLock::Mode::Exclusive, lock, resolved)) {
        lastFailure = WriteFailure::Busy;
        return false;
    }
    anchor.set(resolved);
    return resolved.isEmpty() || Settle(resolved);
}

// The old file `from`, whole, takes the backup name `backup` too: as a
// second name where the file system has hard links, else as a copy of its
// own (`st`, `source`, `identity`: what the old file was). An existing name
// is replaced only with `replace`. False when no backup was made.
bool BackUpFrom(const QByteArray& from, const QByteArray& backup, const struct stat& st,
                const QByteArray& source, const QByteArray& identity, bool replace)
{
    const QByteArray folder = FolderOf(backup);
    if (!replace) {
        if (Link(from, backup)) {
            if (SyncFolder(folder))
                return true;
            Remove(backup);
            return false;
        }
        if (errno == EEXIST)
            return false; // an older backup is never replaced
    } else {
        const QByteArray second = TemporaryOf(backup, identity, "link");
        if (Link(from, second)) {
            if (Rename(second, backup) && SyncFolder(folder))
                return true;
            Remove(second);
            return false;
        }
    }
    // No second name here: a copy of a regular file stands in.
    struct stat fromSt {};
    struct stat read {};
    QByteArray bytes;
    return ::lstat(from.constData(), &fromSt) == 0 && S_ISREG(fromSt.st_mode)
           && ReadWhole(from, kMaxKept, bytes, read) == FileRead::Done
           && WriteCopy(backup, TemporaryOf(backup, identity, "bak"), bytes, st, source, replace);
}

// The file itself is rewritten: it keeps its owner, its mode, its attributes
// and every name it has. Its whole old content is on disk first, in a
// recovery copy, which with `backingUp` also becomes the backup of `named`.
bool WriteInPlace(const QByteArray& file, const QByteArray& named, const char* data, qint64 size,
                  bool backingUp, bool backupIsTheFile)
{
    Fd fd(::open(file.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    QByteArray old;
    if (ReadOpenFile(fd.get(), st.st_size, kMaxKept, old) != FileRead::Done)
        return false;
    const QByteArray identity = IdentityOf(fd.get(), st);
    Recovery recovery;
    if (!MakeRecovery(file, st, identity, old, data, size, recovery)) {
        lastFailure = WriteFailure::NoSafeCopy;
        return false;
    }
    // The backup is a copy of its own: a second name would give the recovery
    // copy two links, and a copy of two links never stands in. One that is
    // only another name of the file itself (a save cut between its two
    // renames left it) would change with it: it is replaced.
    const QByteArray backup = named + ".bak";
    if (backingUp
        && !WriteCopy(backup, TemporaryOf(backup, identity, "bak"), old, st, file, backupIsTheFile)) {
        DropRecovery(recovery);
        lastFailure = WriteFailure::NoBackup;
        return false;
    }
    const bool newBackup = backingUp && !backupIsTheFile;
    // A save that fails with the old content back in place leaves nothing of
    // its own behind, as a backup moved back does.
    const auto dropOwnCopies = [&] {
        if (newBackup && Remove(backup))
            SyncFolder(FolderOf(backup));
        DropRecovery(recovery);
    };
    if (!Reserve(fd.get(), 0, size)) {
        // A partial reservation may have moved the end of the file; its
        // bytes themselves were not touched.
        if (::fstat(fd.get(), &st) == 0 && st.st_size != old.size())
            Truncate(fd.get(), old.size());
        dropOwnCopies();
        return false;
    }
    // The old tail goes only once the new bytes are on disk, so that the
    // old bytes still have their room should they have to go back.
    if (WriteAll(fd.get(), data, size, 0, false, newContentFault) && Sync(fd.get())
        && Truncate(fd.get(), size) && Sync(fd.get()) && fd.close()) {
        // The new content is whole: the copy can no longer stand in, yet
        // a going that is not synced fails the save all the same.
        return DropRecovery(recovery);
    }
    // The room was there, yet the disk refused: the old bytes go back (through
    // the file opened again, when its close was what failed). Should they
    // not, the copy is the one whole image left, and stays.
    const qint64 fault = restoreFault ? 0 : -1;
    const bool restored =
        fd.ok() ? PutBack(fd.get(), old, fault) && fd.close() : RollBack(file, identity, old, fault);
    if (restored)
        dropOwnCopies();
    return false;
}

enum class Replaced { Done, Failed, Refused };

// ReplaceByRename in its folder, marked; `identity`: the old file's.
Replaced ReplaceMarked(const QByteArray& finalName, const QByteArray& source, const struct stat* old,
                       const QByteArray& identity, const char* data, qint64 size, const QByteArray& backup,
                       bool backupIsTheFile)
{
    const QByteArray folder = FolderOf(finalName);
    const QByteArray tempName = TemporaryOf(finalName, identity, "");
    Fd temp(CreateFresh(tempName, old ? 0600 : 0666));
    if (!temp.ok())
        return Replaced::Refused;
    if (old && !TakeOver(temp.get(), *old, source)) {
        Remove(tempName);
        return Replaced::Refused;
    }
    if (!WriteAll(temp.get(), data, size, 0, false) || !Sync(temp.get()) || !temp.close()) {
        Remove(tempName);
        return Replaced::Failed;
    }
    // Only now that the new image is whole does the old content take its
    // second name; the name itself leads to a whole file at every moment.
    const bool backingUp = !backup.isEmpty() && !backupIsTheFile;
    if (backingUp && !BackUpFrom(finalName, backup, *old, source, identity, false)) {
        Remove(tempName);
        lastFailure = WriteFailure::NoBackup;
        return Replaced::Failed;
    }
    if (!Rename(tempName, finalName)) {
        const int error = errno;
        Remove(tempName);
        if (backingUp && Remove(backup))
            SyncFolder(folder);
        return error == EPERM || error == EBUSY ? Replaced::Refused : Replaced::Failed;
    }
    // The new content is under the name; a rename not synced fails the save.
    return SyncFolder(folder) ? Replaced::Done : Replaced::Failed;
}

// The new content whole in a file of its own, renamed over `finalName`
// (`old`: the status of the file there now, null when there is none). With
// `backup`, the old content first takes that name too. Refused, with nothing
// changed, when the file would not stay what it was: its owner or its
// attributes cannot be handed on, or the folder takes no new file or no
// rename.
Replaced ReplaceByRename(const QByteArray& finalName, const QByteArray& source, const struct stat* old,
                         const char* data, qint64 size, const QByteArray& backup, bool backupIsTheFile)
{
    const QByteArray folder = FolderOf(finalName);
    // An old file's content stays private until the new file is what the
    // old one was; a new file is made as any new file is.
    QByteArray identity;
    if (old) {
        struct stat now {};
        identity = IdentityOfName(source, now);
        if (identity.isEmpty() || !SameFile(now, *old))
            return Replaced::Failed;
    }
    QByteArray mark;
    if (!MarkFolder(folder, mark))
        return Replaced::Refused;
    const Replaced replaced =
        ReplaceMarked(finalName, source, old, identity, data, size, backup, backupIsTheFile);
    Unmark(mark);
    return replaced;
}

bool WriteLocked(const QByteArray& name, const QByteArray& resolved, const char* data, qint64 size,
                 bool keepBackup)
{
    if (resolved.isEmpty())
        return false; // a dangling link or a path that cannot be looked at
    struct stat st {};
    const bool exists = ::stat(name.constData(), &st) == 0;
    if (!exists && errno != ENOENT)
        return false;
    if (exists && (!S_ISREG(st.st_mode) || WriteProtected(QFile::decodeName(name))))
        return false;

    // The name itself: a link there goes to the backup with the old file's
    // other name; without a backup the file it leads to takes the new content.
    const QByteArray named = ResolveFolder(name);
    struct stat idSt {};
    if (named != resolved && !RemoveLeftovers(named, exists ? IdentityOfName(resolved, idSt) : QByteArray()))
        return false;

    const QByteArray backupName = named + ".bak";
    struct stat nameSt {};
    struct stat backupSt {};
    const bool backupTaken = ::lstat(backupName.constData(), &backupSt) == 0;
    const bool backupIsTheFile =
        backupTaken && ::lstat(named.constData(), &nameSt) == 0 && SameFile(nameSt, backupSt);
    // A name with no room for ".bak" takes no backup: there is no such name.
    const bool backupNameFits = FileNameOf(backupName).size() <= NAME_MAX;
    const bool backingUp = keepBackup && exists && backupNameFits && (!backupTaken || backupIsTheFile);
    const QByteArray backup = backingUp ? backupName : QByteArray();

    // A file with more names than this one is rewritten where it is, so that
    // every name keeps leading to the same content.
    const bool otherNames = exists && st.st_nlink > 1;
    if (!otherNames) {
        const QByteArray finalName = backingUp ? named : resolved;
        switch (ReplaceByRename(finalName, resolved, exists ? &st : nullptr, data, size, backup,
                                backupIsTheFile)) {
        case Replaced::Done:
            return true;
        case Replaced::Failed:
            return false;
        case Replaced::Refused:
            if (!exists)
                return false;
            break;
        }
    }
    return WriteInPlace(resolved, named, data, size, backingUp, backupIsTheFile && named == resolved);
}

} // namespace

FileRead ReadRegularFile(const QString& name, qint64 maxBytes, QByteArray& contents)
{
    const QByteArray native = Native(name);
    FolderLock lock;
    QByteArray resolved;
    if (!LockFolderOf(native, FolderLock::Mode::Shared, lock, resolved))
        return FileRead::Busy;
    return ReadSaved(native, resolved, maxBytes, contents);
}

bool FileNameTaken(const QString& name)
{
    struct stat st {};
    return ::lstat(Native(name).constData(), &st) == 0;
}

bool WriteProtected(const QString& name)
{
    const QByteArray native = Native(name);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    return ::faccessat(AT_FDCWD, native.constData(), W_OK, AT_EACCESS) != 0;
}

bool MoveNoReplace(const QString& from, const QString& to)
{
    return MoveNoReplaceNative(Native(from), Native(to));
}

bool WriteRegularFile(const QString& name, const char* data, qint64 size, bool keepBackup)
{
    lastFailure = WriteFailure::Failed;
    if (size < 0 || (size > 0 && data == nullptr))
        return false;
    const QByteArray native = Native(name);
    FolderLock lock;
    QByteArray resolved;
    SyncAnchor anchor;
    if (!LockForSave(native, lock, resolved, anchor))
        return false;
    if (!WriteLocked(native, resolved, data, size, keepBackup))
        return false;
    lastFailure = WriteFailure::None;
    return true;
}

bool UpdateRegularFile(const QString& name, qint64 maxBytes,
                       const std::function<bool(FileRead read, QByteArray& contents)>& change)
{
    lastFailure = WriteFailure::Failed;
    const QByteArray native = Native(name);
    FolderLock lock;
    QByteArray resolved;
    SyncAnchor anchor;
    if (!LockForSave(native, lock, resolved, anchor))
        return false;
    // Settled under the lock: the file itself is its whole content.
    QByteArray contents;
    struct stat st {};
    const FileRead read = ReadWhole(native, maxBytes, contents, st);
    if (read != FileRead::Done)
        contents.clear();
    if (!change(read, contents)
        || !WriteLocked(native, resolved, contents.constData(), contents.size(), false))
        return false;
    lastFailure = WriteFailure::None;
    return true;
}

bool AppendRegularFile(const QString& name, const char* data, qint64 size)
{
    lastFailure = WriteFailure::Failed;
    if (size < 0 || (size > 0 && data == nullptr))
        return false;
    const QByteArray native = Native(name);
    FolderLock lock;
    QByteArray resolved;
    SyncAnchor anchor;
    if (!LockForSave(native, lock, resolved, anchor))
        return false;
    struct stat st {};
    const bool existed = ::stat(native.constData(), &st) == 0;
    if (existed) {
        if (!S_ISREG(st.st_mode) || WriteProtected(name) || resolved.isEmpty())
            return false;
    } else if (errno != ENOENT || FileNameTaken(name)) {
        return false;
    }
    Fd fd(::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const qint64 oldSize = st.st_size;
    if (Reserve(fd.get(), oldSize, size, true)
        && WriteAll(fd.get(), data, size, oldSize, true, newContentFault) && Sync(fd.get()) && fd.close()) {
        // A file made here has its name on disk only once its folder is synced.
        if (!existed && !SyncFolder(FolderOf(resolved)))
            return false;
        lastFailure = WriteFailure::None;
        return true;
    }
    // The bytes before the old end were never touched; what was appended or
    // reserved goes (through the file opened again, when its close failed).
    Fd again(fd.ok() ? -1 : ::open(resolved.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (const int back = fd.ok() ? fd.get() : again.get(); back >= 0)
        Truncate(back, oldSize);
    return false;
}

WriteFailure LastWriteFailure()
{
    return lastFailure;
}

QString RecoveryFolder(bool make)
{
    const QString cache = ProgramCacheFolder(make);
    if (cache.isEmpty())
        return QString();
    const QString folder = cache + QStringLiteral("/recovery");
    if (!make)
        return folder;
    const QByteArray native = Native(folder);
    struct stat st {};
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) ? folder : QString();
}

bool ClearWritePermissions(const QString& name)
{
    const QByteArray native = Native(name);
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
