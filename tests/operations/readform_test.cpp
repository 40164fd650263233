// The read dialog against simulated boards and chips over a pseudo-terminal,
// through the real Kestrin library.
// The simulators come first: they name a member emit, which Qt defines away.
#include "boardsimulator.h"
#include "chipsimulator.h"

#include "tests/support/opdialog/opfixture.h"
#include "operations/readform.h"

#include <QGroupBox>

#include <atomic>
#include <memory>
#include <QKeyEvent>
#include <QScreen>
#include <QStatusBar>
#include <QTest>

namespace {

// A run's first log entry opens with one of these two prefixes, so the log expectations also prove
// which kind of device the dialog took itself to be reading.
const QString kBoardPrefix = QStringLiteral("KX下载仪系列: ");
const QString kChipPrefix = QStringLiteral("PHILIPS MCU: ");

// The board answers its I/O window (low 16 bits 0xF000 and up) as 0xFF.
std::vector<unsigned char> boardView(const std::vector<std::uint8_t>& image)
{
    std::vector<unsigned char> v(image.begin(), image.end());
    // The mask drops the bank number, so the window repeats in each 64 KB bank: 0x1F000 & 0xFFFF
    // is 0xF000 and becomes 0xFF, while 0x1EFFF keeps its byte. A 512 KB image thus gets eight
    // such windows.
    for (std::size_t a = 0; a < v.size(); ++a)
        if ((a & 0xFFFF) >= 0xF000)
            v[a] = 0xFF;
    return v;
}

// Copies n bytes starting at from. There is no range check, so from + n must not exceed v.size().
std::vector<unsigned char> slice(const std::vector<unsigned char>& v, std::size_t from, std::size_t n)
{
    return std::vector<unsigned char>(v.begin() + from, v.begin() + from + n);
}

// Shared by the board and chip tests. A test prepares the simulator, the buffer and the ini file
// first and calls open() afterwards, because the form takes its options, proposed addresses and
// visible boxes from them as it is created and shown.
class ReadFormTest : public OpFixture {
protected:
    std::unique_ptr<TRead_form> open()
    {
        auto form = std::make_unique<TRead_form>(nullptr);
        // Read_form is a plain pointer to the same form. Ownership stays with the unique_ptr that
        // is returned, so the form dies with the test's local variable.
        Read_form = form.get();
        form->show();
        return form;
    }
    FakeClock clock;
    // Initialised from clock, so it has to be declared after it: members are built in declaration
    // order and destroyed in reverse.
    ScopedClock scopedClock{clock};
};

// The gauge as the screen shows it (the window's pixels as last painted)
// against the gauge painted afresh from the value it holds.
::testing::AssertionResult gaugeShowsItsValue(QProgressBar* gauge)
{
    // Delivers paint events still waiting, so that a difference found below is a missing repaint
    // and not one that is merely queued.
    QCoreApplication::processEvents();
    QWidget* window = gauge->window();
    // The gauge's rectangle in window coordinates, used to cut the gauge out of the grabbed
    // window.
    const QRect at(gauge->mapTo(window, QPoint(0, 0)), gauge->size());
    const QImage onScreen = window->screen()
                                ->grabWindow(window->winId())
                                .toImage()
                                .copy(at)
                                .convertToFormat(QImage::Format_RGB32);
    // grab() renders the widget anew from its present state. Both images are brought to RGB32
    // because QImage's comparison would otherwise depend on their formats as well as their pixels.
    const QImage held = gauge->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (onScreen == held)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the screen shows a stale bar or percentage, not " << gauge->text().toStdString();
}

// Runs one read that succeeds and one that is cut short, since the last gauge step before either
// ending must still reach the screen. The text checks the value held, the pixel comparison checks
// what was painted.
TEST_F(ReadFormTest, TheGaugeEndsShowingTheValueItHolds)
{
    struct Case {
        const char* name;
        int type;
        std::size_t size;
        int refuseAfter; // -1: no fault
        const char* text;
    };
    // 256 of 2048 requests is 12 %; the refused run stops at 100 of 2048.
    for (const Case& c : {Case{"KX-30 whole read", 2, 0x10000, -1, "12%"},
                          Case{"KX-10 read refused midway", 0, 0x80000, 100, "4%"}}) {
        SCOPED_TRACE(c.name);
        startBoard(c.type, c.size);
        // The first refuseAfter requests are answered and the next three are refused, so the gauge
        // stops at the count of good requests.
        if (c.refuseAfter >= 0)
            board->scheduleFault({sim::FaultKind::Refuse}, 3, c.refuseAfter);
        auto f = open();
        // The comparison takes pixels from the screen, so the window must really be exposed before
        // the run starts.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
        tick(*f, "CheckBox_read");
        QTest::mouseClick(child<QPushButton>(f.get(), "Button1"), Qt::LeftButton);
        EXPECT_EQ(gauge(*f)->text(), QString::fromLatin1(c.text));
        EXPECT_TRUE(gaugeShowsItsValue(gauge(*f)));
    }
}

// The reference case for a successful run: buffer, status, log, sound, gauge and link display are
// checked together, and the dialog stays open because closing on success was not ticked.
TEST_F(ReadFormTest, WholeChipOfBoardEqualsItsImage)
{
    startBoard(2, 0x10000); // KX-30, 64 KB
    board->setBytes(0, pattern(0x10000, 1));

    auto f = open();
    soundOn(*f);
    tick(*f, "CheckBox_read");
    f->Button1Click();

    EXPECT_EQ(host.buffer(), boardView(board->image()));
    EXPECT_EQ(f->StatusText(), QStringLiteral("读出操作成功"));
    // A finished run logs two entries, the message and then a single space.
    EXPECT_EQ(host.log_, QStringList({kBoardPrefix + QStringLiteral("全部读出操作成功."), " "}));
    // One beep marks success; the failing runs in these tests expect three.
    EXPECT_EQ(host.beeps_, 1);
    // The gauge runs to the requests of a 512 KB board and stops where this
    // 64 KB board's requests brought it.
    EXPECT_EQ(gauge(*f)->maximum(), 2048);
    EXPECT_EQ(gauge(*f)->value(), 256);
    EXPECT_TRUE(host.linkShownGood_);
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_TRUE(f->isVisible());
}

// With the close option ticked, the form hides itself before Button1Click returns, yet both log
// entries have been written by then.
TEST_F(ReadFormTest, CloseAfterSuccessEndsTheDialogOnceTheRunIsOver)
{
    startBoard(2, 0x10000);
    auto f = open();
    closeOnSuccess(*f);
    tick(*f, "CheckBox_read");
    f->Button1Click();
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(host.log_.size(), 2);
    // The options were written when the dialog closed.
    EXPECT_EQ(TIniFile(iniPath).ReadInteger(QStringLiteral("Read_form"), QStringLiteral("CheckBox_close"), 0),
              1);
}

// Bank boxes are numbered from 1 and banks from 0: CheckBox_page2 is BANK 1 at 0x10000 and
// CheckBox_page4 is BANK 3 at 0x30000. Unselected banks must keep the buffer's former bytes.
TEST_F(ReadFormTest, BanksOfA512KBoardLandInTheirPlaceAndTheRestStays)
{
    startBoard(0, 0x80000);
    board->setBytes(0, pattern(0x80000, 2));
    // A different seed from the board's, so a bank that was wrongly overwritten, or wrongly left
    // alone, shows up in the comparison.
    const std::vector<unsigned char> before = pattern(0x80000, 3);
    host.setBuffer(before);

    auto f = open();
    tick(*f, "CheckBox_page2");
    tick(*f, "CheckBox_page4");
    // Ticking a bank shuts off the address range, as the two ways of choosing what to read exclude
    // each other.
    EXPECT_FALSE(child<QGroupBox>(f.get(), "GroupBox1")->isEnabled());
    f->Button1Click();

    const std::vector<unsigned char> device = boardView(board->image());
    const std::vector<unsigned char> after = host.buffer();
    for (int bank = 0; bank < 8; ++bank) {
        SCOPED_TRACE(bank);
        // For example, bank 3 is compared with the device bytes at 0x30000 to 0x3FFFF, and bank 2
        // with the bytes the buffer held before the run.
        const auto& expected = (bank == 1 || bank == 3) ? device : before;
        EXPECT_EQ(slice(after, bank * 0x10000u, 0x10000), slice(expected, bank * 0x10000u, 0x10000));
    }
    EXPECT_EQ(f->StatusText(), QStringLiteral("读出操作成功"));
    EXPECT_EQ(host.log_.value(0), kBoardPrefix + QStringLiteral("按页读出操作成功."));
    // Two banks of 0x10000 bytes at 256 bytes a request make 2 * 256 = 512. Here the maximum
    // follows the selection, unlike in a whole read.
    EXPECT_EQ(gauge(*f)->maximum(), 512);
    EXPECT_EQ(gauge(*f)->value(), 512);
    // The groups are disabled for the run at most; afterwards a new selection must be possible.
    EXPECT_TRUE(child<QGroupBox>(f.get(), "GroupBox2")->isEnabled());
}

// The simulated board and the type selected in the host disagree on purpose, so the port is opened
// and the type set separately here, in place of startBoard.
TEST_F(ReadFormTest, ABankBeyondA64KBufferIsOfferedAndFailsWithItsRecord)
{
    // The board connected answers every bank; the buffer of "KX-30" holds one.
    sim::BoardSimulator board(0);
    board.setBytes(0, pattern(0x80000, 4));
    openPort(board.devicePath());
    host.setType(2, 0x10000);
    const std::vector<unsigned char> before = pattern(0x10000, 5);
    host.setBuffer(before);
    auto f = open();
    soundOn(*f);
    for (const char* name : {"CheckBox_page1", "CheckBox_page2", "CheckBox_page3", "CheckBox_page4",
                             "CheckBox_page5", "CheckBox_page6", "CheckBox_page7", "CheckBox_page8"})
        EXPECT_FALSE(child<QCheckBox>(f.get(), name)->isHidden()) << name;
    EXPECT_TRUE(child<QGroupBox>(f.get(), "GroupBox_p51")->isHidden());

    // BANK 0 is read, BANK 1 has no place in the buffer: the run fails there
    // and nothing of it is stored.
    QTest::mouseClick(child<QCheckBox>(f.get(), "CheckBox_page1"), Qt::LeftButton);
    // BANK 1 would start at 0x10000, the first offset past the end of the 0x10000-byte buffer.
    QTest::mouseClick(child<QCheckBox>(f.get(), "CheckBox_page2"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(f.get(), "Button1"), Qt::LeftButton);
    EXPECT_EQ(f->StatusText(), QStringLiteral("读出操作失败"));
    EXPECT_EQ(host.log_,
              QStringList({kBoardPrefix + QStringLiteral("在对 BANK1 进行读出的过程中操作失败."), " "}));
    EXPECT_EQ(host.beeps_, 3);
    // BANK 0 was read without error and is still not stored: bytes reach the buffer only when the
    // whole selection has succeeded.
    EXPECT_EQ(host.buffer(), before);
    EXPECT_TRUE(child<QGroupBox>(f.get(), "GroupBox2")->isEnabled());
}

// Timing: each of BANK 3's three silent tries runs out the board's 1000 ms
// time-out.
TEST_F(ReadFormTest, CommunicationErrorInABankLeavesTheBufferAsItWas)
{
    startBoard(0, 0x80000);
    board->setBytes(0, pattern(0x80000, 4));
    const std::vector<unsigned char> before = pattern(0x80000, 5);
    host.setBuffer(before);
    // BANK 1 reads well; BANK 3 meets silence on every attempt.
    board->scheduleFault({sim::FaultKind::Silence}, 3, 256 + 10);

    auto f = open();
    soundOn(*f);
    tick(*f, "CheckBox_page2");
    tick(*f, "CheckBox_page4");
    // The fault is placed by request count: BANK 1 takes requests 1 to 256, ten requests of BANK 3
    // succeed, and the one after them meets three silences. The failure therefore comes with more
    // than a whole bank already read.
    f->Button1Click();

    EXPECT_EQ(host.buffer(), before);
    EXPECT_EQ(f->StatusText(), QStringLiteral("通信出错"));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("通信出错!")});
    EXPECT_FALSE(host.linkShownGood_);
    EXPECT_EQ(host.log_,
              QStringList({kBoardPrefix + QStringLiteral("在对 BANK3 进行读出的过程中通信出错."), " "}));
    EXPECT_EQ(host.beeps_, 3);
    EXPECT_TRUE(child<QGroupBox>(f.get(), "GroupBox2")->isEnabled());
}

