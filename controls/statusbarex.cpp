#include "controls/statusbarex.h"

#include <QChildEvent>
#include <QLabel>

#include <algorithm>

TStatusBarEx::TStatusBarEx(QWidget* parent) : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    setMinimumHeight(22);
}

int TStatusBarEx::AddPanel(int width, const QString& text)
{
    auto* label = new QLabel(text, this);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setFixedWidth(qMax(0, width));
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(2, 0, 2, 0);
    label->setObjectName(QStringLiteral("Panel%1").arg(panels_.size()));
    // Panels are placed by the bar itself, side by side from the left edge,
    // each exactly as wide as set; the bar's own layout would add spacing.
    panels_.append(label);
    placePanels();
    label->show();
    return panels_.size() - 1;
}

QString TStatusBarEx::PanelText(int index) const
{
    return (index >= 0 && index < panels_.size()) ? panels_[index]->text() : QString();
}

void TStatusBarEx::SetPanelText(int index, const QString& text)
{
    if (index >= 0 && index < panels_.size())
        panels_[index]->setText(text);
}

int TStatusBarEx::PanelWidth(int index) const
{
    return (index >= 0 && index < panels_.size()) ? panels_[index]->width() : 0;
}

void TStatusBarEx::SetPanelWidth(int index, int width)
{
    if (index >= 0 && index < panels_.size()) {
        panels_[index]->setFixedWidth(qMax(0, width));
        placePanels();
    }
}

void TStatusBarEx::placePanels()
{
    int x = 0;
    for (QLabel* p : panels_) {
        p->setGeometry(x, 0, p->width(), height());
        p->lower();
        x += p->width();
    }
}

QLabel* TStatusBarEx::Panel(int index) const
{
    return (index >= 0 && index < panels_.size()) ? panels_[index] : nullptr;
}

void TStatusBarEx::resizeEvent(QResizeEvent* event)
{
    QStatusBar::resizeEvent(event);
    placePanels();
    emit Resized();
}

void TStatusBarEx::childEvent(QChildEvent* event)
{
    QStatusBar::childEvent(event);
    // A control given the bar as parent floats above the panels.
    if (event->type() == QEvent::ChildPolished && event->child()->isWidgetType()) {
        auto* w = static_cast<QWidget*>(event->child());
        const bool isPanel =
            std::any_of(panels_.begin(), panels_.end(), [w](const QLabel* p) { return p == w; });
        if (!isPanel)
            w->raise();
    }
}
