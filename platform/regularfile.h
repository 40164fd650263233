// The files the user keeps (images, logs, settings) are read and written only
// as regular files. A FIFO, a device or a folder under the chosen name is
// refused at once: it is never opened for a wait or read without end. A save
// cut short at any moment (a failing disk, a crash, a power cut, a kill)
// leaves the old or the new content whole under the name, or the old one
// whole in a recovery copy; one program at a time saves a file, and no read
// sees half a save (see folderlock.h).
#ifndef ORVANE_PLATFORM_REGULARFILE_H
#define ORVANE_PLATFORM_REGULARFILE_H

#include <QByteArray>
#include <QString>

#include <functional>

enum class FileRead { Done, Missing, NotRegular, Unreadable, TooLarge, Busy };

// Reads the whole of `name` (a link is followed) when it is a regular file of
// at most `maxBytes`: what the last save that completed left, which is the
// recovery copy while the file holds what a save cut short left of it. Busy:
// another program kept the file's folder locked.
FileRead ReadRegularFile(const QString& name, qint64 maxBytes, QByteArray& contents);

// True when something of that name exists, a dangling link included.
bool FileNameTaken(const QString& name);

// No write permission bit for anyone makes a file write-protected for every
// user, root included, as the read-only attribute does; a file the user may
// not write is protected too.
bool WriteProtected(const QString& name);

// Replaces the content of `name` with `size` bytes.
//
// The new content is put on disk whole first, in a temporary file beside the
// target that has the old file's owner, group, mode, ACL and extended
// attributes before its first byte, and is then renamed over it. With
// `keepBackup`, the old file first takes the name + ".bak" as a second name,
// or as a copy where the file system has no hard links (an older backup is
// never replaced), so the name never goes missing; a save whose backup
// cannot be made is refused (NoBackup).
//
// Where a new file would not keep the file what it was (its owner or its
// attributes cannot be handed on, it has other names, the folder takes no new
// file or refuses the rename), the file is rewritten where it is, and only
// once a whole copy of its old content is on disk (see recoverycopy.h): the
// ".bak" where the backup rule makes one is a copy of its own, with the same
// rights. With no room for any copy, or where the copy cannot be given to
// every reader of the file, the save is refused (NoSafeCopy). A save that finds
// what an earlier save cut short left ends it first: the old content goes
// back into a file that holds a mix of that save's old and new content.
//
// Every copy and temporary appears under its name only when whole, and
// every sync a save makes must succeed. False when anything fails: the old
// file whole under its name, unless the new content was already in place
// when a last sync failed. A missing file is created, a non-regular or
// write-protected one is refused.
bool WriteRegularFile(const QString& name, const char* data, qint64 size, bool keepBackup = false);
inline bool WriteRegularFile(const QString& name, const QByteArray& bytes, bool keepBackup = false)
{
    return WriteRegularFile(name, bytes.constData(), bytes.size(), keepBackup);
}

// Reads `name` and saves what `change` makes of it, with no other read or
// save of the file in between. `change` is given the read's result and the
// content (empty unless Done) and returns false to write nothing. False when
// the file is busy, `change` declines or the save fails.
bool UpdateRegularFile(const QString& name, qint64 maxBytes,
                       const std::function<bool(FileRead read, QByteArray& contents)>& change);

// Appends to `name` (created when missing) with O_APPEND, in one write where
// the system takes it whole, after the whole content that a save cut short
// left; on failure the file is cut back to its old length.
bool AppendRegularFile(const QString& name, const char* data, qint64 size);

// Why the last write, save or append of this thread failed.
enum class WriteFailure {
    None,
    Failed,     // refused or failed; the old file is whole under its name
    Busy,       // another program kept the file's folder locked
    NoSafeCopy, // no whole copy of the old content could be made first
    NoBackup,   // the ".bak" the backup rule asks for could not be made
};
WriteFailure LastWriteFailure();

// Where recovery copies go when the file's own folder takes none:
// ProgramCacheFolder() + "/recovery", with `make` made when missing.
QString RecoveryFolder(bool make = true);

// Renames `from` to `to` unless `to` is taken; never replaces a file.
bool MoveNoReplace(const QString& from, const QString& to);

// Clears every write permission bit of a regular file. A symbolic link is
// not followed and, like anything but a regular file, is left alone.
bool ClearWritePermissions(const QString& name);

// Tests: an in-place write or an append of new content fails when it reaches
// offset `newContentBytes` of the file, as a failing disk would (negative: no
// fault); with `restoreFails` the old bytes cannot be written back either.
void FailInPlaceWrites(qint64 newContentBytes, bool restoreFails = false);

// A step of a write that changes something on disk.
struct SaveStep {
    enum Kind {
        Create,     // a file is made (path: its name)
        Own,        // its owner and group are set
        Attributes, // the extended attribute `path` (an ACL among them) is set or removed
        Mode,       // its mode is set
        Reserve,    // room is reserved at `offset` for `size` bytes
        Write,      // `size` bytes of `data` go in at `offset`
        Sync,       // the file is synced
        SyncFolder, // the folder `path` is synced
        Link,       // `from` takes the second name `path`
        Rename,     // `from` is renamed to `path`
        Truncate,   // the file is cut to `size` bytes
        Remove,     // `path` is removed
    };
    Kind kind = Create;
    int fd = -1; // the open file the step acts on, or -1
    QByteArray path;
    QByteArray from;
    const char* data = nullptr;
    qint64 size = 0;
    qint64 offset = 0;
};

// Tests: `watch` sees each step just before it is taken, and may end the
// process there; a non-zero result is an errno the step then fails with.
// nullptr: nobody watches.
void WatchSaveSteps(int (*watch)(const SaveStep& step));

#endif
