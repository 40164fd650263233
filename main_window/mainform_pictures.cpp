/*
 * Paints the program's icons and pictures with QPainter instead of loading image files. Glyph
 * pictures go through render, which takes the colour from glyphColour, lightens it for the active
 * look and lets drawGlyph draw the shape on a transparent pixmap. The program icon, the column
 * background and the link lamp paint their own pixmaps directly. No state is kept between calls:
 * each one paints anew and returns its result by value.
 */
#include "main_window/mainform_pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

namespace pictures {

namespace {

// The shapes in drawGlyph use fixed coordinates within a 20 by 20 square, so changing this number
// alone resizes the pixmap but not the drawings.
constexpr int kGlyphSize = 20;

QColor glyphColour(Glyph g)
{
    switch (g) {
    case Glyph::Open:
        return QColor(0xD8, 0xA0, 0x20);
    case Glyph::Save:
        return QColor(0x30, 0x60, 0xB0);
    case Glyph::Undo:
    case Glyph::Redo:
        return QColor(0x20, 0x80, 0x60);
    case Glyph::Edit:
        return QColor(0x90, 0x50, 0x20);
    case Glyph::Set:
        return QColor(0x60, 0x60, 0x80);
    case Glyph::Blank:
        return QColor(0x20, 0x90, 0xA0);
    case Glyph::Erase:
        return QColor(0xC0, 0x30, 0x30);
    case Glyph::Read:
        return QColor(0x20, 0x70, 0xC0);
    case Glyph::Program:
        return QColor(0xD0, 0x70, 0x10);
    case Glyph::Verify:
        return QColor(0x30, 0x90, 0x30);
    case Glyph::Run:
        return QColor(0x20, 0xA0, 0x20);
    }
    // Reached only by a value outside the listed glyphs; a new glyph needs a case here and in
    // drawGlyph.
    return Qt::darkGray;
}

// Sets an outline pen and a fill that the cases may replace. They do not put them back, so the
// painter is meant for one glyph.
void drawGlyph(QPainter& p, Glyph g, const QColor& c)
{
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(c.darker(140), 1.5);
    p.setPen(pen);
    p.setBrush(c);
    const qreal s = kGlyphSize;
    switch (g) {
    case Glyph::Open: {
        QPolygonF folder;
        folder << QPointF(2, 5) << QPointF(8, 5) << QPointF(10, 7) << QPointF(18, 7) << QPointF(18, 16)
               << QPointF(2, 16);
        p.drawPolygon(folder);
        break;
    }
    case Glyph::Save:
        p.drawRect(QRectF(3, 3, 14, 14));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(6, 3, 8, 5));
        break;
    case Glyph::Undo:
    case Glyph::Redo: {
        QPainterPath arc;
        // Redo is Undo mirrored about x = 10: each x becomes 20 - x, so 6 turns into 14 and 19
        // into 1. The arc's end at x = 10 is the same for both.
        const bool undo = g == Glyph::Undo;
        arc.moveTo(undo ? 6 : 14, 8);
        arc.cubicTo(undo ? 14 : 6, 2, undo ? 19 : 1, 12, 10, 16);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c, 2.5));
        p.drawPath(arc);
        p.setBrush(c);
        QPolygonF head;
        if (undo)
            head << QPointF(2, 8) << QPointF(8, 4) << QPointF(8, 12);
        else
            head << QPointF(18, 8) << QPointF(12, 4) << QPointF(12, 12);
        // The head is filled without an outline; the wide pen of the arc would make it larger and
        // blunt its tip.
        p.setPen(Qt::NoPen);
        p.drawPolygon(head);
        break;
    }
    case Glyph::Edit: {
        QPolygonF pencil;
        pencil << QPointF(4, 16) << QPointF(5, 12) << QPointF(14, 3) << QPointF(17, 6) << QPointF(8, 15);
        p.drawPolygon(pencil);
        break;
    }
    case Glyph::Set:
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c, 3));
        p.drawEllipse(QPointF(s / 2, s / 2), 5, 5);
        for (int i = 0; i < 8; ++i) {
            // Each of the eight teeth is drawn from the centre with its own rotation, 0 to 315
            // degrees. Without save and restore, the shifts and turns would add up from tooth to
            // tooth.
            p.save();
            p.translate(s / 2, s / 2);
            p.rotate(45 * i);
            p.drawLine(QPointF(0, 6), QPointF(0, 9));
            p.restore();
        }
        break;
    case Glyph::Blank:
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4, 2, 12, 16));
        p.setPen(QPen(c, 2));
        p.drawEllipse(QPointF(12, 12), 4, 4);
        p.drawLine(QPointF(15, 15), QPointF(18, 18));
        break;
    case Glyph::Erase: {
        QPolygonF eraser;
        eraser << QPointF(2, 13) << QPointF(10, 4) << QPointF(18, 10) << QPointF(11, 17) << QPointF(6, 17);
        p.drawPolygon(eraser);
        break;
    }
    case Glyph::Read:
    case Glyph::Program: {
        // A chip with an arrow out of it (read) or into it (program).
        p.setBrush(QColor(0x40, 0x40, 0x40));
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(6, 6, 10, 12));
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
        // Runs for y = 8, 11 and 14, which gives three pins on each side of the chip.
        for (int y = 8; y <= 16; y += 3) {
            p.drawLine(QPointF(4, y), QPointF(6, y));
            p.drawLine(QPointF(16, y), QPointF(18, y));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        QPolygonF arrow;
        // The chip's top edge is at y = 6. The read arrow has its tip at y = 0, pointing away; the
        // program arrow has its tip on the edge itself.
        if (g == Glyph::Read)
            arrow << QPointF(11, 0) << QPointF(16, 5) << QPointF(6, 5);
        else
            arrow << QPointF(11, 6) << QPointF(16, 1) << QPointF(6, 1);
        p.drawPolygon(arrow);
        break;
    }
    case Glyph::Verify:
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c, 3));
        p.drawPolyline(QPolygonF() << QPointF(3, 10) << QPointF(8, 16) << QPointF(17, 4));
        break;
    case Glyph::Run: {
        QPolygonF play;
        play << QPointF(5, 3) << QPointF(17, 10) << QPointF(5, 17);
        p.drawPolygon(play);
        break;
    }
    }
}

