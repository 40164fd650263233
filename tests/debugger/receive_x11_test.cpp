// The receive window on an X server, where a middle click pastes the primary
// selection. Run by its own CTest entry on a fresh virtual server, in which
// no program owns a selection; skipped on a platform without one.
#include "debuggerfixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

namespace {

class ReceiveWindowX11 : public DebuggerTest {
protected:
    ReceiveWindowX11() : linkGuard(link) {}
    ~ReceiveWindowX11() override
    {
        delete debugger;
        debugger = nullptr;
    }

    QueueLink link;
    ScopedLink linkGuard;
};

TEST_F(ReceiveWindowX11, AMiddleClickWithNoSelectionOwnerPastesNothingAndTheProgramGoesOn)
{
    if (!QGuiApplication::clipboard()->supportsSelection())
        GTEST_SKIP() << "no primary selection on this platform";
    openDebugger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(debugger));
    link.feed("received\r\n");
    ASSERT_TRUE(waitFor([&] { return shown() == "received\n"; }));

    QTest::mouseClick(memo()->viewport(), Qt::MiddleButton, Qt::NoModifier, QPoint(20, 8));
    EXPECT_EQ(shown(), "received\n");

    // With a selection of its own the click pastes it at the pointer.
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"), QClipboard::Selection);
    QTextCursor end(memo()->document());
    end.movePosition(QTextCursor::End);
    QTest::mouseClick(memo()->viewport(), Qt::MiddleButton, Qt::NoModifier, memo()->cursorRect(end).center());
    EXPECT_EQ(shown(), "received\npasted");
}

} // namespace
