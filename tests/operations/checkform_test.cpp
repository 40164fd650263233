// The blank-check dialog: boards checked inside the dialog, chips through
// the worker Thread3, each against a simulated device over a pty.
// The simulators come first: they name a member emit, which Qt defines away.
#include "boardsimulator.h"
#include "chipsimulator.h"

#include "tests/support/opdialog/workerfixture.h"

#include "operations/checkform.h"
#include "operations/thread3.h"
#include "protocol/seriallink.h"
#include "tests/support/pixels.h"

#include <QGroupBox>
#include <QStatusBar>

namespace {

// Drives the blank-check dialog against simulated devices and compares its status line, log, beeps
// and gauge with the requests the device received. A test starts a device, opens the dialog, ticks
// boxes or enters a range, then calls the button methods directly. A board run is over when
// Button1Click returns, so its results are checked at once. A chip run merely starts a worker
// there, so waitForWorker must come before the final checks. The log and the beep count add up
// over runs, so a test that judges a second run clears them first.
const QString kBoard = QStringLiteral("KX下载仪系列: ");
const QString kChip = QStringLiteral("PHILIPS MCU: ");

// Both device fills are set to blank in the constructor, before a test can start a device, so data
// that a check finds was put there by the test itself.
class CheckFormTest : public WorkerFixture {
protected:
    CheckFormTest()
    {
        boardFill = DeviceFill::blank();
        chipFill = DeviceFill::blank();
    }
    // The blank answer is shorter than the host's read: pad it, so that no
    // check waits out its whole time-out.
    void chipStarted(sim::ChipSimulator& started) override { started.setFillBlankAnswer(true); }
    std::unique_ptr<TCheck_form> open()
    {
        // The caller owns the dialog and Check_form merely points to it, so the returned pointer
        // has to live until the run is over.
        auto form = std::make_unique<TCheck_form>(nullptr);
        Check_form = form.get();
        form->show();
        return form;
    }
    // The status line as it is drawn: red, or the dialog's own colour.
    bool statusShownRed(TCheck_form& f)
    {
        return pixels::IsRed(pixels::ShownBackground(child<QStatusBar>(&f, "StatusBar1")));
    }
    bool statusShownInDialogColour(TCheck_form& f)
    {
        // Comparing with the dialog's own background, not with a fixed colour, keeps the check
        // independent of the desktop's palette.
        return pixels::ShownBackground(child<QStatusBar>(&f, "StatusBar1")) == pixels::ShownBackground(&f);
    }
    void waitForWorker()
    {
        serveUntil([] { return !BlankCheckWorkerRunning(); });
    }
    // Requests that are blank-check records (type 04 with the check flag).
    std::vector<std::string> blankRecords() const
    {
        std::vector<std::string> out;
        for (const sim::Request& r : chip->requests()) {
            const std::string t = r.text();
            // In a record such as ":LLAAAATT..." the type is at characters 7 and 8 and the data
            // begins at 9. The size test must stay first, because substr throws when its start
            // lies beyond the end of a short request.
            if (t.size() > 9 && t[0] == ':' && t.substr(7, 2) == "04")
                out.push_back(t);
        }
        return out;
    }
};

// ---- Boards ----

TEST_F(CheckFormTest, BoardWholeChipBlankAndDataFoundInBank3)
{
    startBoard(0, 0x80000);
    auto f = open();
    soundOn(*f);
    tick(*f, "CheckBox_read");
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("指定地址内容为空"));
    EXPECT_EQ(host.log_, QStringList({kBoard + QStringLiteral("芯片全部空间内容为空."), " "}));
    EXPECT_EQ(host.beeps_, 1);
    // 80000H bytes are eight banks of 64 KB, and the gauge moves one step for each blank bank.
    EXPECT_EQ(gauge(*f)->value(), 8);

