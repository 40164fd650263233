// What a file is besides its bytes (owner and group, mode, ACL and extended
// attributes), handed on to the new file or the copy that a save makes.
#ifndef ORVANE_PLATFORM_FILEATTRIBUTES_H
#define ORVANE_PLATFORM_FILEATTRIBUTES_H

#include <QByteArray>

#include <sys/stat.h>

namespace filesave {

// Makes the file just made at `fd` what the old file (`old`, named `source`)
// was, before its first byte goes in; false when any of it cannot be handed
// on. A file system that keeps no modes (FAT) keeps the one it gives, where
// that gives no one more than the old file's.
bool TakeOver(int fd, const struct stat& old, const QByteArray& source);
// As TakeOver for a copy of the old content (a recovery copy, a backup), which
// must be made even where the owner or the attributes cannot be handed on:
// then everyone who may read the old file may read the copy, nobody else may,
// and only its maker may write it. False where the file system cannot give
// that (the old file's owner is not in its group and there are no ACLs).
bool TakeOverAsCopy(int fd, const struct stat& old, const QByteArray& source);
// True when nobody who may not write the file `file` (named `source`) could
// have written the open file `fd` (`st`): it is owned by root, by the file's
// owner or by a user who may write the file, and every user and group that
// its mode or its ACL lets write may write the file too.
bool WritableOnlyByWriters(int fd, const struct stat& st, const struct stat& file, const QByteArray& source);
// True when the user `uid` may write the file `st` (named `source`): root,
// or a user its mode or its ACL lets write.
bool MayWrite(uid_t uid, const struct stat& st, const QByteArray& source);

} // namespace filesave

#endif
