// The erase dialog: boards erased inside the dialog, chips through the
// workers Thread and Thread2 that await the chip's completion '.', each
// against a simulated device over a pty.
// The simulators come first: they name a member emit, which Qt defines away.
#include "boardsimulator.h"
#include "chipsimulator.h"

#include "tests/support/opdialog/workerfixture.h"

#include "operations/checkform.h"
#include "operations/delform.h"
#include "operations/thread.h"
#include "protocol/seriallink.h"
#include "serial_link/kestrin.h"
#include "tests/support/pixels.h"

#include <QGroupBox>
#include <QTest>
#include <QListWidget>
#include <QTimer>

namespace {

// Drives the erase dialog against simulated devices that start full of patterned data, and checks
// both the reports and the device's memory afterwards. Boards are erased before Button1Click
// returns. For chips the click starts a worker, which sends an erase record per ticked item and
// waits for the chip's '.', so tests call waitForWorker before judging the result. The waiting
// times come from the shared eraseTiming() settings, which a test may shorten and the fixture
// restores. The chip's own delay is a fixture member and must be set before startChip.
const QString kBoard = QStringLiteral("KX下载仪系列: ");
const QString kChip = QStringLiteral("PHILIPS MCU: ");

class DelFormTest : public WorkerFixture {
protected:
    DelFormTest()
    {
        // Seeded data makes an erased byte, FFH, stand out from one left alone. Tests rebuild the
        // expected contents with pattern() and the same seed: 7 for boards, 9 for chips.
        boardFill = DeviceFill::seeded(7);
        chipFill = DeviceFill::seeded(9);
    }
    // The delay is handed over when the chip starts, so a later change of eraseDelayMs does not
    // reach a running chip.
    void chipStarted(sim::ChipSimulator& started) override { started.setEraseDelay(eraseDelayMs); }
    void SetUp() override
    {
        WorkerFixture::SetUp();
        savedTiming_ = eraseTiming();
        // The worker waits for completion in slices and can notice a closing dialog between two of
        // them; 50 ms keeps the tests that close early short.
        eraseTiming().completionSliceMs = 50;
    }
    void TearDown() override
    {
        // eraseTiming() refers to settings that outlive the test, so a shortened wait would
        // otherwise leak into the next one.
        eraseTiming() = savedTiming_;
        WorkerFixture::TearDown();
    }

    std::unique_ptr<TDel_form> open()
    {
        // The caller owns the dialog and Del_form merely points to it, so it has to stay alive
        // while a worker runs.
        auto form = std::make_unique<TDel_form>(nullptr);
        Del_form = form.get();
        form->show();
        return form;
    }
    // A box as it is drawn: red, or the dialog's own colour.
    bool shownRed(TDel_form& f, const char* name)
    {
        return pixels::IsRed(pixels::ShownBackground(child<QCheckBox>(&f, name)));
    }
    bool shownInDialogColour(TDel_form& f, const char* name)
    {
        return pixels::ShownBackground(child<QCheckBox>(&f, name)) == pixels::ShownBackground(&f);
    }
    void tickSector(TDel_form& f, int i)
    {
        // item() gives null for a row that does not exist, so this may be used only with a chip
        // type whose sector list has been filled.
        child<QListWidget>(&f, "CheckListBox1")->item(i)->setCheckState(Qt::Checked);
    }
    void waitForWorker()
    {
        serveUntil([] { return !EraseWorkerRunning(); });
    }
    // The data of every erase record the chip received ("0700", "01bb", "0cbb").
    std::vector<std::string> eraseRecords() const
    {
        std::vector<std::string> out;
        for (const sim::Request& r : chip->requests()) {
            const std::string t = r.text();
            // The data starts at character 9, so 13 characters are needed for the four that are
            // kept. The size test also keeps substr from throwing on short requests.
            if (t.size() >= 13 && t[0] == ':' && t.substr(7, 2) == "03")
                out.push_back(t.substr(9, 4));
        }
        return out;
    }
    // Byte 1 of a board request is its command and byte 4 the bank. Requests other than erases are
    // passed over, so the list shows just the erases in the order they were sent.
    std::vector<int> boardEraseBanks() const
    {
        std::vector<int> out;
        for (const sim::Request& r : board->requests())
            if (r.bytes.size() > 4 && r.bytes[1] == sim::board::kErase)
                out.push_back(r.bytes[4]);
        return out;
    }