    host.log_.clear();
    host.beeps_ = 0;
    board->setBytes(0xF300, {0x00}); // bank 0's I/O map: the board does not count it
    // 31234H is offset 1234H in bank 3. Banks 0 to 2 pass as blank before it, which is why the
    // gauge stops at 3 of 8.
    board->setBytes(0x31234, {0x12});
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("从地址: BANK3 的 01234H 开始有数据"));
    // The text is spelled out because this log line has no space after the colon, so kBoard would
    // not match it.
    EXPECT_EQ(host.log_,
              QStringList({QStringLiteral("KX下载仪系列:从地址 BANK3 的 01234H 开始有数据"), " "}));
    EXPECT_EQ(host.beeps_, 3);
    EXPECT_EQ(gauge(*f)->maximum(), 8);
    EXPECT_EQ(gauge(*f)->value(), 3);
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(boxes.texts().isEmpty());
}

TEST_F(CheckFormTest, BoardBanksTwoAndFiveInOrderAndTheGroupComesBack)
{
    startBoard(0, 0x80000);
    auto f = open();
    closeOnSuccess(*f);
    // The boxes count from 1 and the banks from 0: page3 and page6 stand for banks 2 and 5.
    tick(*f, "CheckBox_page3");
    tick(*f, "CheckBox_page6");
    bool disabledDuringRun = false;
    // The group can be seen disabled only from inside the run, since Button1Click enables it again
    // before it returns.
    host.duringTransfer = [&] { disabledDuringRun = !child<QGroupBox>(f.get(), "GroupBox2")->isEnabled(); };
    board->clearRequests();
    f->Button1Click();
    // The hook refers to locals of this test, so it is removed as soon as the run is over.
    host.duringTransfer = nullptr;

    std::vector<int> banks;
    // Byte 4 of a check request holds the bank. The exact comparison below also proves that each
    // ticked bank costs one request and that no other bank is asked for.
    for (const sim::Request& r : board->requests())
        banks.push_back(r.bytes.at(4));
    EXPECT_EQ(banks, (std::vector<int>{2, 5}));
    EXPECT_TRUE(disabledDuringRun);
    EXPECT_TRUE(child<QGroupBox>(f.get(), "GroupBox2")->isEnabled());
    EXPECT_EQ(gauge(*f)->maximum(), 2);
    EXPECT_EQ(host.log_.value(0), kBoard + QStringLiteral("按页面查空操作成功."));
    QCoreApplication::processEvents();
    EXPECT_FALSE(f->isVisible()); // close after success
}

