/*
 * These tests look at the main window as its constructor leaves it: FormCreate is not called here,
 * so no stored settings are read and the link stays untouched. They compare fields, captions,
 * shortcuts and hints with fixed values, then drive a few small behaviours directly: a status tip
 * event, a status bar resize, the swap of the two link icons and a window made too narrow.
 * Controls without a public member are found by object name through the fixture's child() and
 * button(), so renaming an object breaks a test at run time and not at compile time.
 */
#include "mainform_fixture.h"

#include <QMenu>
#include <QMenuBar>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QWindow>

#include "controls/speedbuttonex.h"

namespace {

using MainFormLayout = MainFormTest;

// FormCreate has not run, so the values seen here come from construction alone. The timer already
// has its interval but stands still.
TEST_F(MainFormLayout, ANewWindowHasEverySharedFieldAtZero)
{
    EXPECT_FALSE(form->DebugReceiveOn);
    EXPECT_FALSE(form->DebugThreadRun);
    EXPECT_FALSE(form->DebugClearRequest);
    EXPECT_FALSE(form->BlankCheckBusy);
    EXPECT_FALSE(form->BlankCheckDialogOpen);
    EXPECT_FALSE(form->EraseBusy);
    EXPECT_FALSE(form->EraseDialogOpen);
    EXPECT_FALSE(form->AbortRequested);
    EXPECT_EQ(form->BlankCheckMode, 0);
    EXPECT_EQ(form->CommHandle, 0u);
    EXPECT_EQ(form->EraseBlockIndex, 0);
    EXPECT_EQ(form->DeviceTypeCode, 0);
    EXPECT_TRUE(form->LastFileName.isEmpty());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->Timer1->interval(), 500);
    EXPECT_EQ(form->Button_run->Tag(), 0);
    EXPECT_EQ(form->Timer1Tag(), 0);
    // The construction touches no port.
    EXPECT_TRUE(link.calls.empty());
}

TEST_F(MainFormLayout, WindowListsAndStatusBarAsLaidOut)
{
    EXPECT_EQ(form->windowTitle(), "Halvard下载实验仪");
    EXPECT_EQ(form->size(), QSize(769, 553));
    EXPECT_EQ(form->ComboBox_sort->count(), 1);
    EXPECT_EQ(form->ComboBox_sort->itemText(0), "KX下载实验仪");
    EXPECT_EQ(form->ComboBox_port->count(), 4);
    EXPECT_EQ(form->ComboBox_port->itemText(3), "COM4");
    EXPECT_EQ(form->ComboBox_rate->count(), 7);
    EXPECT_EQ(form->ComboBox_rate->itemText(5), "57600");
    EXPECT_TRUE(form->ComboBox_osc->isEditable());
    EXPECT_EQ(form->StatusBar1->PanelCount(), 4);
    EXPECT_EQ(form->StatusBar1->PanelText(3), "通信状态:");
    // Both icons are children of the status bar, so the x positions checked in the resize test
    // count from the bar's left edge and not from the window's.
    EXPECT_EQ(form->Image_red->parentWidget(), form->StatusBar1);
    EXPECT_EQ(form->Image_green->parentWidget(), form->StatusBar1);
    EXPECT_TRUE(form->Memo1->isReadOnly());
}

TEST_F(MainFormLayout, MenuCaptionsShortcutsAndHints)
{
    struct Item {
        const char* name;
        const char* caption;
        // Written in Qt's portable form, which is what toString() returns by default; an empty
        // string demands that the action has no shortcut.
        const char* shortcut;
        const char* hint;
    };
    const Item items[] = {
        {"File_load", "装载(&L)...", "", "装载文件到编辑缓冲区"},
        {"File_exit", "退出(&X)", "", "退出系统"},
        {"Edit_undo", "撤消键入(&U)", "Ctrl+Z", "撤消键入"},
        {"Edit_redo", "重复键入(&R)", "Ctrl+Y", "重复键入"},
        {"Chip_read", "读出(&R)...", "F4", "读出芯片数据"},
        {"Chip_prog", "编程(&P)...", "F5", "对芯片编程"},
        {"Chip_blank", "查空(&B)...", "F6", "对芯片查空"},
        {"Chip_del", "擦除(&D)...", "F7", "擦除芯片数据"},
        {"ID1", "探测 ID", "", ""},
        {"N2", "串口调试器", "", ""},
        {"Help_about", "关于(&A)...", "", "关于我们"},
        {"P_clear", "清空(&C)", "", "清空信息窗口"},
        {"Info_out", "导出", "", "导出信息窗口的内容到文件"},
    };
    for (const Item& it : items) {
        SCOPED_TRACE(it.name);
        // findChild gives null for an unknown name or a wrong type; the ASSERT below stops the
        // test before the pointer is used, and the trace names the item.
        QAction* a = child<QAction>(it.name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), QString::fromUtf8(it.caption));
        EXPECT_EQ(a->shortcut().toString(), QString::fromUtf8(it.shortcut));
        EXPECT_EQ(a->statusTip(), QString::fromUtf8(it.hint));
    }
    // These two are actions recognised by their dashed text, and they must be disabled so that a
    // click on the dashes does nothing.
    for (const char* separator : {"N1", "N5"}) {
        QAction* a = child<QAction>(separator);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), "--------------------");
        EXPECT_FALSE(a->isEnabled());
    }
    // N2 is an item of the menu bar itself.
    EXPECT_TRUE(form->menuBar()->actions().contains(child<QAction>("N2")));
}