    // The chip's pause before it answers an erase with its '.'.
    int eraseDelayMs = 20;

private:
    EraseTiming savedTiming_;
};

// ---- Boards ----

TEST_F(DelFormTest, BoardWholeChipAndBanks)
{
    startBoard(0, 0x80000);
    auto f = open();
    soundOn(*f);
    tick(*f, "CheckBox_read");
    f->Button1Click();
    // One request with FFH in place of a bank number erases the whole board, yet the gauge ends at
    // 8, one step per bank.
    EXPECT_EQ(boardEraseBanks(), std::vector<int>{0xFF});
    EXPECT_EQ(board->image(), std::vector<std::uint8_t>(0x80000, 0xFF));
    EXPECT_EQ(f->StatusText(), QStringLiteral("擦除操作成功"));
    EXPECT_EQ(host.log_, QStringList({kBoard + QStringLiteral("全部删除操作成功."), " "}));
    EXPECT_EQ(host.beeps_, 1);
    EXPECT_EQ(gauge(*f)->value(), 8);

    // Ticking the box again clears it, so the page boxes decide what the second run erases.
    tick(*f, "CheckBox_read");
    tick(*f, "CheckBox_page2");
    tick(*f, "CheckBox_page4");
    host.log_.clear();
    board->clearRequests();
    f->Button1Click();
    // The memory is already blank here, so the requests are the only proof of which banks were
    // erased: page2 and page4 are banks 1 and 3.
    EXPECT_EQ(boardEraseBanks(), (std::vector<int>{1, 3}));
    EXPECT_EQ(gauge(*f)->maximum(), 2);
    EXPECT_EQ(gauge(*f)->value(), 2);
    EXPECT_EQ(host.log_.value(0), kBoard + QStringLiteral("按页面删除操作成功."));
}

TEST_F(DelFormTest, KX30OffersAndErasesEveryBank)
{
    startBoard(2, 0x10000);
    auto f = open();
    EXPECT_FALSE(child<QCheckBox>(f.get(), "CheckBox_page8")->isHidden());
    tick(*f, "CheckBox_page8");
    f->Button1Click();
    // The 64 KB board refuses a bank it does not have.
    ASSERT_FALSE(boardEraseBanks().empty());
    // Only the first request is compared, so the test does not depend on how often a refused erase
    // is repeated.
    EXPECT_EQ(boardEraseBanks().front(), 7);
    EXPECT_EQ(f->StatusText(), QStringLiteral("擦除操作失败"));
    EXPECT_EQ(host.log_.value(0), kBoard + QStringLiteral("在对 BANK7 进行删除的过程中操作失败."));
}

TEST_F(DelFormTest, BoardRangeAcrossBanksRewritesOnlyItsPagesBelowTheIoMap)
{
    startBoard(0, 0x80000);
    const std::vector<unsigned char> buffer = pattern(0x80000, 11);
    // The buffer uses seed 11 and the board seed 7, so a byte rewritten from the buffer can be
    // told from one that was never touched.
    host.setBuffer(buffer);
    auto f = open();
    setRange(*f, QStringLiteral("0EFFF"), QStringLiteral("10000"));
    const std::vector<std::uint8_t> before = board->image();
    f->Button1Click();

    // The two addresses lie in two pages, 0EF00H to 0EFFFH and 10000H to 100FFH; the I/O map
    // between them is not counted.
    EXPECT_EQ(gauge(*f)->maximum(), 2);
    EXPECT_EQ(f->StatusText(), QStringLiteral("删除操作成功"));
    EXPECT_EQ(host.log_.value(0), kBoard + QStringLiteral("对地址 0EFFFH 到 10000H 进行删除操作成功."));
    const std::vector<std::uint8_t> after = board->image();
    // Three results are possible. The two addresses in the range become FFH, the rest of their two
    // pages takes the buffer's contents, and every other byte keeps its old value. For example,
    // 0EFFEH comes from the buffer, while 0F000H stays as it was.
    for (std::size_t a = 0; a < after.size(); ++a) {
        std::uint8_t want = before[a];
        if (a == 0x0EFFF || a == 0x10000)
            want = 0xFF;
        else if ((a >= 0x0EF00 && a < 0x0EFFF) || (a > 0x10000 && a <= 0x100FF))
            want = buffer[a];
        // ASSERT stops at the first wrong byte; EXPECT could report half a million of them.
        ASSERT_EQ(after[a], want) << std::hex << a;
    }
    // The erase never changes the buffer.
    EXPECT_EQ(host.buffer(), buffer);
}

TEST_F(DelFormTest, BoardRangeThreeSegmentsAndIoMapRefusal)
{
    startBoard(0, 0x80000);
    auto f = open();
    soundOn(*f);
    setRange(*f, QStringLiteral("0E000"), QStringLiteral("2EFFF"));
    f->Button1Click();
    // The range falls into 0E000H to 0EFFFH, 10000H to 1EFFFH and 20000H to 2EFFFH: 16 + 240 + 240
    // = 496 pages. The 32 pages of the two I/O maps in between are left out of the count and keep
    // their data.
    EXPECT_EQ(gauge(*f)->maximum(), 496);
    const std::vector<std::uint8_t> img = board->image();
    EXPECT_EQ(img[0x0F000], pattern(0x80000, 7)[0x0F000]);
    EXPECT_EQ(img[0x1F800], pattern(0x80000, 7)[0x1F800]);
    EXPECT_EQ(img[0x2EFFF], 0xFF);

    // A range may neither end nor begin inside a bank's I/O map.
    const std::vector<std::uint8_t> kept = board->image();
    // The pairs cover an end on the first and on the last byte of a map, and a start in the middle
    // and on the last byte. 1FFFFH to 20000H would touch just one mapped byte and is refused all
    // the same.
    for (const auto& [start, end] : {std::pair{"10000", "2F000"}, std::pair{"10000", "1FFFF"},
                                     std::pair{"0F800", "10010"}, std::pair{"1FFFF", "20000"}}) {
        SCOPED_TRACE(std::string(start) + "-" + end);
        board->clearRequests();
        host.beeps_ = 0;
        setRange(*f, QString::fromLatin1(start), QString::fromLatin1(end));
        QTest::mouseClick(child<QPushButton>(f.get(), "Button1"), Qt::LeftButton);
        EXPECT_EQ(f->StatusText(), QStringLiteral("地址范围已经延伸到I/O映射区(F000H-FFFFH),删除无效"));
        EXPECT_EQ(board->requestCount(), 0u);
        EXPECT_EQ(host.beeps_, 1);
        EXPECT_TRUE(boxes.texts().isEmpty());
    }
    EXPECT_EQ(board->image(), kept);
    setRange(*f, QString(), QStringLiteral("10"));
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("您必须选择其中一种处理方式"));
}

