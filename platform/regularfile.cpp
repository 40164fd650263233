#include "platform/regularfile.h"

#include "platform/fileattributes.h"
#include "platform/folderlock.h"
#include "platform/savesteps.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

QByteArray FolderOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : QByteArray("/");
}

QByteArray FileNameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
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

// ---- Names derived from the target's ----

constexpr int kNameMax = NAME_MAX;
constexpr int kRandomDigits = 8;
const QByteArray kTempMark = ".orvane-";
const QByteArray kTempEnd = ".tmp";
const QByteArray kRecoveryMark = ".orvane-recovery-";

QByteArray Hash8(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(8);
}

// `base` as the start of a name that `suffixBytes` more bytes must follow:
// cut to fit the file system's name length where it must be, never inside a
// character, with a hash of the whole of it in place of what was cut.
QByteArray FitName(const QByteArray& base, int suffixBytes)
{
    if (base.size() + suffixBytes <= kNameMax)
        return base;
    qsizetype keep = kNameMax - suffixBytes - 9;
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
        --keep;
    return base.left(keep) + '~' + Hash8(base);
}

// A family of names: stem + mark + eight hex digits + end.
struct NameFamily {
    QByteArray stem;
    QByteArray mark;
    QByteArray end;

    QByteArray make() const
    {
        return stem + mark
               + QByteArray::number(QRandomGenerator::system()->generate(), 16)
                     .rightJustified(kRandomDigits, '0')
               + end;
    }
    bool holds(const QByteArray& name) const
    {
        const QByteArray head = stem + mark;
        if (name.size() != head.size() + kRandomDigits + end.size() || !name.startsWith(head)
            || !name.endsWith(end))
            return false;
        for (qsizetype i = head.size(); i < head.size() + kRandomDigits; ++i) {
            const char c = name[i];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;
        }
        return true;
    }
};

// The temporaries of every save of `file` in its folder.
NameFamily Temporaries(const QByteArray& file)
{
    const QByteArray base = '.' + FileNameOf(file);
    return {FitName(base, kTempMark.size() + kRandomDigits + kTempEnd.size()), kTempMark, kTempEnd};
}

// The recovery copies of `file` beside it.
NameFamily RecoveriesBeside(const QByteArray& file)
{
    return {FitName(FileNameOf(file), kRecoveryMark.size() + kRandomDigits), kRecoveryMark, QByteArray()};
}

// The recovery copies of `file` in the recovery folder: its name and a hash
// of its folder, so that files of one name in two folders stay apart.
NameFamily RecoveriesAway(const QByteArray& file)
{
    const QByteArray base = FileNameOf(file) + '~' + Hash8(FolderOf(file));
    return {FitName(base, kRecoveryMark.size() + kRandomDigits), kRecoveryMark, QByteArray()};
}

// The temporaries of the recovery copies `copies` of a file in the recovery
// folder `away`.
NameFamily AwayTemporaries(const QByteArray& away, const NameFamily& copies)
{
    return Temporaries(away + '/' + copies.stem);
}

// Removes what `family` holds in `folder`: what saves of the file that were
// cut short left there. True when anything went.
bool RemoveFamily(const QByteArray& folder, const NameFamily& family)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return false;
    std::vector<QByteArray> found;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (family.holds(name))
            found.push_back(folder + '/' + name);
    }
    ::closedir(dir);
    bool removed = false;
    for (const QByteArray& path : found) {
        if (Step(SaveStep::Remove, -1, path) && ::unlink(path.constData()) == 0)
            removed = true;
    }
    return removed;
}

// ---- Steps that change the disk ----

// A new file in `folder` of `family`'s names.
int CreateIn(const QByteArray& folder, const NameFamily& family, mode_t mode, QByteArray& path)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        path = folder + '/' + family.make();
        const int fd = Create(path, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// ---- Reads ----

// A file rewritten in place keeps its old content in memory meanwhile.
constexpr qint64 kMaxKept = qint64(1) << 30;

QByteArray FindRecovery(const QByteArray& file);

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

// The kind of `name` before anything opens it: opening a device can act on
// it (a serial port raises its lines) and opening a FIFO waits for a writer.
FileRead LookBeforeOpening(const QByteArray& name)
{
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Unreadable;
    return S_ISREG(st.st_mode) ? FileRead::Done : FileRead::NotRegular;
}

// Reads the regular file `name` whole.
FileRead ReadWhole(const QByteArray& name, qint64 maxBytes, QByteArray& contents)
{
    const FileRead kind = LookBeforeOpening(name);
    if (kind != FileRead::Done)
        return kind;
    Fd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok())
        return FileRead::Unreadable;
    // The name may have been replaced between the two looks.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return FileRead::Unreadable;
    if (!S_ISREG(st.st_mode))
        return FileRead::NotRegular;
    return ReadOpenFile(fd.get(), st.st_size, maxBytes, contents);
}

