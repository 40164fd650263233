#include "controls/speedbuttonex.h"

#include <QEnterEvent>

TSpeedButtonEx::TSpeedButtonEx(QWidget* parent) : QToolButton(parent)
{
    setAutoRaise(true);
    // No background fill before painting: the column's picture shows through.
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
}

void TSpeedButtonEx::SetIdlePic(const QPixmap& picture)
{
    picIdle_ = picture.copy();
}

void TSpeedButtonEx::SetActivePic(const QPixmap& picture)
{
    picActive_ = picture.copy();
}

void TSpeedButtonEx::SetGlyph(const QPixmap& picture)
{
    glyph_ = picture;
    setIcon(QIcon(glyph_));
    if (!glyph_.isNull())
        setIconSize(glyph_.deviceIndependentSize().toSize());
}

void TSpeedButtonEx::enterEvent(QEnterEvent* event)
{
    // A second enter without a leave changes nothing, not even the base state.
    if (mouseInside_)
        return;
    mouseInside_ = true;
    SetGlyph(picActive_.copy());
    emit MouseEnter();
    QToolButton::enterEvent(event);
}

void TSpeedButtonEx::leaveEvent(QEvent* event)
{
    mouseInside_ = false;
    SetGlyph(picIdle_.copy());
    emit MouseLeave();
    QToolButton::leaveEvent(event);
}
