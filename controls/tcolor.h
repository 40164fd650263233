// TColor: a colour as the form library stores it, 0x00BBGGRR, so that the
// colour values of properties and cells stay literal. Values with the top
// bit set name a system colour (the low byte is its index); they convert to
// the colour the classic Windows desktop shows for them (tcolor.cpp).
#ifndef ORVANE_CONTROLS_TCOLOR_H
#define ORVANE_CONTROLS_TCOLOR_H

#include <cstdint>

class QColor;
class QWidget;

using TColor = std::uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;

constexpr TColor clSystemColor = 0x80000000;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clInactiveCaptionText = clSystemColor | 19;
constexpr TColor clInfoBk = clSystemColor | 24;

// Builds the colour value from its components, as the RGB macro does.
constexpr TColor MakeTColor(unsigned r, unsigned g, unsigned b)
{
    return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16);
}

constexpr unsigned TColorRed(TColor c)
{
    return c & 0xFFu;
}
constexpr unsigned TColorGreen(TColor c)
{
    return (c >> 8) & 0xFFu;
}
constexpr unsigned TColorBlue(TColor c)
{
    return (c >> 16) & 0xFFu;
}

// The one place where a TColor becomes a QColor.
QColor TColorToQColor(TColor colour);

// A control's colour as the form library shows it: as its background.
void SetControlColor(QWidget* w, TColor colour);

#endif
