#include "controls/statusbarex.h"

#include <QCoreApplication>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

TEST(StatusBarEx, PanelsKeepTheirWidthsAndTexts)
{
    TStatusBarEx bar;
    EXPECT_EQ(bar.AddPanel(401), 0);
    EXPECT_EQ(bar.AddPanel(120, "校验和:0000H"), 1);
    bar.resize(769, 19);
    bar.show();
    EXPECT_EQ(bar.PanelCount(), 2);
    EXPECT_EQ(bar.PanelWidth(0), 401);
    EXPECT_EQ(bar.PanelText(1), "校验和:0000H");
    EXPECT_EQ(bar.Panel(1)->geometry().left(), 401);
    bar.SetPanelWidth(0, 300);
    bar.SetPanelText(0, "hint");
    EXPECT_EQ(bar.PanelWidth(0), 300);
    EXPECT_EQ(bar.Panel(1)->geometry().left(), 300);
    EXPECT_EQ(bar.PanelText(0), "hint");
    // Out-of-range panels are ignored, not a crash.
    bar.SetPanelText(7, "x");
    EXPECT_EQ(bar.PanelText(7), QString());
}

TEST(StatusBarEx, AChildControlIsDrawnOnTheBarAndMovesWithIt)
{
    QWidget window;
    auto* bar = new TStatusBarEx(&window);
    bar->setGeometry(0, 100, 300, 20);
    bar->AddPanel(280, "通信状态:");
    auto* icon = new QLabel(bar);
    icon->setGeometry(270, 2, 18, 16);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(icon->mapTo(&window, QPoint(0, 0)), QPoint(270, 102));
    bar->move(0, 150);
    EXPECT_EQ(icon->mapTo(&window, QPoint(0, 0)), QPoint(270, 152));
    // Above the panel that lies under it.
    EXPECT_EQ(bar->childAt(275, 8), icon);
}

TEST(StatusBarEx, ResizeIsReported)
{
    TStatusBarEx bar;
    int resized = 0;
    QObject::connect(&bar, &TStatusBarEx::Resized, [&] { ++resized; });
    bar.show();
    bar.resize(500, 20);
    QCoreApplication::processEvents();
    EXPECT_GE(resized, 1);
}

} // namespace
