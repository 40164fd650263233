#include "controls/speedbuttonex.h"

#include <QCoreApplication>
#include <QEnterEvent>

#include <gtest/gtest.h>

namespace {

QPixmap filled(Qt::GlobalColor colour)
{
    QPixmap p(16, 16);
    p.fill(colour);
    return p;
}

bool samePicture(const QPixmap& a, const QPixmap& b)
{
    return a.toImage() == b.toImage();
}

void enter(QWidget& w)
{
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(&w, &e);
}

void leave(QWidget& w)
{
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(&w, &e);
}

class SpeedButtonExTest : public ::testing::Test {
protected:
    SpeedButtonExTest()
    {
        button.SetIdlePic(filled(Qt::gray));
        button.SetActivePic(filled(Qt::yellow));
        button.SetGlyph(filled(Qt::blue));
    }
    TSpeedButtonEx button;
};

TEST_F(SpeedButtonExTest, KeepsTheFormGlyphUntilTheMouseFirstEnters)
{
    EXPECT_TRUE(button.Flat());
    EXPECT_TRUE(samePicture(button.Glyph(), filled(Qt::blue)));
}

TEST_F(SpeedButtonExTest, EnterShowsTheActivePictureAndLeaveTheIdleOne)
{
    int entered = 0;
    QObject::connect(&button, &TSpeedButtonEx::MouseEnter, [&] { ++entered; });
    int left = 0;
    QObject::connect(&button, &TSpeedButtonEx::MouseLeave, [&] { ++left; });
    enter(button);
    EXPECT_TRUE(samePicture(button.Glyph(), filled(Qt::yellow)));
    EXPECT_EQ(entered, 1);
    leave(button);
    EXPECT_TRUE(samePicture(button.Glyph(), filled(Qt::gray)));
    EXPECT_EQ(left, 1);
    EXPECT_FALSE(button.MouseInside());
}

TEST_F(SpeedButtonExTest, ASecondEnterWithoutLeaveChangesNothing)
{
    int entered = 0;
    QObject::connect(&button, &TSpeedButtonEx::MouseEnter, [&] { ++entered; });
    enter(button);
    button.SetGlyph(filled(Qt::green));
    enter(button);
    EXPECT_EQ(entered, 1);
    EXPECT_TRUE(samePicture(button.Glyph(), filled(Qt::green)));
}

TEST_F(SpeedButtonExTest, PicturesAreCopiesOfTheCallersOnes)
{
    QPixmap mine = filled(Qt::red);
    button.SetActivePic(mine);
    mine.fill(Qt::black);
    enter(button);
    EXPECT_TRUE(samePicture(button.Glyph(), filled(Qt::red)));
}

TEST_F(SpeedButtonExTest, TagIsKept)
{
    EXPECT_EQ(button.Tag(), 0);
    button.SetTag(1);
    EXPECT_EQ(button.Tag(), 1);
}

} // namespace