// A range narrower than a request still costs a full 256-byte request, but only the bytes asked
// for are taken from it.
TEST_F(ReadFormTest, BoardRangeReadsWholeRequestsAndKeepsTheWindowAroundIt)
{
    startBoard(2, 0x10000);
    board->setBytes(0, pattern(0x10000, 6));
    const std::vector<unsigned char> before = pattern(0x10000, 7);
    host.setBuffer(before);

    auto f = open();
    // Both ends are inclusive: 0x10 to 0x1F is 16 bytes, all inside the request that starts at
    // 0x0000.
    setRange(*f, QStringLiteral("00010"), QStringLiteral("0001F"));
    f->Button1Click();

    ASSERT_EQ(board->requestCount(), 1u);
    const std::vector<unsigned char> request = board->requests()[0].bytes;
    // Read 256 bytes at bank 0, address 0x0000.
    EXPECT_EQ(slice(request, 0, 10),
              std::vector<unsigned char>({0x52, 0x22, 0x00, 0x07, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00}));
    const std::vector<unsigned char> after = host.buffer();
    const std::vector<unsigned char> device = boardView(board->image());
    // The buffer falls into four parts: 0x00 to 0x0F keep the old bytes, 0x10 to 0x1F come from
    // the device, 0x20 to 0xFF keep the old bytes, and everything from 0x100 on is blanked to
    // 0xFF.
    EXPECT_EQ(slice(after, 0, 0x10), slice(before, 0, 0x10));
    EXPECT_EQ(slice(after, 0x10, 0x10), slice(device, 0x10, 0x10));
    EXPECT_EQ(slice(after, 0x20, 0xE0), slice(before, 0x20, 0xE0));
    EXPECT_EQ(slice(after, 0x100, 0xFF00), std::vector<unsigned char>(0xFF00, 0xFF));
    EXPECT_EQ(host.log_.value(0), kBoardPrefix + QStringLiteral("对地址 00010H 到 0001FH 进行读出操作成功."));
    EXPECT_EQ(gauge(*f)->value(), 1);
}