// What the last save of `name` (which resolves to `resolved`) that completed
// left: the file, or the recovery copy a save cut short since then left.
FileRead ReadSaved(const QByteArray& name, const QByteArray& resolved, qint64 maxBytes, QByteArray& contents)
{
    const QByteArray recovered = FindRecovery(resolved);
    if (recovered.isEmpty())
        return ReadWhole(name, maxBytes, contents);
    // Only a regular file under the name has a last content.
    const FileRead kind = LookBeforeOpening(name);
    return kind == FileRead::Done ? ReadWhole(recovered, maxBytes, contents) : kind;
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

// Locks the folder of `name` for a save; Busy when another program keeps it.
bool LockForSave(const QByteArray& name, FolderLock& lock, QByteArray& resolved)
{
    if (LockFolderOf(name, FolderLock::Mode::Exclusive, lock, resolved))
        return true;
    lastFailure = WriteFailure::Busy;
    return false;
}

// A whole copy of the old content `bytes` under `finalName` in `folder`,
// never there part-made: written to one of `temps`, synced and only then
// given its name, over an existing one only with `replace`. With `names`,
// `finalName` is a new name of that family instead. The copy takes what the
// old file was, as far as a copy can (TakeOverAsCopy).
bool WriteCopy(const QByteArray& folder, const NameFamily& temps, QByteArray& finalName,
               const NameFamily* names, const QByteArray& bytes, const struct stat& old,
               const QByteArray& source, bool replace)
{
    QByteArray tempName;
    Fd fd(CreateIn(folder, temps, 0600, tempName));
    if (!fd.ok())
        return false;
    bool named = TakeOverAsCopy(fd.get(), old, source)
                 && WriteAll(fd.get(), bytes.constData(), bytes.size(), 0, false) && Sync(fd.get())
                 && fd.close();
    if (named) {
        if (names)
            finalName = folder + '/' + names->make();
        named = replace ? Rename(tempName, finalName) : MoveNoReplaceNative(tempName, finalName);
    }
    if (named) {
        SyncFolder(folder);
        return true;
    }
    Remove(tempName);
    return false;
}

// The one recovery copy of `family` in `folder`, if any: a regular file
// that the file's owner (`owner`), this user or root made. A node of such a
// name that is no file, or that another user put there, is no copy of ours.
QByteArray FindIn(const QByteArray& folder, const NameFamily& family, uid_t owner)
{
    QByteArray found;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            struct stat st {};
            if (family.holds(name) && ::lstat((folder + '/' + name).constData(), &st) == 0
                && S_ISREG(st.st_mode)
                && (st.st_uid == owner || st.st_uid == ::geteuid() || st.st_uid == 0)) {
                found = folder + '/' + name;
                break;
            }
        }
        ::closedir(dir);
    }
    return found;
}

// The recovery copy that a save of `file` cut short left, if any. While it is
// there the file may hold half of that save, and the copy is the file's last
// whole content: reads take it, and the next save starts from it.
QByteArray FindRecovery(const QByteArray& file)
{
    struct stat st {};
    if (::stat(file.constData(), &st) != 0)
        return QByteArray();
    const QByteArray beside = FindIn(FolderOf(file), RecoveriesBeside(file), st.st_uid);
    if (!beside.isEmpty())
        return beside;
    const QString away = RecoveryFolder(false);
    return away.isEmpty() ? QByteArray() : FindIn(Native(away), RecoveriesAway(file), st.st_uid);
}

