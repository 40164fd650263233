#include "platform/filemove.h"

#include "platform/regularfile.h"

#include <QFileInfo>

bool MoveFileNoReplace(const QString& from, const QString& to)
{
    return MoveNoReplace(from, to);
}

QString WithDefaultExtension(const QString& name, const QString& extension)
{
    const QString file = QFileInfo(name).fileName();
    if (file.contains(QLatin1Char('.')))
        return name;
    return name + extension;
}