TEST_F(ReadFormTest, BoardRangeAcrossTheIoWindowGivesFF)
{
    startBoard(2, 0x10000);
    board->setIoWindowValue(0x00); // what the board's I/O would show; never stored
    board->setBytes(0, pattern(0x10000, 8));

    auto f = open();
    // 0xEFF0 to 0xF00F straddles the start of the I/O window with 16 bytes on either side, so one
    // run covers both real data and the substituted 0xFF.
    setRange(*f, QStringLiteral("EFF0"), QStringLiteral("F00F"));
    f->Button1Click();

    const std::vector<unsigned char> after = host.buffer();
    EXPECT_EQ(slice(after, 0xEFF0, 0x10), slice(board->bytesAt(0xEFF0, 0x10), 0, 0x10));
    EXPECT_EQ(slice(after, 0xF000, 0x10), std::vector<unsigned char>(0x10, 0xFF));
    // The log pads addresses to five digits, whatever length was entered.
    EXPECT_EQ(host.log_.value(0), kBoardPrefix + QStringLiteral("对地址 0EFF0H 到 0F00FH 进行读出操作成功."));
}

// Leaving by the exit button abandons the run: nothing is stored, logged or reported, and the
// status keeps its in-progress text.
TEST_F(ReadFormTest, ExitDuringAReadStopsItAndClosesWithoutReport)
{
    startBoard(0, 0x80000);
    const std::vector<unsigned char> before = pattern(0x80000, 9);
    host.setBuffer(before);

    auto f = open();
    tick(*f, "CheckBox_read");
    bool visibleAfterExit = false;
    int calls = 0;
    // The host calls this from inside the running transfer, so the exit arrives while Button1Click
    // is still on the stack. Visibility is sampled right there because the form is already hidden
    // when that call returns.
    host.duringTransfer = [&] {
        if (++calls == 20) {
            f->Button2Click();
            visibleAfterExit = f->isVisible();
        }
    };
    f->Button1Click();

    EXPECT_TRUE(visibleAfterExit); // the close waits for the run to unwind
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(host.buffer(), before);
    EXPECT_TRUE(host.log_.isEmpty());
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(f->StatusText(), QStringLiteral("正在进行读出操作"));
    // A whole read of this board takes 2048 requests. Stopping at the 20th callback must end it
    // within a few more.
    EXPECT_LT(board->requestCount(), 30u);
}