// ---- Chips ----

TEST_F(DelFormTest, ChipLayouts)
{
    startChip(20, 0x10000);
    {
        auto f = open();
        EXPECT_FALSE(child<QCheckBox>(f.get(), "CheckBox_read")->isEnabled());
        EXPECT_TRUE(child<QGroupBox>(f.get(), "GroupBox1")->isHidden());
        EXPECT_TRUE(child<QGroupBox>(f.get(), "GroupBox_66X")->isHidden());
        // The first dialog is closed and its simulator destroyed before the second chip type
        // starts, since the layout depends on the type.
        f->reject();
    }
    chip.reset();
    startChip(14, 0x10000);
    auto f = open();
    EXPECT_TRUE(child<QCheckBox>(f.get(), "CheckBox_read")->isEnabled());
    EXPECT_FALSE(child<QGroupBox>(f.get(), "GroupBox_66X")->isHidden());
    EXPECT_TRUE(child<QGroupBox>(f.get(), "GroupBox_p51")->isHidden());
    QListWidget* list = child<QListWidget>(f.get(), "CheckListBox1");
    // 16 sectors of 1000H bytes fill the 64 KB. The numbers in the captions are padded to two
    // places, hence the second space after BLOCK 0.
    ASSERT_EQ(list->count(), 16);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("BLOCK 0  (0x0000-0x0FFF)"));
    EXPECT_EQ(list->item(15)->text(), QStringLiteral("BLOCK 15 (0xF000-0xFFFF)"));
    tick(*f, "CheckBox_read");
    // Erasing the whole chip makes single sectors pointless, so the list is locked until the box
    // is cleared again.
    EXPECT_FALSE(list->isEnabled());
    tick(*f, "CheckBox_read");
    EXPECT_TRUE(list->isEnabled());

    // The main window's Timer1 blinks the item being erased through the hook
    // the dialog puts in the shared state: busy in phase 0, back in phase 1.
    ASSERT_TRUE(shared.EraseBlockBlink);
    EXPECT_TRUE(shared.EraseBlockBlink(3, 0));
    EXPECT_EQ(list->item(3)->text(), QStringLiteral("处理中..."));
    EXPECT_FALSE(list->item(3)->flags() & Qt::ItemIsEnabled);
    EXPECT_TRUE(shared.EraseBlockBlink(3, 1));
    EXPECT_EQ(list->item(3)->text(), QStringLiteral("BLOCK 3  (0x3000-0x3FFF)"));
    EXPECT_TRUE(list->item(3)->flags() & Qt::ItemIsEnabled);
}

