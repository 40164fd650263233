// What a widget shows, read from its rendered pixels (QWidget::grab): the
// colour behind a text, the contrast of the text's ink against it, and the
// rectangle of a control that holds its text.
#ifndef ORVANE_TESTS_SUPPORT_PIXELS_H
#define ORVANE_TESTS_SUPPORT_PIXELS_H

#include <QAbstractButton>
#include <QCheckBox>
#include <QColor>
#include <QGroupBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace pixels {

// Relative luminance of an sRGB colour (WCAG 2).
inline double Luminance(const QColor& c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// 1 (no contrast) to 21 (black on white).
inline double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour that covers most of `rect`: what lies behind a text.
inline QColor Dominant(const QImage& image, const QRect& rect)
{
    QHash<QRgb, int> counts;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb best = 0;
    int bestCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    return QColor::fromRgb(best);
}

// Contrast of the ink of a text in `rect` against what lies behind it: the
// dominant colour against the pixel that differs most from it.
inline double TextContrast(const QImage& image, const QRect& rect)
{
    const QColor behind = Dominant(image, rect);
    double best = 1.0;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            best = std::max(best, ContrastRatio(behind, QColor::fromRgb(image.pixel(x, y))));
    return best;
}

// The part of `w` that holds its text, in `w`'s coordinates; empty when `w`
// shows no text. Check-box and radio-button indicators are left out, so
// that their frames do not pass for ink.
inline QRect TextRect(const QWidget* w)
{
    QStyle* style = w->style();
    if (auto* label = qobject_cast<const QLabel*>(w))
        return label->text().isEmpty() ? QRect() : label->contentsRect();
    if (auto* group = qobject_cast<const QGroupBox*>(w)) {
        if (group->title().isEmpty())
            return QRect();
        QStyleOptionGroupBox opt;
        opt.initFrom(group);
        opt.text = group->title();
        opt.lineWidth = 1;
        opt.midLineWidth = 0;
        opt.textAlignment = group->alignment();
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        if (group->isFlat())
            opt.features |= QStyleOptionFrame::Flat;
        return style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, group);
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) {
        if (button->text().isEmpty())
            return QRect();
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = button->text();
        opt.rect = button->rect();
        QStyle::SubElement contents = QStyle::SE_PushButtonContents;
        if (qobject_cast<const QCheckBox*>(w))
            contents = QStyle::SE_CheckBoxContents;
        else if (qobject_cast<const QRadioButton*>(w))
            contents = QStyle::SE_RadioButtonContents;
        return style->subElementRect(contents, &opt, button).intersected(button->rect());
    }
    return QRect();
}

// The colour a widget shows behind its contents.
inline QColor ShownBackground(QWidget* w)
{
    const QImage image = w->grab().toImage();
    return Dominant(image, image.rect());
}

// A red that no grey or black passes for.
inline bool IsRed(const QColor& c)
{
    return c.red() >= 192 && c.green() <= 64 && c.blue() <= 64;
}

} // namespace pixels

#endif