TEST_F(MainFormLayout, ColumnButtonsCarryCaptionsAndHintsButNoTips)
{
    struct Button {
        const char* name;
        const char* caption;
        const char* hint;
    };
    const Button buttons[] = {
        {"Button_set", "设置(&S)", "设置芯片配置字、加密字、特殊功能寄存器"},
        {"Button_blank", "查空(&J)", "对芯片查空"},
        {"Button_del", "擦除(&O)", "擦除芯片数据"},
        {"Button_read", "读出(&R)", "读出芯片数据"},
        {"Button_prog", "编程(&P)", "对芯片编程"},
        {"Button_verify", "校验(&V)", "校对芯片中的程序"},
        {"Button_run", "运行(&G)", "使芯片中的程序运行"},
        {"Button_open", "", "装载文件到编辑缓冲区"},
    };
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.name);
        TSpeedButtonEx* w = button(b.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->text(), QString::fromUtf8(b.caption));
        EXPECT_EQ(w->statusTip(), QString::fromUtf8(b.hint));
        // The hint is carried by the status tip alone, which Qt sends to the window when the
        // pointer enters the button; a tool tip would show the same text a second time.
        EXPECT_TRUE(w->toolTip().isEmpty());
        EXPECT_TRUE(w->Flat());
        EXPECT_FALSE(w->PicIdle().isNull());
        EXPECT_FALSE(w->PicActive().isNull());
    }
    EXPECT_EQ(button("Button_del")->height(), 38);
}

TEST_F(MainFormLayout, HintsReachStatusPanelZero)
{
    // Sends the event Qt itself sends when the pointer enters a widget or menu item with a status
    // tip. sendEvent delivers at once, so the panel can be read without running the event loop.
    QStatusTipEvent tip("读出芯片数据");
    QCoreApplication::sendEvent(form.get(), &tip);
    EXPECT_EQ(form->StatusPanelText(0), "读出芯片数据");
    // An empty tip is what arrives when the pointer leaves; it has to clear the panel, or the last
    // hint would stay.
    QStatusTipEvent none("");
    QCoreApplication::sendEvent(form.get(), &none);
    EXPECT_EQ(form->StatusPanelText(0), "");
}

TEST_F(MainFormLayout, StatusBarResizePlacesPanelsAndIcons)
{
    form->show();
    form->resize(900, 553);
    QCoreApplication::processEvents();
    // Read after the events are processed, when the layout has given the bar its new width. For a
    // bar 900 wide, panel 0 gets 540 and both icons stand at x = 870.
    const int w = form->StatusBar1->width();
    form->StatusBar1Resize();
    EXPECT_EQ(form->StatusBar1->PanelWidth(0), w - 360);
    EXPECT_EQ(form->StatusBar1->PanelWidth(3), 120);
    EXPECT_EQ(form->Image_red->x(), w - 30);
    EXPECT_EQ(form->Image_green->x(), w - 30);
}

TEST_F(MainFormLayout, LinkIconsShowExactlyOne)
{
    form->ShowLinkGood();
    // isHidden() reports the widget's own flag, so it works though this window is not shown;
    // isVisible() would be false for both icons. Going from good to failed also proves that the
    // second call undoes the first.
    EXPECT_TRUE(form->Image_red->isHidden());
    EXPECT_FALSE(form->Image_green->isHidden());
    form->ShowLinkFailed();
    EXPECT_FALSE(form->Image_red->isHidden());
    EXPECT_TRUE(form->Image_green->isHidden());
}

} // namespace

namespace {

TEST_F(MainFormLayout, ANarrowWindowNeverDrawsItsToolbarControlsOverEachOther)
{
    form->show();
    // windowHandle() is null until the window has a native counterpart, so the window must be
    // shown before the resize below.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QWidget* bar = form->findChild<QWidget*>(QStringLiteral("ToolBar1"));
    ASSERT_NE(bar, nullptr);
    QList<QWidget*> controls;
    // The search goes down through nested containers, and the filter drops the containers
    // themselves, which rightly overlap the controls they hold.
    for (QWidget* w : bar->findChildren<QWidget*>())
        if (qobject_cast<QComboBox*>(w) || qobject_cast<QLabel*>(w) || qobject_cast<TSpeedButtonEx*>(w))
            controls << w;
    // A lower bound on the count keeps the loops below from passing merely because few or no
    // controls were found.
    ASSERT_GE(controls.size(), 14);
    for (const int width : {769, 520, 300}) {
        SCOPED_TRACE(width);
        // As a window manager that ignores the window's minimum size would.
        form->windowHandle()->resize(width, form->height());
        // Lets the resize reach the layout before positions are read.
        QCoreApplication::processEvents();
        // The window keeps a width at which the row fits, or the row is cut
        // off at the window's edge; two controls never share a pixel.
        const QRect window = form->rect();
        for (int i = 0; i < controls.size(); ++i) {
            // Positions are mapped to the window, since controls with different parents have no
            // common coordinates otherwise. Controls that are hidden or wholly beyond the window's
            // edge are skipped.
            const QRect a(controls[i]->mapTo(form.get(), QPoint(0, 0)), controls[i]->size());
            if (!controls[i]->isVisibleTo(form.get()) || !a.intersects(window))
                continue;
            // Starting at i + 1 takes a pair once and keeps a control from being compared with
            // itself; 14 controls make 91 pairs.
            for (int j = i + 1; j < controls.size(); ++j) {
                const QRect b(controls[j]->mapTo(form.get(), QPoint(0, 0)), controls[j]->size());
                if (controls[j]->isVisibleTo(form.get()) && b.intersects(window)) {
                    // Neighbours may touch: a control covering x 0 to 9 does not intersect one
                    // that starts at 10.
                    EXPECT_FALSE(a.intersects(b)) << controls[i]->objectName().toStdString() << " over "
                                                  << controls[j]->objectName().toStdString();
                }
            }
        }
    }
}

} // namespace
