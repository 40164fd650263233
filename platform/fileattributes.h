// What a file is besides its bytes (owner and group, mode, ACL and extended
// attributes), handed on to the new file or the copy that a save makes.
#ifndef ORVANE_PLATFORM_FILEATTRIBUTES_H
#define ORVANE_PLATFORM_FILEATTRIBUTES_H

#include <QByteArray>

#include <sys/stat.h>

namespace filesave {

// Makes the file just made at `fd` what the old file (`old`, named `source`)
// was, before its first byte goes in; false when any of it cannot be handed on.
bool TakeOver(int fd, const struct stat& old, const QByteArray& source);
// As TakeOver for a copy of the old content, which must be made even where
// the owner or the attributes cannot be handed on; it then gives no one more
// than the old file did.
bool TakeOverAsCopy(int fd, const struct stat& old, const QByteArray& source);
// True when the user `uid` may write the file `st` (named `source`): root,
// or a user its mode or its ACL lets write.
bool MayWrite(uid_t uid, const struct stat& st, const QByteArray& source);

} // namespace filesave

#endif
