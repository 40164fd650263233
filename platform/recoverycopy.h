// The recovery copy of a file rewritten where it is. Before the first byte
// of the file changes, its whole old content goes into a copy, and a record
// beside the copy keeps what tells the file's states apart afterwards: the
// file's identity, the copy's size and digest, and the whole new content.
//
// The copy stands in for the file only while the file holds a mix of the old
// and the new content that the save's own steps could leave (a save cut
// short). Whole old or whole new content needs no copy; anything else is
// what another program wrote since, and is read as it is.
//
// Names: .orvane-recovery-XXXXXXXXXXXXXXXX and its .record beside the file,
// or, where its folder takes no new file, the same in RecoveryFolder(), the
// digits there standing for the file's folder too. The digits stand for the
// file itself (its inode and its generation number or birth time, never its
// device number, which a remount changes), so that every name of the file
// finds them without listing the folder, after a rename too. A folder where
// a save may have left something has a mark, `.orvane-saving`: only then is
// it listed, for what saves of files no longer there left.
#ifndef ORVANE_PLATFORM_RECOVERYCOPY_H
#define ORVANE_PLATFORM_RECOVERYCOPY_H

#include <QByteArray>

#include <vector>

#include <sys/stat.h>

namespace filesave {

struct Recovery {
    QByteArray copy;   // the copy's name: the old content
    QByteArray record; // the record's name
    QByteArray old;    // what the copy holds (once found)
    QByteArray fresh;  // the new content the save writes
    QByteArray mark;   // the folder's mark, when this save made it
};

enum class Standing {
    Whole,   // the file holds the whole old or the whole new content
    Torn,    // a mix of the two that the save could leave: the copy stands in
    Foreign, // anything else: written since by another program
};

// What tells the open regular file `fd` (`st`) apart from every other file
// that has had its inode: the inode and its generation number, else its
// birth time, else the inode alone.
QByteArray IdentityOf(int fd, const struct stat& st);
// As IdentityOf, of the file `file` opened for it; empty when it cannot be.
QByteArray IdentityOfName(const QByteArray& file, struct stat& st);

// The recoveries of `file` (a resolved name, with status `st` and identity
// `identity`) that cut saves left: each a copy and record of one link, whole,
// naming this very file, that nobody who may not write the file could have
// written.
std::vector<Recovery> FindRecoveries(const QByteArray& file, const struct stat& st,
                                     const QByteArray& identity);

// Where a folder of `file` (identity `identity`) is marked: the recoveries
// of files no longer there by their identity whose copy stands in for what
// the file holds now, on a file system that gives no more identity than the
// inode number, which it need not keep over a remount (FAT). Lists the
// marked folders.
std::vector<Recovery> FindRecoveriesByContent(const QByteArray& file, const QByteArray& identity);

// What the file holding `now` is, for the save that left `recovery`.
Standing Judge(const Recovery& recovery, const QByteArray& now);

// The copy of `old` and the record of `size` bytes of `data`, for the file
// `file` (`st`, `identity`), both whole, synced and named before the file is
// touched; beside the file, else in the recovery folder. False when neither
// place takes them.
bool MakeRecovery(const QByteArray& file, const struct stat& st, const QByteArray& identity,
                  const QByteArray& old, const char* data, qint64 size, Recovery& made);

// Removes the copy and its record (and the mark its save made); false when
// their going could not be synced. One that stays (another user's copy in a
// sticky folder) can no longer stand in: the file holds the whole old or new
// content then.
bool DropRecovery(const Recovery& recovery);

// Removes, by their names, what saves of the file `identity` cut short left
// and no longer counts: its copies and records, which must stand in for
// nothing by now, and its temporaries; then, in a folder marked as holding
// copies, those of files no longer there. False when the going of something
// removed could not be synced.
bool RemoveLeftovers(const QByteArray& file, const QByteArray& identity);

// Marks `folder` as one that a save of this program may leave something in
// (`.orvane-saving`), unless it is marked already or cannot be listed (a
// mark serves for a listing). False when it takes no new file; `made` is the
// mark this call made, else empty.
bool MarkFolder(const QByteArray& folder, QByteArray& made);
// Removes the mark `made` (nothing when empty) its save made.
void Unmark(const QByteArray& made);

// The name of a temporary of a save of `file` (its identity `identity`, or
// empty for a file not there yet): `kind` "" for the new content, "bak" for
// a backup's copy, "link" for a backup's second name.
QByteArray TemporaryOf(const QByteArray& file, const QByteArray& identity, const char* kind);

} // namespace filesave

#endif