// Unlike the exit button, the close box does not abort: the run goes on to its normal end, with
// its data stored and logged, and only then does the form close.
TEST_F(ReadFormTest, ActionCannotStartAgainWhileRunningAndCloseBoxWaits)
{
    startBoard(2, 0x10000);
    board->setBytes(0, pattern(0x10000, 10));

    auto f = open();
    tick(*f, "CheckBox_read");
    int calls = 0;
    host.duringTransfer = [&] {
        if (++calls == 5) {
            // Tries both routes to a second start, the handler called directly and the button's
            // own click, since the guard has to hold for each.
            f->Button1Click(); // a second click
            child<QPushButton>(f.get(), "Button1")->click();
            f->close(); // the close box
        }
    };
    f->Button1Click();

    EXPECT_EQ(host.maxProcessDepth_, 1);
    // 0x10000 / 256 = 256 requests is exactly one whole read, so neither extra start sent
    // anything.
    EXPECT_EQ(board->requestCount(), 256u);
    EXPECT_EQ(host.buffer(), boardView(board->image()));
    EXPECT_EQ(host.log_.size(), 2);
    EXPECT_FALSE(f->isVisible());
}

// A board that answers with a refusal is still communicating, so the run fails without the message
// box that a communication error brings, and the buffer is left as it was.
TEST_F(ReadFormTest, RefusedBoardReadIsAFailure)
{
    startBoard(2, 0x10000);
    board->scheduleFault({sim::FaultKind::Refuse}, 3, 2);
    const std::vector<unsigned char> before = pattern(0x10000, 12);
    host.setBuffer(before);

    auto f = open();
    tick(*f, "CheckBox_read");
    f->Button1Click();

    EXPECT_EQ(f->StatusText(), QStringLiteral("读出操作失败"));
    EXPECT_EQ(host.log_.value(0), kBoardPrefix + QStringLiteral("在全部读出过程中操作失败."));
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(host.buffer(), before);
}

class ChipReadTest : public ReadFormTest {
protected:
    // Set in the constructor, so the fill is chosen before a test body calls startChip.
    ChipReadTest() { chipFill = DeviceFill::seededPlusType(20); }
};

// An 8 KB chip has no banks and a single block, and its whole read goes through the range path.
// This is why the log names 00000H to 01FFFH in place of the whole-read message.
TEST_F(ChipReadTest, WholeChipOfAn8KChipIsARangeRead)
{
    startChip(16, 0x2000);
    auto f = open();
    EXPECT_TRUE(child<QGroupBox>(f.get(), "GroupBox2")->isHidden());
    EXPECT_FALSE(child<QCheckBox>(f.get(), "CheckBox_block1")->isHidden());
    EXPECT_TRUE(child<QCheckBox>(f.get(), "CheckBox_block2")->isHidden());
    EXPECT_TRUE(boxes.texts().isEmpty()); // synchronised on creation

    tick(*f, "CheckBox_read");
    f->Button1Click();
    const std::vector<std::uint8_t> image = chip->image();
    EXPECT_EQ(host.buffer(), std::vector<unsigned char>(image.begin(), image.end()));
    EXPECT_EQ(f->StatusText(), QStringLiteral("读出操作成功"));
    EXPECT_EQ(host.log_.value(0), kChipPrefix + QStringLiteral("对地址 00000H 到 01FFFH 进行读出操作成功."));
    // The gauge counts records of 16 bytes here: 0x2000 / 16 = 512.
    EXPECT_EQ(gauge(*f)->maximum(), 512);
    EXPECT_EQ(gauge(*f)->value(), 512);
}

// A chip range read replaces the entire buffer: every byte outside the range becomes 0xFF, where a
// board read keeps the neighbours within its request.
TEST_F(ChipReadTest, RangeReadBlanksTheRestOfTheBuffer)
{
    startChip(13, 0x10000);
    host.setBuffer(pattern(0x10000, 30));
    auto f = open();
    setRange(*f, QStringLiteral("1234"), QStringLiteral("1256"));
    f->Button1Click();

    const std::vector<unsigned char> after = host.buffer();
    std::vector<unsigned char> expected(0x10000, 0xFF);
    // The range is inclusive: 0x1256 - 0x1234 + 1 = 0x23, or 35 bytes, which takes three 16-byte
    // records and gives the gauge maximum below.
    const std::vector<std::uint8_t> part = chip->bytesAt(0x1234, 0x23);
    std::copy(part.begin(), part.end(), expected.begin() + 0x1234);
    EXPECT_EQ(after, expected);
    EXPECT_EQ(host.log_.value(0), kChipPrefix + QStringLiteral("对地址 01234H 到 01256H 进行读出操作成功."));
    EXPECT_EQ(gauge(*f)->maximum(), 3);
}

