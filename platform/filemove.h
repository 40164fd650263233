// File moves that never replace an existing file, as the backups need.
#ifndef ORVANE_PLATFORM_FILEMOVE_H
#define ORVANE_PLATFORM_FILEMOVE_H

#include <QString>

// Renames `from` to `to`; false when `to` exists or the rename fails.
bool MoveFileNoReplace(const QString& from, const QString& to);

// Before a file is written: an existing `target` is moved to target + ".bak".
// A failed move (for instance an older backup is in the way) is not an
// error: the older backup is kept and the write replaces the target.
void BackupBeforeWrite(const QString& target);

// `name` with `extension` (".txt") appended when its file name has none.
QString WithDefaultExtension(const QString& name, const QString& extension);

#endif