TEST_F(DelFormTest, ChipWithNothingTickedSendsNothingAndKx40HidesTheGauge)
{
    startChip(13, 0x10000);
    host.target_.selection().familyText = "KX下载实验仪"; // the KX-40 board
    auto f = open();
    EXPECT_TRUE(gauge(*f)->isHidden());
    setRange(*f, QStringLiteral("0"), QStringLiteral("FF"));
    chip->clearRequests();
    f->Button1Click();
    // A range is not a choice the chip erase acts on. The status text still changes, but no record
    // is sent and no worker starts.
    EXPECT_EQ(f->StatusText(), QStringLiteral("正在进行删除操作"));
    EXPECT_EQ(chip->requestCount(), 0u);
    EXPECT_FALSE(EraseWorkerRunning());
}

TEST_F(DelFormTest, LaunchersCheckTheOscillatorFirst)
{
    startChip(13, 0x10000);
    host.setOscillator("");
    // Both pointers are cleared first, so a dialog created in spite of the refusal would show up
    // as a pointer that is no longer null.
    Del_form = nullptr;
    Check_form = nullptr;
    Chip_delLaunch();
    Chip_blankLaunch();
    EXPECT_EQ(boxes.texts(),
              QStringList({QStringLiteral("您还没有输入振荡频率"), QStringLiteral("您还没有输入振荡频率")}));
    EXPECT_EQ(Del_form, nullptr);
    EXPECT_EQ(Check_form, nullptr);
}

