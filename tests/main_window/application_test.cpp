/*
 * Drives widgets through Qt's event delivery and checks what comes out the other side: handlers
 * that throw, and wheel turns over combo boxes. Both throwing cases click a button twice, so the
 * first click raises and the second proves that events still arrive. The two wheel cases are
 * opposites: a list that is open must scroll, while a closed one in a dialog must keep its choice.
 * The fixture's record of message texts, `boxes`, shows what was reported.
 */
#include "mainform_fixture.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QAbstractItemView>
#include <QScrollBar>
#include <QWheelEvent>

#include <stdexcept>

namespace {

using ApplicationDispatch = MainFormTest;

TEST_F(ApplicationDispatch, AHandlerThatThrowsIsShownAndTheProgramGoesOn)
{
    QPushButton button;
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&clicks] {
        // The count rises before the throw, so the failing click is counted too: two clicks give
        // 2, but one box.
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

TEST_F(ApplicationDispatch, AThrownValueOfAnyKindIsShownAndTheProgramGoesOn)
{
    QPushButton button;
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&clicks] {
        if (++clicks == 1)
            throw 42;
    });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    // An int carries no message of its own, so a fixed text is expected instead.
    EXPECT_EQ(boxes.texts(), QStringList{"应用程序出错"});
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(boxes.texts().size(), 1);
}

TEST_F(ApplicationDispatch, AnOpenListScrollsWithTheWheel)
{
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* box = new QComboBox(&dialog);
    for (int i = 0; i < 40; ++i)
        box->addItem(QStringLiteral("item %1").arg(i));
    // Forty items against five visible rows leave the scroll bar room to move.
    box->setMaxVisibleItems(5);
    layout->addWidget(box);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(box, Qt::LeftButton);
    QAbstractItemView* list = box->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }));
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    // The wheel turned over the open list, where the pointer is.
    QWidget* target = list->viewport();
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // sendEvent delivers before it returns, so the bar can be read on the next line.
    QApplication::sendEvent(target, &wheel);
    EXPECT_GT(bar->value(), 0);
    // Turning the list chose nothing.
    EXPECT_EQ(box->currentIndex(), 0);
    box->hidePopup();
}

TEST_F(ApplicationDispatch, AListInADialogIgnoresTheWheelWhereverThePointerIs)
{
    // Over an editable list the pointer is over its line edit.
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* fixed = new QComboBox(&dialog);
    auto* editable = new QComboBox(&dialog);
    editable->setEditable(true);
    for (QComboBox* box : {fixed, editable}) {
        box->addItems({"COM1", "COM2", "COM3"});
        layout->addWidget(box);
    }
    // `activated` fires on a user's choice even if the index stays the same, so this count catches
    // what the index checks would miss.
    int activations = 0;
    for (QComboBox* box : {fixed, editable})
        QObject::connect(box, &QComboBox::activated, [&activations] { ++activations; });
    dialog.show();
    for (QWidget* target : {static_cast<QWidget*>(fixed), static_cast<QWidget*>(editable->lineEdit())}) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        // The turn is downwards because both lists start at index 0: an obeyed wheel would move to
        // 1, whereas an upward turn would change nothing either way.
        QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
    }
    EXPECT_EQ(fixed->currentIndex(), 0);
    EXPECT_EQ(editable->currentIndex(), 0);
    EXPECT_EQ(activations, 0);
}

} // namespace
