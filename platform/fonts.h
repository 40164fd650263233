// The forms' font "宋体": SimSun where it is installed, else a CJK font that
// fontconfig has, so Chinese captions are always legible.
#ifndef ORVANE_PLATFORM_FONTS_H
#define ORVANE_PLATFORM_FONTS_H

#include <QFont>

// `pixelHeight` is the layout's font height without its sign (-12 -> 12).
QFont SongtiFont(int pixelHeight = 12);

#endif