TEST_F(ChipReadTest, BlocksReadIntoAnOtherwiseBlankBuffer)
{
    startChip(13, 0x10000);
    host.setBuffer(pattern(0x10000, 31));
    auto f = open();
    tick(*f, "CheckBox_block1");
    tick(*f, "CheckBox_block3");
    f->Button1Click();

    std::vector<unsigned char> expected(0x10000, 0xFF);
    const std::vector<std::uint8_t> image = chip->image();
    // Blocks differ in size: CheckBox_block1 covers 0x0000 to 0x1FFF and CheckBox_block3 covers
    // 0x4000 to 0x7FFF. At 16 bytes a record that is 512 + 1024 = 1536 gauge steps. The gap at
    // 0x2000 stays blank.
    std::copy(image.begin(), image.begin() + 0x2000, expected.begin());
    std::copy(image.begin() + 0x4000, image.begin() + 0x8000, expected.begin() + 0x4000);
    EXPECT_EQ(host.buffer(), expected);
    EXPECT_EQ(f->StatusText(), QStringLiteral("按块读出操作成功"));
    EXPECT_EQ(host.log_.value(0), kChipPrefix + QStringLiteral("按块读出操作成功"));
    EXPECT_EQ(gauge(*f)->value(), 1536);
}

// The block counterpart of the failed bank read: the good block is discarded too. The log counts
// blocks from 0, so CheckBox_block3 is reported as BLOCK2.
TEST_F(ChipReadTest, RefusedBlockLeavesTheBufferAsItWas)
{
    startChip(13, 0x10000);
    const std::vector<unsigned char> before = pattern(0x10000, 32);
    host.setBuffer(before);
    // BLOCK 0 (512 records) reads; every record of BLOCK 2 is refused.
    chip->scheduleFault({sim::FaultKind::Refuse}, 50, 512);
    auto f = open();
    soundOn(*f);
    tick(*f, "CheckBox_block1");
    tick(*f, "CheckBox_block3");
    f->Button1Click();

    EXPECT_EQ(f->StatusText(), QStringLiteral("读出操作出错"));
    EXPECT_EQ(host.log_, QStringList({kChipPrefix + QStringLiteral("在对 BLOCK2 进行读出操作时出错."), " "}));
    EXPECT_EQ(host.buffer(), before);
    EXPECT_EQ(host.beeps_, 3);
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_TRUE(child<QGroupBox>(f.get(), "GroupBox_p51")->isEnabled());
}

// Timing: the silent chip runs out the opening sync's nine 30 ms tries, then
// on the read a record's 1000 ms time-out and the resynchronisation's tries.
TEST_F(ChipReadTest, SilentChipFailsToSynchroniseAndTheReadIsACommunicationError)
{
    startChip(13, 0x10000);
    // Must come before open(), because the form synchronises with the chip while it is being
    // created.
    chip->setSilent(true);
    const std::vector<unsigned char> before = pattern(0x10000, 33);
    host.setBuffer(before);
    auto f = open();
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("通信出错")});
    EXPECT_EQ(f->StatusText(), QStringLiteral("通信出错"));
    EXPECT_FALSE(host.linkShownGood_);
    // Drops the message from opening, so the check after the read sees only the read's own box,
    // whose text differs by its exclamation mark.
    boxes.clear();

    setRange(*f, QStringLiteral("0"), QStringLiteral("F"));
    f->Button1Click();
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("通信出错!")});
    EXPECT_EQ(host.log_.value(0),
              kChipPrefix + QStringLiteral("对地址 00000H 到 0000FH 进行读出操作时通信出错."));
    EXPECT_FALSE(host.linkShownGood_);
    EXPECT_EQ(host.buffer(), before);
}

