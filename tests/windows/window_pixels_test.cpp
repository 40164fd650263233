// Every dialog rendered offscreen and judged on its pixels: each caption,
// label, check-box and button text is whole and stands out from what lies behind it, in
// the dialogs' idle states, with their groups disabled and in the red phase
// of a chip run's blink; and each window has its client size.
#include "tests/support/opdialog/workerfixture.h"

#include "main_window/about.h"
#include "main_window/mainform.h"
#include "main_window/setform.h"
#include "controls/statusbarex.h"
#include "debugger/viewcom.h"
#include "operations/checkform.h"
#include "operations/delform.h"
#include "operations/fillform.h"
#include "operations/progform.h"
#include "operations/readform.h"
#include "operations/verifyform.h"
#include "tests/support/pixels.h"

#include <QListWidget>
#include <QStatusBar>
#include <QTest>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

// Sizes in failure messages as sizes, not as bytes.
inline void PrintTo(const QSize& s, std::ostream* os)
{
    *os << s.width() << " x " << s.height();
}

namespace {

// A text against its background: 3:1 at least (the large-text and
// user-interface figure of WCAG 2); a disabled text only has to show, as the
// grey of the classic desktop does.
constexpr double kLegible = 3.0;
constexpr double kLegibleDisabled = 2.0;

constexpr int kBoard = 0; // KX-10, 512 KB: all eight BANK boxes
constexpr int kChip = 13; // KX-40: the BLOCK boxes
constexpr std::size_t kBoardSize = 0x80000;
constexpr std::size_t kChipSize = 0x10000;

QString shownText(const QWidget* w)
{
    if (auto* label = qobject_cast<const QLabel*>(w))
        return label->wordWrap() ? QString() : label->text();
    if (auto* group = qobject_cast<const QGroupBox*>(w))
        return group->title();
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text();
    return QString();
}

// A text's room holds the whole text, and the control lies inside its
// parent, so that nothing of it is cut off.
void expectUnclipped(const QWidget* w, const QRect& textRect, const QWidget* top, const std::string& scene)
{
    QString text = shownText(w);
    text.remove(QLatin1Char('&'));
    const QFontMetrics fm(w->font());
    if (!text.isEmpty() && !text.contains(QLatin1Char('\n'))) {
        EXPECT_GE(textRect.width(), fm.horizontalAdvance(text))
            << scene << ": " << qPrintable(w->objectName()) << " cuts its text";
        EXPECT_GE(textRect.height(), fm.ascent() + fm.descent())
            << scene << ": " << qPrintable(w->objectName()) << " is lower than its text";
    }
    if (w->parentWidget() && w != top) {
        EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
            << scene << ": " << qPrintable(w->objectName()) << " sticks out of its parent";
    }
}

// Checks every shown text of `top` against what lies behind it, and that
// none is cut off. Returns how many texts were judged.
int expectLegible(QWidget* top, const std::string& scene)
{
    const QImage image = top->grab().toImage();
    int judged = 0;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(top))
            continue;
        const QRect local = pixels::TextRect(w);
        if (local.isEmpty())
            continue;
        const QRect rect(w->mapTo(top, local.topLeft()), local.size());
        expectUnclipped(w, local, top, scene);
        const double need = w->isEnabled() ? kLegible : kLegibleDisabled;
        const double contrast = pixels::TextContrast(image, rect);
        EXPECT_GE(contrast, need) << scene << ": " << qPrintable(w->objectName()) << " behind "
                                  << qPrintable(pixels::Dominant(image, rect).name());
        ++judged;
    }
    // The items of a list (the 4 KB erase blocks), right of their check box.
    for (QListWidget* list : top->findChildren<QListWidget*>()) {
        if (!list->isVisibleTo(top))
            continue;
        const int indicator = list->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8;
        for (int i = 0; i < list->count(); ++i) {
            const QRect item = list->visualItemRect(list->item(i)).adjusted(indicator, 0, 0, 0);
            const QRect rect(list->viewport()->mapTo(top, item.topLeft()), item.size());
            if (!rect.intersects(QRect(list->mapTo(top, QPoint(0, 0)), list->size())))
                continue;
            EXPECT_GE(pixels::TextContrast(image, rect), kLegible)
                << scene << ": " << qPrintable(list->item(i)->text());
            ++judged;
        }
    }
    return judged;
}

