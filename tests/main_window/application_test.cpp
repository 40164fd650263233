#include "mainform_fixture.h"

#include <QPushButton>
#include <QTest>

#include <stdexcept>

namespace {

using ApplicationDispatch = MainFormTest;

TEST_F(ApplicationDispatch, AHandlerThatThrowsIsShownAndTheProgramGoesOn)
{
    QPushButton button;
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&clicks] {
        if (++clicks == 1)
            throw std::runtime_error("\"12x\" is not a valid integer value");
    });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(boxes.texts(), QStringList{"\"12x\" is not a valid integer value"});

    // The next event is handled as usual.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(boxes.texts().size(), 1);
}

} // namespace