// Puts the whole old content `old` of `file` on disk before the file is
// rewritten where it is: beside it or, where its folder takes no new file,
// in the recovery folder. `copy` is its name.
bool MakeRecoveryCopy(const QByteArray& file, const QByteArray& old, const struct stat& st, QByteArray& copy)
{
    const NameFamily beside = RecoveriesBeside(file);
    if (WriteCopy(FolderOf(file), Temporaries(file), copy, &beside, old, st, file, false))
        return true;
    const QString away = RecoveryFolder();
    if (away.isEmpty())
        return false;
    const QByteArray awayFolder = Native(away);
    const NameFamily awayCopies = RecoveriesAway(file);
    return WriteCopy(awayFolder, AwayTemporaries(awayFolder, awayCopies), copy, &awayCopies, old, st, file,
                     false);
}

// The old content, whole under `from` (the old file or its recovery copy),
// takes the backup name `backup` too: as a second name where the file system
// has hard links, else as a copy of its own (`st`, `source`: what the old
// file was; `temps`: the save's temporaries). An existing name is replaced
// only with `replace`. False when no backup was made.
bool BackUpFrom(const QByteArray& from, const QByteArray& backup, const struct stat& st,
                const QByteArray& source, const NameFamily& temps, bool replace)
{
    const QByteArray folder = FolderOf(backup);
    if (!replace) {
        if (Link(from, backup)) {
            SyncFolder(folder);
            return true;
        }
        if (errno == EEXIST)
            return false; // an older backup is never replaced
    } else {
        const QByteArray second = folder + '/' + temps.make();
        if (Link(from, second)) {
            if (Rename(second, backup)) {
                SyncFolder(folder);
                return true;
            }
            Remove(second);
        }
    }
    // No second name here: a copy of a regular file stands in.
    struct stat fromSt {};
    QByteArray bytes;
    QByteArray name = backup;
    return ::lstat(from.constData(), &fromSt) == 0 && S_ISREG(fromSt.st_mode)
           && ReadWhole(from, kMaxKept, bytes) == FileRead::Done
           && WriteCopy(folder, temps, name, nullptr, bytes, st, source, replace);
}

// What saves of `file` cut short left: their temporaries (a save that starts
// removes them, since it holds the lock that any other save of the file would).
void RemoveTemporaries(const QByteArray& file)
{
    RemoveFamily(FolderOf(file), Temporaries(file));
    const QByteArray away = Native(RecoveryFolder(false));
    if (!away.isEmpty())
        RemoveFamily(away, AwayTemporaries(away, RecoveriesAway(file)));
}

// Once the new content of `file` is whole on disk, no recovery copy of it
// holds anything the user still wants; their going is synced, since a copy
// that came back after a power cut would hide the new content from reads.
void RemoveRecoveries(const QByteArray& file)
{
    if (RemoveFamily(FolderOf(file), RecoveriesBeside(file)))
        SyncFolder(FolderOf(file));
    const QByteArray away = Native(RecoveryFolder(false));
    if (!away.isEmpty() && RemoveFamily(away, RecoveriesAway(file)))
        SyncFolder(away);
}