TEST_F(CheckFormTest, BoardRangesJudgeOnlyTheRangeOutsideTheIoMap)
{
    startBoard(0, 0x80000);
    auto f = open();
    soundOn(*f);
    struct Case {
        const char* name;
        QString start, end;
        std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
        QString status;
        QString log;
        // The expected gauge maximum in 256-byte pages. A negative value marks a range that must
        // be refused before a request goes out.
        int gaugeMax;
        int beeps;
    };
    // The gauge counts the pages of the whole range, I/O map included: 0E000H to 1EFFFH is 11000H
    // bytes, or 272 pages. The one-byte case puts data on both sides of 20345H, in the same page,
    // to show that neighbours are not judged. The last case writes the higher address first, yet
    // the report must run from the lowest used byte to the highest.
    const Case cases[] = {
        {"I/O map in the end",
         "0E000",
         "0F000",
         {},
         QStringLiteral("地址范围已经延伸到I/O映射区(F000H-FFFFH),查空无效"),
         QString(),
         -1,
         1},
        {"I/O bytes do not count",
         "0E000",
         "1EFFF",
         {{0x0F800, 0x00}},
         QStringLiteral("指定地址内容为空"),
         kBoard + QStringLiteral("地址 0E000H 到 1EFFFH 内容为空."),
         272,
         1},
        {"one byte",
         "20345",
         "20345",
         {{0x20344, 0x00}, {0x20346, 0x00}},
         QStringLiteral("指定地址内容为空"),
         kBoard + QStringLiteral("地址 20345H 到 20345H 内容为空."),
         1,
         1},
        {"two used bytes",
         "10000",
         "10FFF",
         {{0x10ABC, 0x01}, {0x10123, 0x02}},
         QStringLiteral("从地址: 10123H 到 10ABCH 有数据"),
         kBoard + QStringLiteral("从地址 10123H 到 10ABCH 有数据"),
         16,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Blanking the board again removes the bytes of the case before, which could lie inside
        // the next range.
        board->fill(0xFF);
        for (const auto& [a, v] : c.bytes)
            board->setBytes(a, {v});
        host.log_.clear();
        host.beeps_ = 0;
        board->clearRequests();
        setRange(*f, c.start, c.end);
        f->Button1Click();
        EXPECT_EQ(f->StatusText(), c.status);
        // value(0) gives a null QString when nothing was logged, which is what the refused case
        // expects; at(0) would assert instead.
        EXPECT_EQ(host.log_.value(0), c.log);
        EXPECT_EQ(host.beeps_, c.beeps);
        if (c.gaugeMax < 0)
            EXPECT_EQ(board->requestCount(), 0u);
        else
            EXPECT_EQ(gauge(*f)->maximum(), c.gaugeMax);
    }
    // The check reads the board for its own use and must leave the host's buffer as it was.
    EXPECT_TRUE(host.buffer() == std::vector<unsigned char>(0x80000, 0xFF));
}

TEST_F(CheckFormTest, ExitDuringAWholeChipRunClosesWithoutReport)
{
    startBoard(0, 0x80000);
    auto f = open();
    tick(*f, "CheckBox_read");
    int banks = 0;
    host.duringTransfer = [&] {
        // Exit is pressed from inside the run at the hook's second call. By then the board has had
        // one request, and the run has to stop without sending another.
        if (++banks == 2)
            f->Button2Click();
    };
    board->clearRequests();
    f->Button1Click();
    EXPECT_EQ(board->requestCount(), 1u);
    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(host.log_.isEmpty());
}

TEST_F(CheckFormTest, ValidationAndUnknownTypeOnlyBeepAndSayWhy)
{
    startBoard(0, 0x80000);
    auto f = open();
    soundOn(*f);
    struct Case {
        QString start, end, status;
    };
    // The board ends at 7FFFFH, so 80000H is the first end address that is too large. Each refusal
    // leaves the dialog usable for the next case.
    const Case cases[] = {
        {"", "10", QStringLiteral("您必须选择其中一种方式并输入完所有参数")},
        {"0", "80000", QStringLiteral("地址范围太大")},
        {"200", "100", QStringLiteral("结束地址不能小于开始地址")},
    };
    for (const Case& c : cases) {
        host.beeps_ = 0;
        setRange(*f, c.start, c.end);
        f->Button1Click();
        EXPECT_EQ(f->StatusText(), c.status);
        EXPECT_EQ(host.beeps_, 1);
    }
    // The type is changed while the dialog is open, so the run has to look it up when the button
    // is pressed.
    host.target_.selection().typeCode = 10000;
    tick(*f, "CheckBox_read");
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("没有这种芯片类型"));
    EXPECT_TRUE(host.log_.isEmpty());
}

// ---- Chips, through the worker ----

TEST_F(CheckFormTest, ChipWholeChipBlankThenDataFound)
{
    startChip(13, 0x10000);
    auto f = open();
    soundOn(*f);
    tick(*f, "CheckBox_read");
    f->Button1Click();
    // The click returns while the worker is still busy, so the signs of a run in progress are
    // checked here, before waitForWorker lets it finish.
    EXPECT_TRUE(shared.BlankCheckBusy);
    EXPECT_TRUE(f->BlinkRunning());
    EXPECT_EQ(f->StatusText(), QStringLiteral("正在进行查空操作"));
    waitForWorker();
    EXPECT_EQ(f->StatusText(), QStringLiteral("指定地址内容为空"));
    EXPECT_EQ(host.log_, QStringList({kChip + QStringLiteral("指定地址内容为空."), " "}));
    EXPECT_EQ(host.beeps_, 1);
    EXPECT_FALSE(shared.BlankCheckBusy);
    EXPECT_FALSE(f->BlinkRunning());
    EXPECT_TRUE(statusShownInDialogColour(*f));
    // The whole chip is asked about in a single record, not block by block.
    EXPECT_EQ(blankRecords().size(), 1u);

    host.log_.clear();
    host.beeps_ = 0;
    chip->setBytes(0x2400, {0x5A});
    f->Button1Click();
    waitForWorker();
    EXPECT_EQ(f->StatusText(), QStringLiteral("指定地址范围内有数据"));
    // The chip names the first used address in its answer. The space at the end belongs to the
    // logged text.
    EXPECT_EQ(host.log_.value(0), kChip + QStringLiteral("指定地址范围从 2400H 开始有数据 "));
    EXPECT_EQ(host.beeps_, 3);
    EXPECT_TRUE(f->isVisible());
}

