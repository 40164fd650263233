// The window's pictures, drawn at start so the program carries no image
// files: the program icon, the tool and column button pictures in their idle
// and hover forms, the column background and the link icons.
#ifndef ORVANE_MAIN_WINDOW_MAINFORM_PICTURES_H
#define ORVANE_MAIN_WINDOW_MAINFORM_PICTURES_H

#include <QIcon>
#include <QPixmap>

namespace pictures {

enum class Glyph { Open, Save, Undo, Redo, Edit, Set, Blank, Erase, Read, Program, Verify, Run };

QIcon ProgramIcon();
QPixmap IdlePicture(Glyph glyph);
QPixmap ActivePicture(Glyph glyph);
QPixmap ColumnBackground();
// 18 x 16: a green lamp for a good link, a red one for a failed link.
QPixmap LinkIcon(bool good);

} // namespace pictures

#endif