QString statusOf(QWidget* dialog)
{
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("StatusBar1_SimpleText"));
    return label ? label->text() : QString();
}

class WindowPixelsTest : public WorkerFixture {
protected:
    // The real main window as Main_form: its shared fields replace the
    // fixture's, and the debugger takes its lists.
    void SetUp() override
    {
        WorkerFixture::SetUp();
        mainForm = std::make_unique<TMain_form>();
        Main_form = mainForm.get();
    }
    void TearDown() override
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mainForm.reset();
        Main_form = nullptr;
        WorkerFixture::TearDown();
    }

    // Opens a dialog as its launcher does and shows it (offscreen).
    template <typename Dialog>
    std::unique_ptr<Dialog> open(int code, Dialog*& global)
    {
        host.setType(code, code == kChip ? kChipSize : kBoardSize);
        auto dialog = std::make_unique<Dialog>(nullptr);
        global = dialog.get();
        dialog->show();
        QCoreApplication::processEvents();
        return dialog;
    }

    // An empty start address and a click on the action button: the status
    // line shows the incomplete-input text, nothing is sent.
    void provokeStatus(QWidget* dialog)
    {
        child<QLineEdit>(dialog, "Read_start")->clear();
        QTest::mouseClick(child<QPushButton>(dialog, "Button1"), Qt::LeftButton);
        EXPECT_FALSE(statusOf(dialog).isEmpty());
    }

    std::unique_ptr<TMain_form> mainForm;
};

// ---- Legibility ----

TEST_F(WindowPixelsTest, OperationDialogsAreLegibleForBoardsAndChips)
{
    for (int code : {kBoard, kChip}) {
        const std::string type = code == kChip ? " KX-40" : " board";
        {
            auto f = open(code, Read_form);
            provokeStatus(f.get());
            EXPECT_GT(expectLegible(f.get(), "read" + type), 10);
        }
        {
            auto f = open(code, Check_form);
            provokeStatus(f.get());
            EXPECT_GT(expectLegible(f.get(), "blank check" + type), 10);
        }
        {
            // Its action would program the chip: judged as it opens.
            auto f = open(code, Prog_form);
            EXPECT_GT(expectLegible(f.get(), "program" + type), 10);
        }
        {
            auto f = open(code, Del_form);
            provokeStatus(f.get());
            EXPECT_GT(expectLegible(f.get(), "erase" + type), 10);
        }
        {
            auto f = open(code, Verify_form);
            provokeStatus(f.get());
            EXPECT_GT(expectLegible(f.get(), "verify" + type), 10);
        }
    }
}

TEST_F(WindowPixelsTest, FourKilobyteEraseListIsLegible)
{
    auto f = open(14, Del_form);
    auto* list = child<QListWidget>(f.get(), "CheckListBox1");
    ASSERT_TRUE(list->isVisibleTo(f.get()));
    list->item(3)->setCheckState(Qt::Checked);
    EXPECT_GT(expectLegible(f.get(), "erase, 4 KB blocks"), 16);
}

TEST_F(WindowPixelsTest, DisabledGroupsStayLegible)
{
    auto f = open(kBoard, Del_form);
    QTest::mouseClick(child<QCheckBox>(f.get(), "CheckBox_read"), Qt::LeftButton);
    ASSERT_FALSE(child<QGroupBox>(f.get(), "GroupBox1")->isEnabled());
    expectLegible(f.get(), "erase, whole chip ticked");

    auto c = open(kBoard, Check_form);
    QTest::mouseClick(child<QCheckBox>(c.get(), "CheckBox_page2"), Qt::LeftButton);
    ASSERT_FALSE(child<QGroupBox>(c.get(), "GroupBox1")->isEnabled());
    expectLegible(c.get(), "blank check, a BANK box ticked");
}