// Timing: the chip's '.' comes 200 ms after the erase record, within the
// 90000 ms completion wait.
TEST_F(DelFormTest, ChipWholeChipCompletesThroughTheWorker)
{
    eraseDelayMs = 200;
    startChip(13, 0x10000);
    auto f = open();
    soundOn(*f);
    closeOnSuccess(*f);
    tick(*f, "CheckBox_read");
    f->Button1Click();
    // The 200 ms delay leaves time to look at the running state: busy flag, watchdog and blink are
    // all on until the worker has reported.
    EXPECT_EQ(f->StatusText(), QStringLiteral("正在进行擦除操作"));
    EXPECT_TRUE(shared.EraseBusy);
    EXPECT_TRUE(f->WatchdogRunning());
    EXPECT_TRUE(f->WholeChipBlinkRunning());
    // The blink method is called by hand to reach its red phase without waiting for the real
    // timer.
    f->Timer_allTimer();
    EXPECT_TRUE(shownRed(*f, "CheckBox_read"));
    waitForWorker();

    EXPECT_EQ(eraseRecords(), std::vector<std::string>{"0700"});
    EXPECT_EQ(chip->image(), std::vector<std::uint8_t>(0x10000, 0xFF));
    EXPECT_EQ(host.beeps_, 1);
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("删除成功")});
    EXPECT_EQ(f->StatusText(), QStringLiteral("擦除操作成功"));
    EXPECT_EQ(host.log_, QStringList({kChip + QStringLiteral("删除操作成功."), " "}));
    EXPECT_TRUE(host.linkShownGood_);
    EXPECT_FALSE(shared.EraseBusy);
    EXPECT_FALSE(f->WatchdogRunning());
    EXPECT_FALSE(f->WholeChipBlinkRunning());
    EXPECT_TRUE(shownInDialogColour(*f, "CheckBox_read"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(f->isVisible());
    EXPECT_FALSE(shared.EraseDialogOpen);
}

// Timing: a completion wait of 300 ms against a chip whose '.' comes only
// 10000 ms after the erase record.
TEST_F(DelFormTest, ChipWholeChipWithoutCompletionInTimeIsAFailure)
{
    // 300 ms is six slices of 50 ms, far short of the chip's 10000 ms, so the wait is sure to run
    // out first.
    eraseTiming().completionMs = 300;
    eraseDelayMs = 10000;
    startChip(13, 0x10000);
    auto f = open();
    soundOn(*f);
    tick(*f, "CheckBox_read");
    f->Button1Click();
    waitForWorker();
    EXPECT_EQ(host.beeps_, 3);
    EXPECT_EQ(f->StatusText(), QStringLiteral("擦除操作失败"));
    EXPECT_EQ(host.log_, QStringList({kChip + QStringLiteral("在删除过程中操作失败."), " "}));
    // A missing '.' counts as a failed erase, not as a communication error, so no box appears.
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_FALSE(shared.EraseBusy);
    EXPECT_FALSE(f->WatchdogRunning());
    EXPECT_TRUE(f->isVisible());
}

TEST_F(DelFormTest, SectorsTwoAndFiveOfA4KChip)
{
    startChip(14, 0x10000);
    auto f = open();
    soundOn(*f);
    tickSector(*f, 2);
    tickSector(*f, 5);
    f->Button1Click();
    EXPECT_EQ(gauge(*f)->maximum(), 2);
    EXPECT_EQ(gauge(*f)->value(), 0);
    waitForWorker();
    // 0c selects a sector and the next byte is the high byte of its start address: sector 2 starts
    // at 2000H, giving 0c20, and sector 5 at 5000H, giving 0c50.
    EXPECT_EQ(eraseRecords(), (std::vector<std::string>{"0c20", "0c50"}));
    EXPECT_EQ(shared.EraseBlockIndex, 5);
    QListWidget* list = child<QListWidget>(f.get(), "CheckListBox1");
    for (int i = 0; i < 16; ++i) {
        // An item blinks with another caption and disabled while it is erased, so all sixteen must
        // be back to normal at the end.
        EXPECT_EQ(list->item(i)->text(), SectorCaption(i));
        EXPECT_TRUE(list->item(i)->flags() & Qt::ItemIsEnabled);
    }
    const std::vector<std::uint8_t> img = chip->image();
    // The first byte of sector 2 and the last of sector 5 are erased, while 3000H, just behind
    // sector 2, keeps its pattern.
    EXPECT_EQ(img[0x2000], 0xFF);
    EXPECT_EQ(img[0x5FFF], 0xFF);
    EXPECT_EQ(img[0x3000], pattern(0x10000, 9)[0x3000]);
    EXPECT_EQ(host.beeps_, 1);
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("删除成功")});
    EXPECT_EQ(f->StatusText(), QStringLiteral("擦除操作成功"));
    EXPECT_EQ(host.log_, QStringList({kChip + QStringLiteral("删除操作成功."), " "}));
    EXPECT_FALSE(Timer1.isActive());
    EXPECT_EQ(gauge(*f)->value(), 0);
}

TEST_F(DelFormTest, BlocksZeroAndThreePassOverTheOthers)
{
    startChip(9, 0x10000);
    auto f = open();
    tick(*f, "CheckBox_block1");
    tick(*f, "CheckBox_block4");
    f->Button1Click();
    waitForWorker();
    // 01 selects a block and the second byte is the high byte of its start, so block1 gives 00 and
    // block4 gives 80. The boxes in between send nothing.
    EXPECT_EQ(eraseRecords(), (std::vector<std::string>{"0100", "0180"}));
    EXPECT_EQ(f->StatusText(), QStringLiteral("擦除操作成功"));
    for (const char* b :
         {"CheckBox_block1", "CheckBox_block2", "CheckBox_block3", "CheckBox_block4", "CheckBox_block5"})
        EXPECT_TRUE(shownInDialogColour(*f, b)) << b;
}

