#include "platform/fonts.h"

#include <QStringList>

QFont SongtiFont(int pixelHeight)
{
    QFont f;
    f.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
                   QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                   QStringLiteral("Noto Sans SC")});
    f.setPixelSize(pixelHeight);
    return f;
}
