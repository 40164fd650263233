// The files the user keeps (images, logs, settings) are read and written only
// as regular files. A FIFO, a device or a folder under the chosen name is
// refused at once: it is never opened for a wait or read without end. A
// write either puts the whole new content in place or leaves the old bytes
// whole under their name.
#ifndef ORVANE_PLATFORM_REGULARFILE_H
#define ORVANE_PLATFORM_REGULARFILE_H

#include <QByteArray>
#include <QString>

enum class FileRead { Done, Missing, NotRegular, Unreadable, TooLarge };

// Reads the whole of `name` (a link is followed) when it is a regular file of
// at most `maxBytes`.
FileRead ReadRegularFile(const QString& name, qint64 maxBytes, QByteArray& contents);

// True when something of that name exists, a dangling link included.
bool FileNameTaken(const QString& name);

// No write permission bit for anyone makes a file write-protected for every
// user, root included, as the read-only attribute does; a file the user may
// not write is protected too.
bool WriteProtected(const QString& name);

// Replaces the content of `name` with `size` bytes. The new content is put on
// disk whole first, in a temporary file beside the target that has the old
// file's owner, group and mode before its first byte, renamed over it. Where
// that would not keep the file what it was (its owner cannot be handed on, it
// has other names, the folder takes no new file or refuses the rename), the
// file is rewritten in place after its new size has been reserved, and the
// old bytes are put back when the write still fails. With `keepBackup`, an
// existing file then becomes name + ".bak" unless that name is taken (an
// older backup is never replaced); a file rewritten in place leaves a copy of
// its old content there instead. False, with the old file whole, when
// anything fails; a missing file is created, a non-regular or
// write-protected one is refused.
bool WriteRegularFile(const QString& name, const char* data, qint64 size, bool keepBackup = false);
inline bool WriteRegularFile(const QString& name, const QByteArray& bytes, bool keepBackup = false)
{
    return WriteRegularFile(name, bytes.constData(), bytes.size(), keepBackup);
}

// Appends to `name` (created when missing); on failure the file is cut back
// to its old length.
bool AppendRegularFile(const QString& name, const char* data, qint64 size);

// Renames `from` to `to` unless `to` is taken; never replaces a file.
bool MoveNoReplace(const QString& from, const QString& to);

// Clears every write permission bit of a regular file. A symbolic link is
// not followed and, like anything but a regular file, is left alone.
bool ClearWritePermissions(const QString& name);

// Tests: an in-place write or an append of new content fails when it reaches
// offset `newContentBytes` of the file, as a failing disk would (negative: no
// fault); with `restoreFails` the old bytes cannot be written back either.
void FailInPlaceWrites(qint64 newContentBytes, bool restoreFails = false);

// Tests: `watch` is handed the descriptor of each file a write makes (a
// temporary file, a backup copy) as soon as it is made and again just before
// its content goes in, and of a file rewritten in place or appended to just
// before its new content goes in (nullptr: nobody watches).
void WatchWrites(void (*watch)(int fd));

#endif