TEST_F(WindowPixelsTest, BlinkingChipRunsShowRedBehindLegibleText)
{
    {
        auto f = open(kChip, Check_form);
        Main_form->BlankCheckBusy = true;
        f->Timer_checkTimer();
        auto* bar = child<QStatusBar>(f.get(), "StatusBar1");
        EXPECT_TRUE(pixels::IsRed(pixels::ShownBackground(bar)));
        expectLegible(f.get(), "blank check, red blink");
        f->Timer_checkTimer();
        EXPECT_EQ(pixels::ShownBackground(bar), pixels::ShownBackground(f.get()));
        expectLegible(f.get(), "blank check, blink back");
        Main_form->BlankCheckBusy = false;
    }
    {
        auto f = open(kChip, Del_form);
        Main_form->EraseBusy = true;
        f->Timer_allTimer();
        auto* whole = child<QCheckBox>(f.get(), "CheckBox_read");
        EXPECT_TRUE(pixels::IsRed(pixels::ShownBackground(whole)));
        expectLegible(f.get(), "erase, red blink");
        f->Timer_allTimer();
        EXPECT_EQ(pixels::ShownBackground(whole), pixels::ShownBackground(f.get()));
        Main_form->EraseBusy = false;
    }
}

TEST_F(WindowPixelsTest, FillSetAboutAndDebuggerAreLegible)
{
    {
        auto f = open(kBoard, Fill_form);
        EXPECT_GT(expectLegible(f.get(), "fill"), 3);
    }
    {
        auto f = open(kChip, Set_form);
        EXPECT_GT(expectLegible(f.get(), "set"), 8);
    }
    {
        auto f = open(kBoard, frmAbout);
        EXPECT_GE(expectLegible(f.get(), "about"), 4);
    }
    {
        // Not shown: showing it opens the port and starts its receive thread.
        TViewcom_form debugger(nullptr);
        debugger.resize(debugger.minimumSize());
        EXPECT_GT(expectLegible(&debugger, "debugger"), 15);
    }
}

// ---- Geometry ----

TEST_F(WindowPixelsTest, DialogsHaveTheirClientSizes)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QWidget>(int code)> make;
        QSize size;
    };
    const Case cases[] = {
        {"read", [this](int c) { return std::unique_ptr<QWidget>(open(c, Read_form)); }, {395, 284}},
        {"blank check", [this](int c) { return std::unique_ptr<QWidget>(open(c, Check_form)); }, {395, 284}},
        {"verify", [this](int c) { return std::unique_ptr<QWidget>(open(c, Verify_form)); }, {395, 284}},
        {"erase", [this](int c) { return std::unique_ptr<QWidget>(open(c, Del_form)); }, {395, 282}},
        {"program", [this](int c) { return std::unique_ptr<QWidget>(open(c, Prog_form)); }, {395, 333}},
        {"fill", [this](int c) { return std::unique_ptr<QWidget>(open(c, Fill_form)); }, {277, 208}},
        {"set", [this](int c) { return std::unique_ptr<QWidget>(open(c, Set_form)); }, {334, 207}},
        {"about", [this](int c) { return std::unique_ptr<QWidget>(open(c, frmAbout)); }, {453, 147}},
    };
    for (const Case& k : cases)
        for (int code : {kBoard, kChip}) {
            std::unique_ptr<QWidget> w = k.make(code);
            EXPECT_EQ(w->grab().size(), k.size) << k.name << " for type code " << code;
        }
}

TEST_F(WindowPixelsTest, LinkIconsSitFivePixelsIntoTheStatusBar)
{
    for (QLabel* icon : {Main_form->Image_red, Main_form->Image_green}) {
        EXPECT_EQ(icon->y(), 5);
        EXPECT_LE(icon->geometry().bottom(), Main_form->StatusBar1->height() - 1);
    }
}

} // namespace
