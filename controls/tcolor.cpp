// TColor to QColor, with the system colours as the classic Windows desktop
// (the standard scheme) shows them.
#include "controls/tcolor.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace {

struct SystemColour {
    TColor name;
    TColor value;
};

// Every system colour the program uses, with the value of the same meaning
// and lightness on that desktop. The palette of the running desktop is not
// asked: its roles do not match these names one to one (the inactive
// window-text role is black where clInactiveCaptionText is a light grey),
// and a dark theme would turn the grey dialogs dark under black captions.
constexpr SystemColour kSystemColours[] = {
    {clWindow, MakeTColor(255, 255, 255)},  {clWindowText, MakeTColor(0, 0, 0)},
    {clHighlight, MakeTColor(0, 0, 128)},   {clHighlightText, MakeTColor(255, 255, 255)},
    {clBtnFace, MakeTColor(192, 192, 192)}, {clGrayText, MakeTColor(128, 128, 128)},
    {clBtnText, MakeTColor(0, 0, 0)},       {clInactiveCaptionText, MakeTColor(192, 192, 192)},
    {clInfoBk, MakeTColor(255, 255, 225)},
};

QColor FromRgb(TColor c)
{
    return QColor(static_cast<int>(TColorRed(c)), static_cast<int>(TColorGreen(c)),
                  static_cast<int>(TColorBlue(c)));
}

} // namespace

QColor TColorToQColor(TColor colour)
{
    if ((colour & clSystemColor) == 0)
        return FromRgb(colour);
    for (const SystemColour& s : kSystemColours)
        if (s.name == colour)
            return FromRgb(s.value);
    // A system colour outside the table: the window text colour, readable
    // on every background of the table but the highlight.
    return FromRgb(MakeTColor(0, 0, 0));
}

void SetControlColor(QWidget* w, TColor colour)
{
    if (!w)
        return;
    QPalette pal = w->palette();
    pal.setColor(w->backgroundRole(), TColorToQColor(colour));
    // The text on it in the same scheme, whatever the desktop's theme: black,
    // and the scheme's grey when disabled.
    pal.setColor(QPalette::All, w->foregroundRole(), TColorToQColor(clWindowText));
    pal.setColor(QPalette::Disabled, w->foregroundRole(), TColorToQColor(clGrayText));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}