TEST_F(CheckFormTest, ChipBlocksStopAtTheFirstBlockWithData)
{
    startChip(13, 0x10000);
    chip->setBytes(0x2400, {0x00});
    auto f = open();
    closeOnSuccess(*f);
    for (const char* b : {"CheckBox_block1", "CheckBox_block2", "CheckBox_block4", "CheckBox_block5"})
        tick(*f, b);
    chip->clearRequests();
    f->Button1Click();
    waitForWorker();
    const std::vector<std::string> records = blankRecords();
    // Block 1 is blank and block 2 holds the byte at 2400H, so blocks 4 and 5 are never asked
    // about although they are ticked. The data field is the start and end address, four hex digits
    // each: 00001FFF is 0000H to 1FFFH.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].substr(9, 8), "00001FFF");
    EXPECT_EQ(records[1].substr(9, 8), "20003FFF");
    EXPECT_EQ(host.log_.value(0), kChip + QStringLiteral("指定地址范围从 2400H 开始有数据 "));
    // A chip that holds data counts as a successful run: the dialog closes.
    QCoreApplication::processEvents();
    EXPECT_FALSE(f->isVisible());
    EXPECT_FALSE(shared.BlankCheckDialogOpen);
}

TEST_F(CheckFormTest, ChipRangeIsCheckedExactlyAsEntered)
{
    startChip(13, 0x10000);
    auto f = open();
    setRange(*f, QStringLiteral("0100"), QStringLiteral("01FF"));
    chip->clearRequests();
    f->Button1Click();
    waitForWorker();
    const std::vector<std::string> records = blankRecords();
    ASSERT_EQ(records.size(), 1u);
    // 0100H to 01FFH goes out unchanged in one record; it is not widened to a block.
    EXPECT_EQ(records[0].substr(9, 8), "010001FF");
    EXPECT_EQ(f->StatusText(), QStringLiteral("指定地址内容为空"));
}

TEST_F(CheckFormTest, ChipThatGarblesEveryAnswerIsACommunicationError)
{
    startChip(13, 0x10000);
    auto f = open();
    soundOn(*f);
    tick(*f, "CheckBox_read");
    // Junk before every echo: the echo never matches.
    chip->scheduleFault({sim::FaultKind::Noise}, 1000);
    f->Button1Click();
    waitForWorker();
    EXPECT_EQ(f->StatusText(), QStringLiteral("通信出错"));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("通信出错")});
    EXPECT_FALSE(host.linkShownGood_);
    EXPECT_EQ(host.log_.value(0), kChip + QStringLiteral("查空操作时通信出错."));
    EXPECT_EQ(host.beeps_, 3);
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(shared.BlankCheckBusy);
}

// An answer garbled on the line is neither blank nor an address: a
// communication error, never "data from 0000H".
TEST_F(CheckFormTest, GarbledAnswerIsACommunicationErrorNeverData)
{
    // A lenient number parser would take each of these for an address: no digits can read as 0,
    // "24?0" as 24H, and "-400" as a negative number. The chip really holds data at 2400H, so a
    // wrong address would look plausible.
    const char* const answers[] = {"?\r\n ", "24?0", "-400"};
    for (const char* garbled : answers) {
        SCOPED_TRACE(garbled);
        startChip(13, 0x10000);
        chip->setBytes(0x2400, {0x5A});
        chip->setAnswerEdit(
            [answer = std::string(garbled)](const std::string& record, const std::string& normal) {
                // Only the answer to a type 04 record is replaced; other records keep their normal
                // answer, so the link itself works.
                return record.substr(7, 2) == "04" ? answer : normal;
            });
        host.log_.clear();
        boxes.clear();
        auto f = open();
        tick(*f, "CheckBox_read");
        chip->clearRequests();
        f->Button1Click();
        waitForWorker();
        EXPECT_EQ(f->StatusText(), QStringLiteral("通信出错"));
        EXPECT_EQ(host.log_.value(0), kChip + QStringLiteral("查空操作时通信出错."));
        EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("通信出错")});
        // Three records mean that a garbled answer is asked for again twice before the error is
        // reported.
        EXPECT_EQ(blankRecords().size(), 3u);
    }
}