// The file itself is rewritten: it keeps its owner, its mode, its attributes
// and every name it has. Its whole old content is on disk first, in a
// recovery copy (`recovered`, when an earlier save cut short left one), which
// with `backingUp` also becomes the backup of `named`.
bool WriteInPlace(const QByteArray& file, const QByteArray& named, const char* data, qint64 size,
                  bool backingUp, bool backupIsTheFile, const QByteArray& recovered)
{
    Fd fd(::open(file.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    QByteArray old;
    QByteArray copy = recovered;
    if (!recovered.isEmpty()) {
        if (ReadWhole(recovered, kMaxKept, old) != FileRead::Done)
            return false;
    } else {
        if (ReadOpenFile(fd.get(), st.st_size, kMaxKept, old) != FileRead::Done)
            return false;
        if (!MakeRecoveryCopy(file, old, st, copy)) {
            lastFailure = WriteFailure::NoSafeCopy;
            return false;
        }
    }
    // A backup that is only another name of the file itself (a save cut
    // between its two renames left it) would change with it: it is replaced.
    const QByteArray backup = named + ".bak";
    const bool newBackup = backingUp
                           && BackUpFrom(copy, backup, st, file, Temporaries(named), backupIsTheFile)
                           && !backupIsTheFile;
    // A save that fails with the old content back in place leaves nothing of
    // its own behind, as a backup moved back does.
    const auto dropOwnCopies = [&] {
        if (newBackup && Remove(backup))
            SyncFolder(FolderOf(backup));
        if (recovered.isEmpty() && Remove(copy))
            SyncFolder(FolderOf(copy));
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
        RemoveRecoveries(file);
        return true;
    }
    // The room was there, yet the disk refused: the old bytes go back. Should
    // they not, the copy is the one whole image left, and stays.
    const bool restored = WriteAll(fd.get(), old.constData(), old.size(), 0, false, restoreFault ? 0 : -1)
                          && Truncate(fd.get(), old.size()) && Sync(fd.get());
    if (restored)
        dropOwnCopies();
    return false;
}

enum class Replaced { Done, Failed, Refused };

// The new content whole in a file of its own, renamed over `finalName`
// (`old`: the status of the file there now, null when there is none). With
// `backup`, the old content (`backupFrom`: the name, or the recovery copy
// of a save cut short) first takes that name too. Refused, with nothing
// changed, when the file would not stay what it was: its owner or its
// attributes cannot be handed on, or the folder takes no new file or no
// rename.
Replaced ReplaceByRename(const QByteArray& finalName, const QByteArray& source, const struct stat* old,
                         const char* data, qint64 size, const QByteArray& backup, bool backupIsTheFile,
                         const QByteArray& backupFrom)
{
    const QByteArray folder = FolderOf(finalName);
    // An old file's content stays private until the new file is what the
    // old one was; a new file is made as any new file is.
    QByteArray tempName;
    Fd temp(CreateIn(folder, Temporaries(finalName), old ? 0600 : 0666, tempName));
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
    const bool backedUp = !backup.isEmpty() && !backupIsTheFile
                          && BackUpFrom(backupFrom, backup, *old, source, Temporaries(finalName), false);
    if (!Rename(tempName, finalName)) {
        const int error = errno;
        Remove(tempName);
        if (backedUp)
            Remove(backup);
        return error == EPERM || error == EBUSY ? Replaced::Refused : Replaced::Failed;
    }
    SyncFolder(folder);
    return Replaced::Done;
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
    RemoveTemporaries(resolved);
    if (named != resolved)
        RemoveTemporaries(named);

    const QByteArray recovered = exists ? FindRecovery(resolved) : QByteArray();
    const QByteArray backupName = named + ".bak";
    struct stat nameSt {};
    struct stat backupSt {};
    const bool backupTaken = ::lstat(backupName.constData(), &backupSt) == 0;
    const bool backupIsTheFile =
        backupTaken && ::lstat(named.constData(), &nameSt) == 0 && SameFile(nameSt, backupSt);
    const bool backingUp = keepBackup && exists && (!backupTaken || backupIsTheFile);
    const QByteArray backup = backingUp ? backupName : QByteArray();

    // A file with more names than this one is rewritten where it is, so that
    // every name keeps leading to the same content.
    const bool otherNames = exists && st.st_nlink > 1;
    if (!otherNames) {
        const QByteArray finalName = backingUp ? named : resolved;
        switch (ReplaceByRename(finalName, resolved, exists ? &st : nullptr, data, size, backup,
                                backupIsTheFile, recovered.isEmpty() ? finalName : recovered)) {
        case Replaced::Done:
            RemoveRecoveries(resolved);
            return true;
        case Replaced::Failed:
            return false;
        case Replaced::Refused:
            if (!exists)
                return false;
            break;
        }
    }
    return WriteInPlace(resolved, named, data, size, backingUp, backupIsTheFile && named == resolved,
                        recovered);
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
    if (!LockForSave(native, lock, resolved))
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
    if (!LockForSave(native, lock, resolved))
        return false;
    QByteArray contents;
    const FileRead read = ReadSaved(native, resolved, maxBytes, contents);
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
    if (!LockForSave(native, lock, resolved))
        return false;
    struct stat st {};
    if (::stat(native.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || WriteProtected(name))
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
        lastFailure = WriteFailure::None;
        return true;
    }
    // The bytes before the old end were never touched; what was appended or
    // reserved goes.
    if (fd.ok())
        Truncate(fd.get(), oldSize);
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
