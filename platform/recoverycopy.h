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
// Names: NAME.orvane-recovery-XXXXXXXX and NAME.orvane-recovery-XXXXXXXX.record
// beside the file, or, where its folder takes no new file, in RecoveryFolder()
// as NAME~HHHHHHHH.orvane-recovery-XXXXXXXX(.record), HHHHHHHH standing for
// the file's folder. XXXXXXXX stands for the file's identity, so that every
// reader finds a file's copy without listing the folder.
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
};

enum class Standing {
    Whole,   // the file holds the whole old or the whole new content
    Torn,    // a mix of the two that the save could leave: the copy stands in
    Foreign, // anything else: written since by another program
};

// The recoveries of `file` (a resolved name, with status `st`) that cut saves
// left: each a regular copy and record, whole, naming this very file, made
// by a user who may write the file; for a file of several names, also one
// that a save through another of its names in the same folder left.
std::vector<Recovery> FindRecoveries(const QByteArray& file, const struct stat& st);

// What the file holding `now` is, for the save that left `recovery`.
Standing Judge(const Recovery& recovery, const QByteArray& now);

// The copy of `old` and the record of `size` bytes of `data`, for the file
// `file` (`st`), both whole, synced and named before the file is touched;
// beside the file, else in the recovery folder. False when neither place
// takes them.
bool MakeRecovery(const QByteArray& file, const struct stat& st, const QByteArray& old, const char* data,
                  qint64 size, Recovery& made);

// Removes the copy and its record; false when their going could not be
// synced. One that stays (another user's copy in a sticky folder) can no
// longer stand in: the file holds the whole old or new content then.
bool DropRecovery(const Recovery& recovery);

// Removes, by their names, the copies and records of the file `st` (`file`)
// that are there: halves of a recovery that a cut save left, or one that no
// longer stands in. False as DropRecovery.
bool DropRecoveriesOf(const QByteArray& file, const struct stat& st);

// Removes what saves of `file` cut short left and no longer counts: their
// temporaries, and copies and records found by listing the folders (those
// of other files that were under the name before). False when the going of
// something removed could not be synced.
bool RemoveLeftovers(const QByteArray& file);

} // namespace filesave

#endif