// The loader's line for the record at 0040 of a read of 0000-007F, garbled
// on the line on its first `times` attempts. Every edit keeps the line's
// length and leaves 32 hex digits from the data's place: only the line
// around them shows the fault.
TEST_F(ChipReadTest, GarbledDisplayLineIsRetriedAndNeverStored)
{
    using Edit = std::function<std::string(std::string)>;
    // An intact line has 41 characters: CR LF at 0 and 1, the address at 2 to 5, '=' at 6, the
    // data at 7 to 38, and CR LF at 39 and 40. The edits below are given in these positions.
    const struct {
        const char* what;
        Edit edit;
    } cases[] = {
        {"LF lost, one digit more",
         [](std::string a) {
             // Everything after the CR moves down one place and the inserted digit moves the tail
             // back. Positions 7 to 38 still hold hex digits and CR LF is still at 39, so only the
             // part before the data is wrong.
             a.erase(1, 1);
             a.insert(20, "5");
             return a;
         }},
        {"one digit more in the data",
         [](std::string a) {
             // The data now runs from 7 to 39 and the final LF is cut off. The start of the line
             // is perfect; the fault is a digit at 39 where CR belongs.
             a.insert(12, "5");
             a.pop_back();
             return a;
         }},
        {"line of another address", [](std::string a) { return a.replace(2, 4, "0050"); }},
        {"CR LF before the address lost, two digits more",
         [](std::string a) {
             // The address moves to 0 and '=' to 4. The two added digits stretch the data to 34,
             // ending at 38, so the closing CR LF is in its proper place again.
             a.erase(0, 2);
             return a.insert(20, "A5");
         }},
        {"no CR LF after the data", [](std::string a) { return a.replace(a.size() - 2, 2, "FF"); }},
        {"'=' before the address", [](std::string a) { return a.replace(2, 5, "=0040"); }},
    };
    startChip(13, 0x10000);
    // The request to garble, matched by its full text. A read of 0000 to 007F takes eight such
    // records, and this is the fifth, so good data comes both before and after it.
    const std::string target = sim::chip::record(0x04, 0, {0x00, 0x40, 0x00, 0x4F, 0x00});
    std::vector<unsigned char> expected(0x10000, 0xFF);
    const std::vector<std::uint8_t> part = chip->bytesAt(0, 0x80);
    std::copy(part.begin(), part.end(), expected.begin());
    for (const auto& c : cases) {
        // One garbled answer is made good by a retry; three use up the attempts and turn the run
        // into a communication error.
        for (const int times : {1, 3}) {
            SCOPED_TRACE(std::string(c.what) + ", garbled " + std::to_string(times) + " times");
            // Held by shared_ptr because the callback stays installed in the chip after this
            // round's variables are gone, and atomic because the callback and the test body both
            // use it.
            auto garbled = std::make_shared<std::atomic<int>>(0);
            chip->setAnswerEdit([=, edit = c.edit](const std::string& record, const std::string& answer) {
                if (record != target || *garbled >= times)
                    return answer;
                ++*garbled;
                std::string a = edit(answer);
                // Checks the edit itself: a changed length would give the fault away and the case
                // would no longer test the line's content.
                EXPECT_EQ(a.size(), answer.size());
                return a;
            });
            const std::vector<unsigned char> before = pattern(0x10000, 34);
            // Refilled in every round, so the result of an earlier success cannot satisfy this
            // round's comparison.
            host.setBuffer(before);
            host.log_.clear();
            boxes.clear();
            auto f = open();
            setRange(*f, QStringLiteral("0000"), QStringLiteral("007F"));
            QTest::mouseClick(child<QPushButton>(f.get(), "Button1"), Qt::LeftButton);
            // Shows that the garbled line was really met, and met as often as planned, before the
            // outcome is judged.
            EXPECT_EQ(*garbled, times);
            if (times < 3) {
                EXPECT_EQ(f->StatusText(), QStringLiteral("读出操作成功"));
                EXPECT_EQ(host.buffer(), expected);
            } else {
                EXPECT_EQ(f->StatusText(), QStringLiteral("通信出错"));
                EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("通信出错!")});
                EXPECT_EQ(host.log_.value(0),
                          kChipPrefix + QStringLiteral("对地址 00000H 到 0007FH 进行读出操作时通信出错."));
                EXPECT_EQ(host.buffer(), before);
            }
        }
    }
    // Removes the last round's callback, so later answers pass through unchanged.
    chip->setAnswerEdit(nullptr);
}

TEST_F(ChipReadTest, NoDeviceTypeOffersAllBlocksAndAnswersNoSuchType)
{
    startChip(13, 0x10000);
    // Replaces the type that the set-up selected, hence after startChip and before the form looks
    // at it.
    host.target_.selection().typeCode = 10000;
    auto f = open();
    EXPECT_TRUE(child<QGroupBox>(f.get(), "GroupBox2")->isHidden());
    EXPECT_FALSE(child<QCheckBox>(f.get(), "CheckBox_block5")->isHidden());
    soundOn(*f);
    tick(*f, "CheckBox_read");
    // Counted after opening, so that only requests caused by the click would make a difference.
    const std::size_t requests = chip->requestCount();
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("没有这种芯片类型"));
    EXPECT_EQ(host.beeps_, 1);
    EXPECT_EQ(chip->requestCount(), requests);
}

TEST_F(ReadFormTest, RangeValidationMessages)
{
    startBoard(2, 0x10000);
    auto f = open();
    soundOn(*f);

    struct Case {
        const char* start;
        const char* end;
        const char* status;
    };
    // "10" and "F" are hex, 16 and 15, so the end lies before the start. 0x10000 is one past the
    // last address of 64 KB, nine F digits exceed 32 bits, and a sign, a 0x prefix or a full-width
    // digit is answered like an address out of range.
    const Case cases[] = {
        {"", "", "必须选择一种方式并输入完所有参数"},
        {"0", "", "必须选择一种方式并输入完所有参数"},
        {"10", "F", "结束地址不能小于开始地址"},
        {"0", "10000", "地址范围太大"},
        {"10000", "10000", "地址范围太大"},
        {"-1", "10", "地址范围太大"},
        {"0", "FFFFFFFFF", "地址范围太大"},
        {"0x1", "10", "地址范围太大"},
        {"1２", "20", "地址范围太大"},
    };
    int beeps = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start + std::string(" / ") + c.end);
        setRange(*f, QString::fromUtf8(c.start), QString::fromUtf8(c.end));
        f->Button1Click();
        EXPECT_EQ(f->StatusText(), QString::fromUtf8(c.status));
        // Each rejected entry adds exactly one beep, so the count is carried through the loop.
        EXPECT_EQ(host.beeps_, ++beeps);
    }
    // All the rejections happen before anything is sent to the board or logged.
    EXPECT_EQ(board->requestCount(), 0u);
    EXPECT_TRUE(host.log_.isEmpty());

    // A one-byte range is valid.
    setRange(*f, QStringLiteral("0"), QStringLiteral("0"));
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("读出操作成功"));
}

