#include "platform/filemove.h"

#include <QFile>
#include <QFileInfo>

bool MoveFileNoReplace(const QString& from, const QString& to)
{
    // QFile::rename refuses an existing target, unlike rename(2).
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink())
        return false;
    return QFile::rename(from, to);
}

void BackupBeforeWrite(const QString& target)
{
    if (QFileInfo::exists(target))
        MoveFileNoReplace(target, target + QStringLiteral(".bak"));
}

QString WithDefaultExtension(const QString& name, const QString& extension)
{
    const QString file = QFileInfo(name).fileName();
    if (file.contains(QLatin1Char('.')))
        return name;
    return name + extension;
}