QPixmap render(Glyph g, bool active)
{
    QPixmap pm(kGlyphSize, kGlyphSize);
    // A new pixmap has undefined content, so it is cleared before drawing; the areas around the
    // shape stay transparent.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    const QColor c = glyphColour(g);
    // A factor of 135 makes the active colour 35 percent brighter. The outline is derived from the
    // colour passed in, so it brightens too.
    drawGlyph(p, g, active ? c.lighter(135) : c);
    return pm;
}

} // namespace

QIcon ProgramIcon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x30, 0x30, 0x30));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(6, 4, 20, 24), 2, 2);
    p.setPen(QPen(QColor(0xB0, 0xB0, 0xB0), 2));
    // Five pins on each side, at y = 8, 12, 16, 20 and 24.
    for (int y = 8; y <= 24; y += 4) {
        p.drawLine(QPointF(2, y), QPointF(6, y));
        p.drawLine(QPointF(26, y), QPointF(30, y));
    }
    p.setPen(QPen(QColor(0x40, 0xC0, 0x40), 3));
    p.drawLine(QPointF(11, 16), QPointF(21, 16));
    return QIcon(pm);
}

QPixmap IdlePicture(Glyph glyph)
{
    return render(glyph, false);
}

QPixmap ActivePicture(Glyph glyph)
{
    return render(glyph, true);
}

QPixmap ColumnBackground()
{
    QPixmap pm(114, 512);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 114, 0);
    g.setColorAt(0, QColor(0xE8, 0xEE, 0xF6));
    g.setColorAt(1, QColor(0xC8, 0xD4, 0xE6));
    // The fill covers the whole pixmap, so it needs no clearing first. The gradient runs from left
    // to right only, and every row looks the same.
    p.fillRect(pm.rect(), g);
    return pm;
}

QPixmap LinkIcon(bool good)
{
    QPixmap pm(18, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = good ? QColor(0x20, 0xC0, 0x20) : QColor(0xE0, 0x20, 0x20);
    // The light centre lies up and left of the circle's centre at (9, 8), which makes the lamp
    // look lit from that side. Beyond the radius of 8 the plain colour continues.
    QRadialGradient lamp(QPointF(7, 6), 8);
    lamp.setColorAt(0, c.lighter(170));
    lamp.setColorAt(1, c);
    p.setBrush(lamp);
    p.setPen(QPen(c.darker(160), 1));
    p.drawEllipse(QRectF(2, 1, 14, 14));
    return pm;
}

} // namespace pictures