TEST_F(ReadFormTest, OptionsComeFromAndGoToTheIniFile)
{
    host.setType(2, 0x10000);
    {
        auto f = open();
        EXPECT_FALSE(child<QCheckBox>(f.get(), "CheckBox_sound")->isChecked());
        EXPECT_FALSE(child<QCheckBox>(f.get(), "CheckBox_close")->isChecked());
        soundOn(*f);
        f->close();
    }
    TIniFile ini(iniPath);
    EXPECT_EQ(ini.ReadString("Read_form", "CheckBox_sound", "?"), QStringLiteral("1"));
    EXPECT_EQ(ini.ReadString("Read_form", "CheckBox_close", "?"), QStringLiteral("0"));

    // Only 1 counts as ticked. The 2 loads as unticked, and closing the form then writes it back
    // as 0.
    ASSERT_TRUE(ini.WriteInteger("Read_form", "CheckBox_sound", 2));
    ASSERT_TRUE(ini.WriteInteger("Read_form", "CheckBox_close", 1));
    {
        auto f = open();
        EXPECT_FALSE(child<QCheckBox>(f.get(), "CheckBox_sound")->isChecked());
        EXPECT_TRUE(child<QCheckBox>(f.get(), "CheckBox_close")->isChecked());
        f->close();
    }
    EXPECT_EQ(ini.ReadString("Read_form", "CheckBox_sound", "?"), QStringLiteral("0"));
}

TEST_F(ReadFormTest, UnwritableIniFileIsReportedAndTheDialogStillCloses)
{
    host.setType(2, 0x10000);
    // The folder does not exist, so the ini file cannot be created when the form saves its options
    // on closing.
    setIniFilePath(dir.filePath(QStringLiteral("missing/folder/orvane.INI")));
    auto f = open();
    f->close();
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("保存应用程序配置时出错")});
}

// The address group is available only while neither the whole-read box nor a bank box is ticked. A
// tick in a disabled group survives and still counts.
TEST_F(ReadFormTest, SelectionRules)
{
    host.setType(0, 0x80000);
    auto f = open();
    auto* address = child<QGroupBox>(f.get(), "GroupBox1");
    auto* banks = child<QGroupBox>(f.get(), "GroupBox2");

    tick(*f, "CheckBox_page3");
    EXPECT_FALSE(address->isEnabled());
    tick(*f, "CheckBox_read");
    EXPECT_FALSE(banks->isEnabled());
    // The bank box is not switched off by itself: Qt reports a child of a disabled group box as
    // disabled.
    EXPECT_FALSE(child<QCheckBox>(f.get(), "CheckBox_page1")->isEnabled());
    tick(*f, "CheckBox_read"); // unticked again
    EXPECT_TRUE(banks->isEnabled());
    EXPECT_FALSE(address->isEnabled()); // BANK 2 is still ticked
    tick(*f, "CheckBox_page3");
    EXPECT_TRUE(address->isEnabled());
}

// Sends the key straight to the widget, whether or not it has the focus, with the text given
// separately from the key code so that letter case is under the test's control. sendEvent delivers
// at once and takes no ownership, so events on the stack are fine.
void typeKey(QWidget* w, int key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &release);
}

// Characters that are not hex digits are dropped, the case is kept as typed, and the length limit
// must let through a digit that replaces a selection as well as Backspace.
TEST_F(ReadFormTest, AddressEditsTakeHexDigitsUpToTheirLength)
{
    host.setType(0, 0x80000); // board: five digits
    auto f = open();
    auto* start = child<QLineEdit>(f.get(), "Read_start");
    start->setText(QStringLiteral("1234"));
    start->setCursorPosition(4);
    typeKey(start, Qt::Key_G, QStringLiteral("g"));
    typeKey(start, Qt::Key_Minus, QStringLiteral("-"));
    typeKey(start, Qt::Key_A, QStringLiteral("a"));
    EXPECT_EQ(start->text(), QStringLiteral("1234a"));
    typeKey(start, Qt::Key_B, QStringLiteral("B")); // a sixth digit
    EXPECT_EQ(start->text(), QStringLiteral("1234a"));
    start->selectAll();
    typeKey(start, Qt::Key_F, QStringLiteral("F")); // replaces the selection
    EXPECT_EQ(start->text(), QStringLiteral("F"));
    typeKey(start, Qt::Key_Backspace, QStringLiteral("\b"));
    EXPECT_EQ(start->text(), QString());
}

TEST_F(ChipReadTest, LastDigitOfTheEndAddressMovesTheFocusToTheAction)
{
    startChip(13, 0x10000); // boot loader: four digits
    auto f = open();
    auto* end = child<QLineEdit>(f.get(), "Read_end");
    end->setFocus();
    end->setText(QStringLiteral("12"));
    end->setCursorPosition(2);
    typeKey(end, Qt::Key_3, QStringLiteral("3"));
    // Three of four digits: the address is not complete yet, so the focus has to stay.
    EXPECT_EQ(f->focusWidget(), end);
    typeKey(end, Qt::Key_4, QStringLiteral("4"));
    EXPECT_EQ(end->text(), QStringLiteral("1234"));
    EXPECT_EQ(f->focusWidget(), child<QPushButton>(f.get(), "Button1"));
}

