// File moves that never replace an existing file, as the backups need.
#ifndef ORVANE_PLATFORM_FILEMOVE_H
#define ORVANE_PLATFORM_FILEMOVE_H

#include <QString>

// Renames `from` to `to`; false when `to` exists or the rename fails.
bool MoveFileNoReplace(const QString& from, const QString& to);

// `name` with `extension` (".txt") appended when its file name has none.
QString WithDefaultExtension(const QString& name, const QString& extension);

#endif