TEST_F(DelFormTest, RefusedSecondBlockEndsTheRunWithoutABox)
{
    eraseDelayMs = 1;
    startChip(9, 0x10000);
    auto f = open();
    soundOn(*f);
    for (const char* b : {"CheckBox_block1", "CheckBox_block2", "CheckBox_block3"})
        tick(*f, b);
    // Both attempts of the second erase record come back with a wrong echo.
    chip->scheduleFault({sim::FaultKind::BadEcho, 3}, 2, 1);
    f->Button1Click();
    waitForWorker();
    const std::vector<std::string> records = eraseRecords();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.front(), "0100");
    // 0140 would be the record of block 3, which is ticked but must not be tried once block 2 has
    // failed.
    EXPECT_EQ(std::count(records.begin(), records.end(), "0140"), 0);
    EXPECT_EQ(f->StatusText(), QStringLiteral("擦除操作失败"));
    EXPECT_EQ(host.log_, QStringList({kChip + QStringLiteral("在删除过程中操作失败."), " "}));
    EXPECT_EQ(host.beeps_, 3);
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_FALSE(shared.EraseBusy);
    EXPECT_FALSE(Timer1.isActive());
    for (const char* b :
         {"CheckBox_block1", "CheckBox_block2", "CheckBox_block3", "CheckBox_block4", "CheckBox_block5"})
        EXPECT_TRUE(shownInDialogColour(*f, b)) << b;
}

// Timing: the silent chip runs out the erase record's 500 ms time-out, then
// the resynchronisation's nine 30 ms sync tries.
TEST_F(DelFormTest, CommunicationErrorOnTheFirstBlockEndsTheRun)
{
    startChip(9, 0x10000);
    auto f = open();
    soundOn(*f);
    tick(*f, "CheckBox_block1");
    tick(*f, "CheckBox_block2");
    // The chip falls silent only after the dialog has opened, so the erase record is the first
    // thing to go unanswered.
    chip->setSilent(true);
    f->Button1Click();
    waitForWorker();
    EXPECT_EQ(f->StatusText(), QStringLiteral("通信出错"));
    // Unlike a refused block, silence marks the link as bad and brings up a box.
    EXPECT_FALSE(host.linkShownGood_);
    EXPECT_EQ(host.log_, QStringList({kChip + QStringLiteral("在删除过程中通信出错."), " "}));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("通信出错")});
    EXPECT_EQ(host.beeps_, 3);
    EXPECT_FALSE(shared.EraseBusy);
    EXPECT_FALSE(Timer1.isActive());
    EXPECT_FALSE(f->WatchdogRunning());
    EXPECT_TRUE(eraseRecords().empty());
}

// Timing: the chip's '.' is 60000 ms away, so the close comes while the
// worker waits in its 50 ms slices.
TEST_F(DelFormTest, ClosingWhileTheWorkerWaitsEndsItWithoutReport)
{
    eraseDelayMs = 60000;
    startChip(13, 0x10000);
    auto f = open();
    soundOn(*f);
    tick(*f, "CheckBox_block1");
    tick(*f, "CheckBox_block2");
    f->Button1Click();
    // An active Timer1 shows that the worker has reached the first block; with the '.' a minute
    // away it stays there for the rest of the test.
    serveUntil([this] { return Timer1.isActive(); });
    EXPECT_EQ(shared.EraseBlockIndex, 0);

    // The watchdog frees the flag but a second erase is still refused.
    f->Timer_delTimer();
    EXPECT_FALSE(shared.EraseBusy);
    tick(*f, "CheckBox_read");
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("正在进行擦除操作"));
    EXPECT_EQ(eraseRecords().size(), 1u);

    f->Button2Click();
    // Button2Click returns only once the worker has ended, which takes about a slice and not the
    // full minute.
    EXPECT_FALSE(EraseWorkerRunning());
    EXPECT_FALSE(f->isVisible());
    EXPECT_FALSE(shared.EraseBusy);
    EXPECT_FALSE(shared.EraseDialogOpen);
    EXPECT_FALSE(Timer1.isActive());
    // A report left in the event queue would be delivered here and show in the log, the beep count
    // or a box.
    QCoreApplication::processEvents();
    EXPECT_TRUE(host.log_.isEmpty());
    EXPECT_EQ(host.beeps_, 0);
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(eraseRecords().size(), 1u);
    // The port is free for the next operation.
    unsigned char c = 0;
    // No data, as opposed to another error, means that the port is open and no late '.' is left in
    // it.
    EXPECT_EQ(serialLink().ReadBlock(&c, 1, 1), KESTRIN_NO_DATA);
}

} // namespace