// On a 64 KB board BANK 0 is the entire chip, so the buffer can be compared with the full image
// although this is a bank read.
TEST_F(ReadFormTest, ReturnOnABankBoxRunsTheRead)
{
    startBoard(2, 0x10000);
    board->setBytes(0, pattern(0x10000, 13));
    auto f = open();
    auto* bank0 = child<QCheckBox>(f.get(), "CheckBox_page1");
    bank0->click();
    typeKey(bank0, Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_EQ(host.buffer(), boardView(board->image()));
    EXPECT_EQ(host.log_.value(0), kBoardPrefix + QStringLiteral("按页读出操作成功."));
}

TEST_F(ReadFormTest, KeysWithoutABindingDoNothing)
{
    startBoard(2, 0x10000);
    auto f = open();
    // A valid range is filled in first, so a key that wrongly started a read would show up as a
    // request to the board.
    setRange(*f, QStringLiteral("0"), QStringLiteral("FF"));
    // Return on these would press a default button; Esc would close the
    // dialog past its exit button.
    const struct {
        const char* control;
        Qt::Key key;
    } cases[] = {
        {"CheckBox_read", Qt::Key_Return},  {"CheckBox_sound", Qt::Key_Return},
        {"CheckBox_close", Qt::Key_Enter},  {"Button1", Qt::Key_Escape},
        {"CheckBox_sound", Qt::Key_Escape}, {"Read_start", Qt::Key_Escape},
        {"Button2", Qt::Key_Escape},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + std::to_string(c.key));
        QWidget* w = child<QWidget>(f.get(), c.control);
        w->setFocus();
        QTest::keyClick(w, c.key);
        EXPECT_TRUE(f->isVisible());
        EXPECT_EQ(board->requestCount(), 0u);
        EXPECT_TRUE(host.log_.isEmpty());
    }
    // Esc is also sent to the form itself, since QDialog by default answers it by closing.
    QTest::keyClick(f.get(), Qt::Key_Escape);
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(child<QCheckBox>(f.get(), "CheckBox_read")->isChecked());

    // The bound edits still run the read.
    QTest::keyClick(child<QLineEdit>(f.get(), "Read_end"), Qt::Key_Return);
    EXPECT_EQ(host.log_.value(0), kBoardPrefix + QStringLiteral("对地址 00000H 到 000FFH 进行读出操作成功."));
}

TEST_F(ReadFormTest, ReturnOrEnterOnTheFocusedButtonRunsIt)
{
    startBoard(2, 0x10000);
    board->setBytes(0, pattern(0x10000, 5));
    auto f = open();
    auto* end = child<QLineEdit>(f.get(), "Read_end");
    child<QLineEdit>(f.get(), "Read_start")->setText(QStringLiteral("00000"));
    end->clear();
    end->setFocus();
    // The last digit moves the focus to 读出, where Return runs the read.
    QTest::keyClicks(end, QStringLiteral("000FF"));
    ASSERT_EQ(f->focusWidget(), child<QPushButton>(f.get(), "Button1"));
    QTest::keyClick(f->focusWidget(), Qt::Key_Return);
    EXPECT_EQ(host.log_.value(0), kBoardPrefix + QStringLiteral("对地址 00000H 到 000FFH 进行读出操作成功."));
    // 0x00 to 0xFF is 256 bytes, which fits one request, so a second run would be visible in the
    // count.
    EXPECT_EQ(board->requestCount(), 1u);

    // The keypad's Enter on the focused 退出 leaves the dialog.
    auto* exit = child<QPushButton>(f.get(), "Button2");
    exit->setFocus();
    QTest::keyClick(exit, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(board->requestCount(), 1u);
}

TEST_F(ReadFormTest, EscDuringARunLetsItFinish)
{
    startBoard(2, 0x10000);
    auto f = open();
    tick(*f, "CheckBox_read");
    int calls = 0;
    host.duringTransfer = [&] {
        // Pressed in the middle of the transfer: Esc neither aborts the run, as the exit button
        // does, nor leaves a close waiting for its end.
        if (++calls == 5)
            QTest::keyClick(f.get(), Qt::Key_Escape);
    };
    QTest::mouseClick(child<QPushButton>(f.get(), "Button1"), Qt::LeftButton);
    EXPECT_EQ(f->StatusText(), QStringLiteral("读出操作成功"));
    EXPECT_EQ(host.log_.value(0), kBoardPrefix + QStringLiteral("全部读出操作成功."));
    EXPECT_TRUE(f->isVisible());
}

// The used part runs from the first byte that is not 0xFF to the last one, inclusive. The two zero
// bytes at 0x1234 and 0x1240 mark it, and the blank bytes between them do not split it.
TEST_F(ReadFormTest, FormShowProposesTheUsedPartOfTheBuffer)
{
    host.setType(2, 0x10000);
    std::vector<unsigned char> bytes(0x10000, 0xFF);
    bytes[0x1234] = 0;
    bytes[0x1240] = 0;
    host.setBuffer(bytes);
    auto f = open();
    EXPECT_EQ(child<QLineEdit>(f.get(), "Read_start")->text(), QStringLiteral("1234"));
    EXPECT_EQ(child<QLineEdit>(f.get(), "Read_end")->text(), QStringLiteral("1240"));
}

} // namespace
