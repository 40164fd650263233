// A board that never answers, in each operation dialog that runs on boards:
// always a communication error, never success, the buffer untouched.
// The simulators come first: they name a member emit, which Qt defines away.
#include "boardsimulator.h"
#include "chipsimulator.h"

#include "tests/support/opdialog/workerfixture.h"

#include "operations/checkform.h"
#include "operations/delform.h"
#include "operations/progform.h"
#include "operations/readform.h"

#include <QAbstractButton>
#include <QTest>

#include <memory>
#include <ostream>
#include <vector>

// Failures show the texts, not their UTF-16 code units.
static void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

const QString kBoard = QStringLiteral("KX下载仪系列: ");

template <typename Form>
std::unique_ptr<TOpForm> openForm(Form*& global)
{
    auto form = std::make_unique<Form>(nullptr);
    global = form.get();
    form->show();
    return form;
}

struct SilentCase {
    const char* name;
    std::unique_ptr<TOpForm> (*open)();
    int type;
    std::size_t size;
    std::vector<const char*> clicks; // the boxes the user clicks first
    const char* log;
};

void PrintTo(const SilentCase& c, std::ostream* os)
{
    *os << c.name;
}

class SilentBoardTest : public WorkerFixture, public ::testing::WithParamInterface<SilentCase> {};

// Timing: each of the three tries runs out the board's 1000 ms time-out.
TEST_P(SilentBoardTest, IsACommunicationErrorNeverSuccess)
{
    const SilentCase& c = GetParam();
    startBoard(c.type, c.size);
    board->setSilent(true);
    const std::vector<unsigned char> before = pattern(c.size, 11);
    host.setBuffer(before);

    std::unique_ptr<TOpForm> f = c.open();
    soundOn(*f);
    for (const char* name : c.clicks)
        child<QAbstractButton>(f.get(), name)->click();
    QTest::mouseClick(child<QPushButton>(f.get(), "Button1"), Qt::LeftButton);

    EXPECT_EQ(f->StatusText(), QStringLiteral("通信出错"));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("通信出错!")});
    EXPECT_FALSE(host.linkShownGood_);
    EXPECT_EQ(host.log_, QStringList({kBoard + QString::fromUtf8(c.log), " "}));
    EXPECT_EQ(host.beeps_, 3);
    EXPECT_EQ(host.buffer(), before);
    EXPECT_TRUE(f->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Dialogs, SilentBoardTest,
                         ::testing::Values(SilentCase{"read",
                                                      [] { return openForm(Read_form); },
                                                      2,
                                                      0x10000,
                                                      {"CheckBox_read"},
                                                      "在全部读出过程中通信出错."},
                                           // The used-range option cleared, so that the BANK box decides.
                                           SilentCase{"program",
                                                      [] { return openForm(Prog_form); },
                                                      2,
                                                      0x10000,
                                                      {"CheckBox1", "CheckBox_page1"},
                                                      "在对 BANK0 进行编程的过程中通信失败."},
                                           SilentCase{"blankcheck",
                                                      [] { return openForm(Check_form); },
                                                      0,
                                                      0x80000,
                                                      {"CheckBox_page2"},
                                                      "在对 BANK1 进行查空操作时通信失败."},
                                           SilentCase{"erase",
                                                      [] { return openForm(Del_form); },
                                                      0,
                                                      0x80000,
                                                      {"CheckBox_read"},
                                                      "在全部删除过程中通信出错."}),
                         [](const ::testing::TestParamInfo<SilentCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