TEST_F(CheckFormTest, ChipThatRefusesIsAFailedCheckAndStaysOpen)
{
    startChip(13, 0x10000);
    auto f = open();
    soundOn(*f);
    closeOnSuccess(*f);
    tick(*f, "CheckBox_block1");
    // A refusal is an answer, so unlike a communication error it shows no box and leaves the link
    // marked good. It is not a success either, so the dialog stays open even with closing on
    // success ticked.
    chip->scheduleFault({sim::FaultKind::Refuse}, 1000);
    f->Button1Click();
    waitForWorker();
    EXPECT_EQ(f->StatusText(), QStringLiteral("查空操作出错"));
    EXPECT_EQ(host.log_, QStringList({kChip + QStringLiteral("查空操作时出错."), " "}));
    EXPECT_EQ(host.beeps_, 3);
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_TRUE(host.linkShownGood_);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(f->BlinkRunning());
}

TEST_F(CheckFormTest, ChipWithThePortClosedStartsNoWorker)
{
    startChip(13, 0x10000);
    auto f = open();
    // The port is closed only after the dialog has opened, so the failure belongs to the start of
    // the run.
    serialLink().ClosePort();
    tick(*f, "CheckBox_read");
    f->Button1Click();
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("应用程序出错")});
    EXPECT_EQ(f->StatusText(), QString());
    EXPECT_FALSE(shared.BlankCheckBusy);
    EXPECT_FALSE(BlankCheckWorkerRunning());
    EXPECT_FALSE(f->BlinkRunning());
}

TEST_F(CheckFormTest, BlinkAlternatesOnlyWhileAWorkerRuns)
{
    startChip(13, 0x10000);
    auto f = open();
    f->Timer_checkTimer();
    EXPECT_TRUE(statusShownInDialogColour(*f));
    // The blink goes by the shared flag, so the test sets it by hand without a worker and calls
    // the timer method itself instead of waiting for real ticks.
    shared.BlankCheckBusy = true;
    f->Timer_checkTimer();
    EXPECT_EQ(f->StatusText(), QStringLiteral("处理中,请等待..."));
    EXPECT_TRUE(statusShownRed(*f));
    f->Timer_checkTimer();
    EXPECT_TRUE(statusShownInDialogColour(*f));
    // The flag is put back because no worker exists that would clear it.
    shared.BlankCheckBusy = false;
}

// Timing: the answer is held 2000 ms, inside the blank check's 8000 ms
// time-out, so the dialog closes while the worker waits.
TEST_F(CheckFormTest, ClosingWhileTheWorkerWaitsReportsNothingAndFreesThePort)
{
    startChip(13, 0x10000);
    auto f = open();
    soundOn(*f);
    tick(*f, "CheckBox_read");
    // The chip answers late: the worker is inside its exchange when the
    // dialog closes.
    chip->scheduleFault({sim::FaultKind::Delay, 2000});
    f->Button1Click();
    EXPECT_TRUE(BlankCheckWorkerRunning());
    // Waiting for the record to arrive makes sure that the worker is past sending and waits for
    // the answer when the dialog closes.
    serveUntil([this] { return blankRecords().size() == 1; });
    // A second run request while the worker runs does nothing.
    f->Button1Click();
    f->Button2Click();
    // Button2Click has to wait for the worker to end, because this is checked straight after it,
    // with no event processing between.
    EXPECT_FALSE(BlankCheckWorkerRunning());
    EXPECT_FALSE(f->isVisible());
    EXPECT_FALSE(shared.BlankCheckBusy);
    EXPECT_FALSE(shared.BlankCheckDialogOpen);
    // A report that the worker may have queued would be delivered here; none may reach the log,
    // the beeper or a box.
    QCoreApplication::processEvents();
    EXPECT_TRUE(host.log_.isEmpty());
    EXPECT_EQ(host.beeps_, 0);
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(blankRecords().size(), 1u);
    // The port is free for the next operation.
    EXPECT_NE(serialLink().GetCommHandle(), nullptr);
    unsigned char c = 0;
    EXPECT_NE(serialLink().ReadBlock(&c, 1, 1), 102);
}

} // namespace
