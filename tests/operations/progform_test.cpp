// The program dialog against simulated boards and chips over a
// pseudo-terminal, through the real Kestrin library.
// The simulators come first: they name a member emit, which Qt defines away.
#include "boardsimulator.h"
#include "chipsimulator.h"

#include "tests/support/opdialog/opfixture.h"
#include "operations/progform.h"
#include "tests/support/hostilefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <set>

namespace {

// The board's pause before it answers. On a pty a reply that comes at once
// can reach the host before the purge that follows its write and be lost;
// a few milliseconds keep the page sequences these tests check exact.
constexpr int kTurnaroundMs = 5;

// Runs the program dialog against a simulated board or chip and checks what arrived there, what
// the dialog and log say, and how far the gauge went. A test starts the device, sets up the buffer
// and opens the form, whose used-range option is ticked at first; it must be cleared before the
// whole-chip, bank, block or address choices count. Button1Click returns only after the transfer
// is over, so results can be read directly. Boards are written in 256-byte pages that skip the I/O
// map at F000H-FFFFH of a bank, chips in records of up to 16 bytes.
const QString kBoardPrefix = QStringLiteral("KX下载仪系列: ");
const QString kChipPrefix = QStringLiteral("PHILIPS MCU: ");
const QString kIoText = QStringLiteral("地址范围已经延伸到I/O映射区(F000H-FFFFH),编程无效");
const QString kCrossQuestion = QStringLiteral("地址范围跨页时延伸到IO映射区,继续则编程时忽略IO空间");

// The image a board holds after a full write: the top 4 KB of each 64 KB bank stays blank. 0x1F800
// masks to 0xF800 and becomes 0xFF, 0x1EFFF masks to 0xEFFF and is kept.
std::vector<unsigned char> boardView(const std::vector<unsigned char>& image)
{
    std::vector<unsigned char> v = image;
    for (std::size_t a = 0; a < v.size(); ++a)
        if ((a & 0xFFFF) >= 0xF000)
            v[a] = 0xFF;
    return v;
}

std::vector<unsigned char> bytes(const std::vector<std::uint8_t>& v)
{
    return std::vector<unsigned char>(v.begin(), v.end());
}

// The page addresses of the write frames the board received, in order.
// The pages the board was asked to write, in order. A page sent again right
// after itself is a retry (with no turnaround a reply can be lost to the
// host's purge on a pty) and counts once.
std::vector<std::uint32_t> writtenPages(const sim::BoardSimulator& board)
{
    std::vector<std::uint32_t> pages;
    for (const sim::Request& r : board.requests()) {
        // The length is tested first, so that the reads of bytes 1 to 7 stay inside the frame.
        // Bytes 4, 6 and 7 hold the bank and the high and low address byte: 01, EF, 00 give page
        // 0x1EF00.
        if (r.bytes.size() <= 8 || r.bytes[1] != sim::board::kWrite)
            continue;
        const std::uint32_t page =
            std::uint32_t(r.bytes[4]) << 16 | std::uint32_t(r.bytes[6]) << 8 | r.bytes[7];
        if (pages.empty() || pages.back() != page)
            pages.push_back(page);
    }
    return pages;
}

// last is exclusive, but the inclusive end of a range works too if it does not itself start a
// page: 0x0EFFF still yields 0x0EF00 as the last page. 0 to 0xF000 gives 240 pages.
std::vector<std::uint32_t> pagesOf(std::uint32_t first, std::uint32_t last)
{
    std::vector<std::uint32_t> pages;
    for (std::uint32_t a = first; a < last; a += 256)
        pages.push_back(a);
    return pages;
}

// Intel HEX text of `data` placed at `address` (16-bit addresses).
QByteArray intelHex(std::uint16_t address, const std::vector<unsigned char>& data)
{
    QByteArray text;
    for (std::size_t off = 0; off < data.size(); off += 16) {
        const std::size_t n = std::min<std::size_t>(16, data.size() - off);
        // Only the low 16 bits reach the record, so the data must end at or below 0xFFFF.
        const unsigned a = address + unsigned(off);
        std::vector<unsigned char> rec{static_cast<unsigned char>(n), static_cast<unsigned char>(a >> 8),
                                       static_cast<unsigned char>(a), 0x00};
        rec.insert(rec.end(), data.begin() + long(off), data.begin() + long(off + n));
        unsigned sum = 0;
        for (unsigned char b : rec)
            sum += b;
        // The checksum brings the sum of all record bytes to zero modulo 256: a sum of 0x1F3 gives
        // 0x0D. When the low byte is already 0 the result is 0x100, which the cast turns into 0.
        rec.push_back(static_cast<unsigned char>(0x100 - (sum & 0xFF)));
        text += ':';
        for (unsigned char b : rec)
            text += QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
        text += "\r\n";
    }
    text += ":00000001FF\r\n";
    return text;
}

class ProgFormTest : public OpFixture {
protected:
    void boardStarted(sim::BoardSimulator& started) override { started.setTurnaroundMs(kTurnaroundMs); }
    void SetUp() override
    {
        OpFixture::SetUp();
        // Points the MON51 search at the test's own folder, so that the files a test writes there
        // are the ones the dialog finds.
        SetMon51Folder(dir.path());
    }
    void TearDown() override
    {
        SetMon51Folder(QString());
        OpFixture::TearDown();
    }
    // Prog_form gets a raw pointer while the caller owns the form. With a chip, opening already
    // talks to the device, so the device and its oscillator text must be set up first.
    std::unique_ptr<TProg_form> open()
    {
        auto form = std::make_unique<TProg_form>(nullptr);
        Prog_form = form.get();
        form->show();
        return form;
    }
    // QAbstractButton covers push buttons, check boxes and radio buttons alike. click() does
    // nothing on a disabled button, so a test must enable a choice before it clicks it.
    void click(TProg_form& f, const char* name) { child<QAbstractButton>(&f, name)->click(); }
    // Clears the used-range option, so that the frame's selection decides.
    void useFrameSelection(TProg_form& f) { click(f, "CheckBox1"); }
    // A failed ASSERT leaves only this helper; the test goes on with the failure recorded.
    void writeFile(const char* name, const QByteArray& contents)
    {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(contents), contents.size());
    }

    FakeClock clock;
    // Declared after clock, which it is built from: members are built in order and destroyed in
    // reverse, so the clock outlives its guard.
    ScopedClock scopedClock{clock};
};

TEST_F(ProgFormTest, OpensOnTheUsedRangeOfTheBufferAndWritesItToTheBoard)
{
    startBoard(2, 0x10000); // KX-30, 64 KB
    std::vector<unsigned char> buffer(0x10000, 0xFF);
    // Both ends are included: 0x4567 - 0x123 + 1 is 0x4445 bytes.
    const std::vector<unsigned char> data = pattern(0x4567 - 0x123 + 1, 1);
    std::copy(data.begin(), data.end(), buffer.begin() + 0x123);
    host.setBuffer(buffer);

    auto f = open();
    EXPECT_TRUE(child<QCheckBox>(f.get(), "CheckBox1")->isChecked());
    EXPECT_TRUE(child<QRadioButton>(f.get(), "RadioButton1")->isChecked());
    EXPECT_FALSE(child<QRadioButton>(f.get(), "RadioButton2")->isChecked());
    EXPECT_TRUE(child<QRadioButton>(f.get(), "RadioButton2")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(f.get(), "CheckBox_read")->isEnabled());
    EXPECT_FALSE(child<QGroupBox>(f.get(), "GroupBox1")->isEnabled());
    soundOn(*f);
    f->Button1Click();

    // The range is widened to whole pages: 0x123 falls in page 0x100 and 0x4567 in page 0x4500,
    // which makes 0x45 pages, the gauge's maximum below. The widened part is 0xFF in the buffer,
    // so the board still equals it.
    EXPECT_EQ(writtenPages(*board), pagesOf(0x100, 0x4600));
    EXPECT_EQ(bytes(board->image()), buffer);
    EXPECT_EQ(f->StatusText(), QStringLiteral("编程操作成功"));
    // appendLog adds a separate space after its text, so one log line is two entries.
    EXPECT_EQ(host.log_,
              QStringList({kBoardPrefix + QStringLiteral("对地址 00123H 到 04567H 进行编程操作成功."), " "}));
    EXPECT_EQ(gauge(*f)->maximum(), 0x45);
    EXPECT_EQ(gauge(*f)->value(), 0x45);
    EXPECT_EQ(host.beeps_, 1);
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(host.buffer(), buffer);

    f->close();
    EXPECT_EQ(TIniFile(iniPath).ReadInteger(QStringLiteral("Prog_form"), QStringLiteral("CheckBox_sound"), 0),
              1);
}

TEST_F(ProgFormTest, WholeChipOfA512KBoardWritesEveryBankAroundItsIoMap)
{
    startBoard(0, 0x80000);
    const std::vector<unsigned char> buffer = pattern(0x80000, 2);
    host.setBuffer(buffer);

    auto f = open();
    // Must come first: while the used-range option is ticked the whole-chip box is disabled and
    // would ignore its click.
    useFrameSelection(*f);
    click(*f, "CheckBox_read");
    click(*f, "CheckBox_page3"); // ignored while the whole chip is ticked
    f->Button1Click();

    const std::vector<std::uint32_t> pages = writtenPages(*board);
    // Eight banks of 240 pages, since 0xF000 / 0x100 is 240; the 16 pages of a bank's I/O map are
    // not sent.
    ASSERT_EQ(pages.size(), 1920u);
    for (std::uint32_t p : pages)
        ASSERT_LT(p & 0xFFFF, 0xF000u) << std::hex << p;
    EXPECT_EQ(bytes(board->image()), boardView(buffer));
    EXPECT_EQ(f->StatusText(), QStringLiteral("编程操作成功"));
    EXPECT_EQ(host.log_.value(0), kBoardPrefix + QStringLiteral("全部编程操作成功."));
    EXPECT_EQ(gauge(*f)->maximum(), 1920);
    EXPECT_EQ(gauge(*f)->value(), 1920);
    EXPECT_TRUE(child<QGroupBox>(f.get(), "GroupBox2")->isEnabled());
    // The whole-chip box is still ticked: the BANK boxes stay disabled.
    EXPECT_FALSE(child<QCheckBox>(f.get(), "CheckBox_page3")->isEnabled());
}

TEST_F(ProgFormTest, WholeChipOfA64KBoardFailsAtTheBankTheBufferDoesNotHold)
{
    startBoard(2, 0x10000);
    const std::vector<unsigned char> buffer = pattern(0x10000, 3);
    host.setBuffer(buffer);

    auto f = open();
    soundOn(*f);
    useFrameSelection(*f);
    click(*f, "CheckBox_read");
    f->Button1Click();

    // The buffer ends after BANK 0, so its 240 pages go out and BANK 1 fails. The gauge keeps the
    // maximum for eight banks and stops at 240.
    EXPECT_EQ(writtenPages(*board), pagesOf(0, 0xF000));
    EXPECT_EQ(bytes(board->image()), boardView(buffer));
    EXPECT_EQ(f->StatusText(), QStringLiteral("编程操作失败"));
    EXPECT_EQ(host.log_, QStringList({kBoardPrefix + QStringLiteral("在全部编程过程中操作失败."), " "}));
    EXPECT_EQ(host.beeps_, 3);
    EXPECT_EQ(gauge(*f)->value(), 240);
    EXPECT_EQ(gauge(*f)->maximum(), 1920);
    EXPECT_TRUE(boxes.texts().isEmpty());
}

TEST_F(ProgFormTest, BoardRangesAreWrittenInWholePagesOutsideTheIoMaps)
{
    struct Case {
        const char* start;
        const char* end;
        bool question;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> segments;
        const char* log;
    };
    // The segments are the inclusive address ranges expected on the board. 00010 to 0002F widens
    // to the whole page 0x00 to 0xFF, while 05000 to 2EFFF splits at the I/O maps into 160 + 240 +
    // 240 pages. Only the ranges over more than one bank ask the question.
    const Case cases[] = {
        {"00010", "0002F", false, {{0x0, 0xFF}}, "对地址 00010H 到 0002FH 进行编程操作成功."},
        {"05000",
         "2EFFF",
         true,
         {{0x05000, 0x0EFFF}, {0x10000, 0x1EFFF}, {0x20000, 0x2EFFF}},
         "对地址 05000H 到 2EFFFH 进行编程操作成功."},
        {"0EF00",
         "1EFFF",
         true,
         {{0x0EF00, 0x0EFFF}, {0x10000, 0x1EFFF}},
         "对地址 0EF00H 到 1EFFFH 进行编程操作成功."},
        {"10000", "1EFFF", false, {{0x10000, 0x1EFFF}}, "对地址 10000H 到 1EFFFH 进行编程操作成功."},
        {"7FF00", "7FF00", false, {{0x7FF00, 0x7FFFF}}, nullptr}, // in the I/O map: refused
    };
    startBoard(0, 0x80000);
    const std::vector<unsigned char> buffer = pattern(0x80000, 4);
    host.setBuffer(buffer);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        // Blanks the board and its request list, so that the image and page checks see this row
        // alone.
        board->fill(0xFF);
        board->clearRequests();
        host.log_.clear();
        boxes.clear();
        boxes.queueReply(MsgReply::Yes);
        auto f = open();
        useFrameSelection(*f);
        setRange(*f, QString::fromLatin1(c.start), QString::fromLatin1(c.end));
        f->Button1Click();

        if (!c.log) {
            EXPECT_EQ(f->StatusText(), kIoText);
            EXPECT_EQ(board->requestCount(), 0u);
            continue;
        }
        EXPECT_EQ(boxes.texts(), c.question ? QStringList{kCrossQuestion} : QStringList());
        if (c.question) {
            EXPECT_EQ(boxes.shown()[0].caption, QStringLiteral("警告"));
        }
        std::vector<std::uint32_t> expected;
        std::vector<unsigned char> image(0x80000, 0xFF);
        for (const auto& s : c.segments) {
            // s.second is inclusive: it bounds pagesOf as it stands but needs + 1 as the end
            // iterator of the copy.
            const std::vector<std::uint32_t> p = pagesOf(s.first, s.second);
            expected.insert(expected.end(), p.begin(), p.end());
            std::copy(buffer.begin() + s.first, buffer.begin() + s.second + 1, image.begin() + s.first);
        }
        EXPECT_EQ(writtenPages(*board), expected);
        EXPECT_EQ(bytes(board->image()), image);
        EXPECT_EQ(gauge(*f)->maximum(), int(expected.size()));
        EXPECT_EQ(gauge(*f)->value(), int(expected.size()));
        EXPECT_EQ(host.log_.value(0), kBoardPrefix + QString::fromUtf8(c.log));
    }
}

TEST_F(ProgFormTest, RangeReachingIntoAnIoMapIsRefusedBeforeAnyQuestion)
{
    startBoard(0, 0x80000);
    host.setBuffer(pattern(0x80000, 5));

    // One range lies inside a map, one ends at a map's first byte, one ends further inside a map,
    // and one starts in a map. The last two span two banks, yet no question may be asked.
    const std::pair<const char*, const char*> ranges[] = {
        {"0F000", "0F0FF"}, {"00000", "0F000"}, {"05000", "1F800"}, {"1FFFF", "2000F"}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.first);
        host.beeps_ = 0;
        auto f = open();
        soundOn(*f);
        useFrameSelection(*f);
        setRange(*f, QString::fromLatin1(r.first), QString::fromLatin1(r.second));
        f->Button1Click();
        EXPECT_EQ(f->StatusText(), kIoText);
        EXPECT_EQ(host.beeps_, 1);
    }
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(board->requestCount(), 0u);
    EXPECT_TRUE(host.log_.isEmpty());

    // The used range of a buffer whose last used byte lies in the I/O map.
    std::vector<unsigned char> buffer(0x80000, 0xFF);
    // The used range runs from 0x00100 to 0x0F800. The option stays ticked here, so the refusal
    // also covers a range that nobody typed.
    buffer[0x0F800] = 0x12;
    buffer[0x00100] = 0x34;
    host.setBuffer(buffer);
    auto f = open();
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), kIoText);
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(board->requestCount(), 0u);
}

TEST_F(ProgFormTest, RangeOverTwoBanksAnsweredNoWritesNothing)
{
    startBoard(0, 0x80000);
    host.setBuffer(pattern(0x80000, 6));
    auto f = open();
    soundOn(*f);
    useFrameSelection(*f);
    setRange(*f, QStringLiteral("05000"), QStringLiteral("1EFFF"));
    // A recognisable gauge position. Finding 3 afterwards shows that the refusal came before the
    // gauge was set up for a transfer.
    gauge(*f)->setRange(0, 7);
    gauge(*f)->setValue(3);
    boxes.queueReply(MsgReply::No);
    f->Button1Click();

    EXPECT_EQ(boxes.texts(), QStringList{kCrossQuestion});
    EXPECT_EQ(boxes.shown()[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(f->StatusText(), kIoText);
    EXPECT_EQ(host.beeps_, 1);
    EXPECT_EQ(board->requestCount(), 0u);
    EXPECT_EQ(gauge(*f)->value(), 3);
    EXPECT_TRUE(host.log_.isEmpty());
}

TEST_F(ProgFormTest, BankBoxesStopAtTheFailingBank)
{
    startBoard(0, 0x80000);
    const std::vector<unsigned char> buffer = pattern(0x80000, 7);
    host.setBuffer(buffer);
    // BANK 1 is written; every page of BANK 3 is refused.
    board->scheduleFault({sim::FaultKind::Refuse}, 20, 240);

    auto f = open();
    soundOn(*f);
    useFrameSelection(*f);
    // Box numbers are one above the bank: boxes 2, 4 and 6 stand for BANK 1, 3 and 5.
    click(*f, "CheckBox_page2");
    click(*f, "CheckBox_page4");
    click(*f, "CheckBox_page6");
    EXPECT_FALSE(child<QGroupBox>(f.get(), "GroupBox1")->isEnabled());
    f->Button1Click();

    const std::vector<std::uint32_t> pages = writtenPages(*board);
    // The first 240 pages are BANK 1 and must match exactly. What follows are attempts in BANK 3,
    // whose number is left open, so only an upper address bound is checked for them.
    ASSERT_GE(pages.size(), 241u);
    EXPECT_EQ(std::vector<std::uint32_t>(pages.begin(), pages.begin() + 240), pagesOf(0x10000, 0x1F000));
    for (std::uint32_t p : pages)
        EXPECT_LT(p, 0x50000u) << "BANK 5 is not attempted";
    std::vector<unsigned char> image(0x80000, 0xFF);
    std::copy(buffer.begin() + 0x10000, buffer.begin() + 0x1F000, image.begin() + 0x10000);
    EXPECT_EQ(bytes(board->image()), image);
    EXPECT_EQ(f->StatusText(), QStringLiteral("编程操作失败"));
    EXPECT_EQ(host.log_,
              QStringList({kBoardPrefix + QStringLiteral("在对 BANK3 进行编程的过程中操作失败."), " "}));
    // Three ticked banks of 240 pages, although the run ends in the second.
    EXPECT_EQ(gauge(*f)->maximum(), 720);
    EXPECT_EQ(host.beeps_, 3);
    EXPECT_TRUE(child<QGroupBox>(f.get(), "GroupBox2")->isEnabled());
    EXPECT_TRUE(child<QCheckBox>(f.get(), "CheckBox_page4")->isEnabled());
}

TEST_F(ProgFormTest, KX30OffersEveryBankAndOneBeyondTheBufferFailsWithItsRecord)
{
    startBoard(2, 0x10000);
    host.setBuffer(pattern(0x10000, 6));
    auto f = open();
    soundOn(*f);
    useFrameSelection(*f);
    for (const char* name : {"CheckBox_page2", "CheckBox_page5", "CheckBox_page8"})
        EXPECT_FALSE(child<QCheckBox>(f.get(), name)->isHidden()) << name;
    QTest::mouseClick(child<QCheckBox>(f.get(), "CheckBox_page4"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(f.get(), "Button1"), Qt::LeftButton);
    // BANK 3 starts at 0x30000, past the 64 KB buffer, so it fails before a first page is sent.
    EXPECT_TRUE(writtenPages(*board).empty());
    EXPECT_EQ(f->StatusText(), QStringLiteral("编程操作失败"));
    EXPECT_EQ(host.log_,
              QStringList({kBoardPrefix + QStringLiteral("在对 BANK3 进行编程的过程中操作失败."), " "}));
    EXPECT_EQ(host.beeps_, 3);
}

TEST_F(ProgFormTest, BankBoxesSucceed)
{
    startBoard(0, 0x80000);
    const std::vector<unsigned char> buffer = pattern(0x80000, 8);
    host.setBuffer(buffer);
    auto f = open();
    useFrameSelection(*f);
    click(*f, "CheckBox_page8");
    f->Button1Click();
    // Box 8 is BANK 7: 0x70000 up to its I/O map at 0x7F000, 240 pages.
    EXPECT_EQ(writtenPages(*board), pagesOf(0x70000, 0x7F000));
    EXPECT_EQ(host.log_.value(0), kBoardPrefix + QStringLiteral("按页面编程操作成功."));
    EXPECT_EQ(gauge(*f)->value(), 240);
}

TEST_F(ProgFormTest, ExitDuringAProgramStopsItAndClosesWithoutReport)
{
    startBoard(0, 0x80000);
    host.setBuffer(pattern(0x80000, 10));
    auto f = open();
    useFrameSelection(*f);
    click(*f, "CheckBox_read");
    int calls = 0;
    host.duringTransfer = [&] {
        // Equality rather than >= so that the exit is clicked just once, even if the hook runs
        // again before the transfer ends.
        if (++calls == 20)
            f->Button2Click();
    };
    f->Button1Click();

    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(host.log_.isEmpty());
    EXPECT_TRUE(boxes.texts().isEmpty());
    // The cancelled run writes no outcome, so the status text set at the start remains.
    EXPECT_EQ(f->StatusText(), QStringLiteral("正在进行编程操作"));
    EXPECT_LT(board->requestCount(), 30u);
    EXPECT_TRUE(child<QGroupBox>(f.get(), "GroupBox2")->isEnabled());
}

TEST_F(ProgFormTest, UsedRangeThatFindsNothingToProgram)
{
    startBoard(2, 0x10000);
    auto f = open();
    soundOn(*f);

    f->Button1Click(); // the buffer is all 0xFF
    EXPECT_EQ(f->StatusText(), QStringLiteral("文件为空"));
    EXPECT_EQ(host.log_, QStringList({QStringLiteral("文件为空"), " "}));
    EXPECT_EQ(host.beeps_, 1);

    // Ticking the option again clears both choices.
    host.log_.clear();
    host.setBuffer(pattern(0x10000, 11));
    click(*f, "CheckBox1");
    click(*f, "CheckBox1");
    EXPECT_FALSE(child<QRadioButton>(f.get(), "RadioButton1")->isChecked());
    EXPECT_FALSE(child<QRadioButton>(f.get(), "RadioButton2")->isChecked());
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("您必须选择一种处理类型"));
    EXPECT_TRUE(host.log_.isEmpty());
    // Cumulative: one beep for the empty buffer and one for the missing choice.
    EXPECT_EQ(host.beeps_, 2);
    EXPECT_EQ(board->requestCount(), 0u);
}

TEST_F(ProgFormTest, Mon51ImageIsLoadedIntoTheBufferAndProgrammed)
{
    const std::vector<unsigned char> tessel = pattern(0x40, 12);
    const std::vector<unsigned char> mon51 = pattern(0x30, 13);
    struct Case {
        bool tessel;
        bool mon51;
        std::uint16_t at;
        const std::vector<unsigned char>* image;
    };
    // With both files present tessel.bin wins; mon51.hex is used when it stands alone. Their
    // addresses differ, so the result shows which one was loaded.
    const Case cases[] = {{true, true, 0x0200, &tessel}, {false, true, 0x1000, &mon51}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        startBoard(2, 0x10000);
        host.setBuffer(pattern(0x10000, 14));
        host.log_.clear();
        QFile::remove(dir.filePath(QStringLiteral("tessel.bin")));
        QFile::remove(dir.filePath(QStringLiteral("mon51.hex")));
        if (c.tessel)
            writeFile("tessel.bin", intelHex(0x0200, tessel));
        if (c.mon51)
            writeFile("mon51.hex", intelHex(0x1000, mon51));

        auto f = open();
        click(*f, "RadioButton2");
        f->Button1Click();

        // Loading replaces the whole buffer: outside the image it holds 0xFF, not the old pattern.
        std::vector<unsigned char> expected(0x10000, 0xFF);
        std::copy(c.image->begin(), c.image->end(), expected.begin() + c.at);
        EXPECT_EQ(host.buffer(), expected);
        EXPECT_EQ(bytes(board->image()), expected);
        const QString s = QString::number(c.at, 16).toUpper().rightJustified(5, QLatin1Char('0'));
        // The logged end is inclusive: 0x200 + 0x40 - 1 gives 0023F.
        const QString e =
            QString::number(c.at + c.image->size() - 1, 16).toUpper().rightJustified(5, QLatin1Char('0'));
        EXPECT_EQ(host.log_.value(0),
                  kBoardPrefix + QStringLiteral("对地址 %1H 到 %2H 进行编程操作成功.").arg(s, e));
    }
}

// An installed program finds the image in share/orvane/ of its prefix, and
// one beside the program, of either name, comes first.
TEST_F(ProgFormTest, Mon51ImageBesideTheProgramComesBeforeTheSharedOne)
{
    // The two images differ in content, length and address, so the buffer shows which file was
    // used.
    const std::vector<unsigned char> shared = pattern(0x20, 21);
    const std::vector<unsigned char> beside = pattern(0x18, 22);
    struct Case {
        const char* besideName; // nullptr: none beside the program
        const char* sharedName;
        std::uint16_t at;
        const std::vector<unsigned char>* image;
    };
    // Within one folder tessel.bin comes first, but the folder outranks the name: mon51.hex beside
    // the program beats the shared tessel.bin.
    const Case cases[] = {{nullptr, "tessel.bin", 0x0300, &shared},
                          {nullptr, "mon51.hex", 0x0300, &shared},
                          {"mon51.hex", "tessel.bin", 0x0800, &beside}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.besideName ? c.besideName : "-") + " " + c.sharedName);
        QTemporaryDir prefix;
        ASSERT_TRUE(prefix.isValid());
        const QDir root(prefix.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("bin")) && root.mkpath(QStringLiteral("share/orvane")));
        SetMon51Folder(root.filePath(QStringLiteral("bin")));
        // The shared folder is derived from the program folder: bin gives its sibling
        // share/orvane.
        ASSERT_EQ(Mon51SharedFolder(), root.filePath(QStringLiteral("share/orvane")));
        auto put = [&](const QString& path, std::uint16_t at, const std::vector<unsigned char>& image) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            const QByteArray text = intelHex(at, image);
            ASSERT_EQ(file.write(text), text.size());
        };
        put(root.filePath(QStringLiteral("share/orvane/") + QLatin1String(c.sharedName)), 0x0300, shared);
        if (c.besideName)
            put(root.filePath(QStringLiteral("bin/") + QLatin1String(c.besideName)), 0x0800, beside);

        startBoard(2, 0x10000);
        host.setBuffer(pattern(0x10000, 23));
        auto f = open();
        click(*f, "RadioButton2");
        f->Button1Click();

        std::vector<unsigned char> expected(0x10000, 0xFF);
        std::copy(c.image->begin(), c.image->end(), expected.begin() + c.at);
        EXPECT_EQ(host.buffer(), expected);
        EXPECT_EQ(bytes(board->image()), expected);
    }
}

TEST_F(ProgFormTest, Mon51ThatCannotBeLoadedLeavesTheBufferAndWritesNothing)
{
    startBoard(2, 0x10000);
    const std::vector<unsigned char> buffer = pattern(0x10000, 15);
    host.setBuffer(buffer);

    QByteArray bad = intelHex(0x0000, pattern(0x20, 16));
    // Index 10 is the second digit of the first data byte, after the colon, length, address and
    // type. Changing it leaves the stored checksum wrong.
    bad[10] = bad[10] == '0' ? '1' : '0'; // a record checksum error
    const QByteArray beyond = intelHex(0x0000, pattern(0x20, 17)).replace(":10000000", ":10FFF800");
    const std::vector<std::pair<const char*, QByteArray>> files = {
        {nullptr, QByteArray()}, {"tessel.bin", bad}, {"mon51.hex", bad}, {"tessel.bin", beyond}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.first ? file.first : "none");
        // Removes the file of the previous row, which would otherwise be found in this one.
        QFile::remove(dir.filePath(QStringLiteral("tessel.bin")));
        QFile::remove(dir.filePath(QStringLiteral("mon51.hex")));
        if (file.first)
            writeFile(file.first, file.second);
        host.log_.clear();
        host.beeps_ = 0;
        auto f = open();
        soundOn(*f);
        click(*f, "RadioButton2");
        f->Button1Click();
        EXPECT_EQ(f->StatusText(), QStringLiteral("无法加载MON51"));
        EXPECT_EQ(host.log_, QStringList({QStringLiteral("无法加载MON51"), " "}));
        EXPECT_EQ(host.beeps_, 1);
        EXPECT_EQ(host.buffer(), buffer);
    }
    // Counted over all rows: a failed load stops the run before anything is sent to the board.
    EXPECT_EQ(board->requestCount(), 0u);
}

// A MON51 image that is no regular file is refused at once: no wait on a
// FIFO, no read without end from a device.
TEST_F(ProgFormTest, Mon51ImageThatIsNoRegularFileIsRefusedAtOnce)
{
    startBoard(2, 0x10000);
    const std::vector<unsigned char> buffer = pattern(0x10000, 18);
    host.setBuffer(buffer);
    const std::string fifoElsewhere = dir.filePath(QStringLiteral("elsewhere.fifo")).toStdString();
    const std::string image = dir.filePath(QStringLiteral("tessel.bin")).toStdString();
    for (const hostile::NodeKind& kind : hostile::NoRegularFileKinds(fifoElsewhere)) {
        // The node left by the previous kind may be a directory, which unlink cannot remove and
        // rmdir can; a call that does not fit simply fails.
        SCOPED_TRACE(kind.name);
        ::unlink(image.c_str());
        ::rmdir(image.c_str());
        ::unlink(fifoElsewhere.c_str());
        ASSERT_TRUE(kind.make(image));
        // The canonical path follows a symbolic link to the FIFO behind it. The watch must exist
        // before Button1 is clicked, or an open would go unseen.
        auto watch =
            hostile::WatchIfFifo(QFileInfo(QString::fromStdString(image)).canonicalFilePath().toStdString());
        host.log_.clear();
        auto f = open();
        click(*f, "RadioButton2");
        click(*f, "Button1");
        EXPECT_EQ(f->StatusText(), QStringLiteral("无法加载MON51"));
        EXPECT_EQ(host.log_, QStringList({QStringLiteral("无法加载MON51"), " "}));
        EXPECT_EQ(host.buffer(), buffer);
        if (watch) {
            EXPECT_FALSE(watch->opened()) << "the FIFO was opened";
        }
    }
    ::unlink(image.c_str());
    ::rmdir(image.c_str());
    EXPECT_EQ(board->requestCount(), 0u);
}

// Walks through how three states combine: the address group is usable only while the used-range
// option is clear and no bank is ticked, and a bank box only while neither that option nor the
// whole chip is ticked. Disabling a bank box keeps its tick, which is why clearing the option
// later brings the bank choice back.
TEST_F(ProgFormTest, UsedRangeOptionDisablesTheOtherSelectionsAndKeepsTheirTicks)
{
    startBoard(0, 0x80000);
    auto f = open();
    auto* checkBox1 = child<QCheckBox>(f.get(), "CheckBox1");
    auto* bank2 = child<QCheckBox>(f.get(), "CheckBox_page2");
    auto* group1 = child<QGroupBox>(f.get(), "GroupBox1");
    auto* group4 = child<QGroupBox>(f.get(), "GroupBox4");
    auto* whole = child<QCheckBox>(f.get(), "CheckBox_read");

    click(*f, "CheckBox1");
    EXPECT_FALSE(group4->isEnabled());
    EXPECT_FALSE(child<QRadioButton>(f.get(), "RadioButton1")->isEnabled());
    EXPECT_TRUE(whole->isEnabled());
    EXPECT_TRUE(group1->isEnabled());
    click(*f, "CheckBox_page2");
    whole->click();
    EXPECT_FALSE(bank2->isEnabled());

    checkBox1->click(); // ticked: the whole-chip box is cleared and disabled
    EXPECT_FALSE(whole->isChecked());
    EXPECT_FALSE(whole->isEnabled());
    EXPECT_TRUE(bank2->isChecked());
    EXPECT_FALSE(bank2->isEnabled());
    EXPECT_FALSE(group1->isEnabled());
    EXPECT_TRUE(child<QRadioButton>(f.get(), "RadioButton2")->isEnabled());

    checkBox1->click(); // cleared: a ticked BANK box keeps the address group disabled
    EXPECT_TRUE(bank2->isEnabled());
    EXPECT_FALSE(group1->isEnabled());
    bank2->click();
    EXPECT_TRUE(group1->isEnabled());
}

TEST_F(ProgFormTest, ReturnOnTheOptionOrAChoiceRunsTheProgram)
{
    startBoard(2, 0x10000);
    std::vector<unsigned char> buffer(0x10000, 0xFF);
    // One used byte keeps the used range inside page 0, so a run writes exactly one page.
    buffer[0x20] = 0x42;
    host.setBuffer(buffer);
    auto f = open();
    for (const char* name : {"CheckBox1", "RadioButton1"}) {
        SCOPED_TRACE(name);
        // Drops the pages of the previous pass, so that the check sees only this Return.
        board->clearRequests();
        QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(child<QWidget>(f.get(), name), &ret);
        EXPECT_EQ(writtenPages(*board), std::vector<std::uint32_t>{0});
    }
    EXPECT_EQ(board->bytesAt(0x20, 1)[0], 0x42);
}

// Runs the same dialog on a simulated boot-loader chip. Writes go in records that keep to the
// exact address range instead of whole pages, and the whole image can be compared because no I/O
// map is left out.
class ChipProgTest : public ProgFormTest {
protected:
    std::vector<unsigned char> chipImage() const { return bytes(chip->image()); }
};

TEST_F(ChipProgTest, CreationSynchronisesAndSendsTheOscillator)
{
    startChip(5, 0x4000);
    host.setOscillator("24");
    auto f = open();
    EXPECT_TRUE(chip->synced());
    EXPECT_EQ(chip->oscillatorMHz(), 24);
    EXPECT_TRUE(host.log_.isEmpty());
    EXPECT_TRUE(boxes.texts().isEmpty());
    // A chip has block boxes in place of bank boxes, and only the blocks that fit it: 16 KB shows
    // box 2 but hides box 3.
    EXPECT_TRUE(child<QGroupBox>(f.get(), "GroupBox2")->isHidden());
    EXPECT_FALSE(child<QCheckBox>(f.get(), "CheckBox_block2")->isHidden());
    EXPECT_TRUE(child<QCheckBox>(f.get(), "CheckBox_block3")->isHidden());
    // A boot-loader chip is offered the MON51 image; ticking the option again
    // leaves it disabled once it was cleared.
    auto* mon51 = child<QRadioButton>(f.get(), "RadioButton2");
    EXPECT_TRUE(mon51->isEnabled());
    click(*f, "CheckBox1");
    click(*f, "CheckBox1");
    EXPECT_FALSE(mon51->isEnabled());
}

// Timing: the silent chip runs out the opening sync's nine 30 ms tries.
TEST_F(ChipProgTest, SilentChipOnCreationIsReportedAndLogged)
{
    startChip(13, 0x10000);
    // Silent before the form opens, so the opening sync itself fails.
    chip->setSilent(true);
    auto f = open();
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("通信出错")});
    EXPECT_EQ(f->StatusText(), QStringLiteral("通信出错"));
    EXPECT_EQ(host.log_, QStringList({QStringLiteral("通信出错"), " "}));
    EXPECT_EQ(chip->oscillatorMHz(), 0);
    EXPECT_EQ(host.beeps_, 0);
}

TEST_F(ChipProgTest, RangeIsWrittenInRecordsAndTheChipThenHoldsIt)
{
    startChip(13, 0x10000);
    const std::vector<unsigned char> buffer = pattern(0x10000, 20);
    host.setBuffer(buffer);
    auto f = open();
    useFrameSelection(*f);
    setRange(*f, QStringLiteral("0005"), QStringLiteral("0025"));
    f->Button1Click();

    std::vector<unsigned char> expected(0x10000, 0xFF);
    // Only bytes 0x05 to 0x25 change, with no widening to a page: 33 bytes in three records of at
    // most 16.
    std::copy(buffer.begin() + 5, buffer.begin() + 0x26, expected.begin() + 5);
    EXPECT_EQ(chipImage(), expected);
    EXPECT_EQ(gauge(*f)->maximum(), 3);
    EXPECT_EQ(gauge(*f)->value(), 3);
    EXPECT_EQ(f->StatusText(), QStringLiteral("编程操作成功"));
    EXPECT_EQ(host.log_.value(0), kChipPrefix + QStringLiteral("对地址 00005H 到 00025H 进行编程操作成功."));
}

TEST_F(ChipProgTest, WholeChipOfA16KChipEqualsTheBuffer)
{
    startChip(5, 0x4000);
    const std::vector<unsigned char> buffer = pattern(0x4000, 21);
    host.setBuffer(buffer);
    auto f = open();
    useFrameSelection(*f);
    click(*f, "CheckBox_read");
    f->Button1Click();

    EXPECT_EQ(chipImage(), buffer);
    // 0x4000 bytes at 16 per record make 1024 records. The log names a chip's whole range by
    // addresses, not with the whole-chip wording used for a board.
    EXPECT_EQ(gauge(*f)->maximum(), 1024);
    EXPECT_EQ(gauge(*f)->value(), 1024);
    EXPECT_EQ(host.log_.value(0), kChipPrefix + QStringLiteral("对地址 00000H 到 03FFFH 进行编程操作成功."));
}

TEST_F(ChipProgTest, BlocksAreWrittenInOrderAndAFailureNamesItsBlock)
{
    startChip(13, 0x10000);
    const std::vector<unsigned char> buffer = pattern(0x10000, 22);
    host.setBuffer(buffer);
    auto f = open();
    soundOn(*f);
    useFrameSelection(*f);
    // Ticked in reverse, yet BLOCK 0 is written first: the order follows the block numbers, not
    // the clicks.
    click(*f, "CheckBox_block4");
    click(*f, "CheckBox_block1");
    // BLOCK 0 (512 records) is written; the records of BLOCK 3 are refused.
    chip->scheduleFault({sim::FaultKind::Refuse}, 50, 512);
    f->Button1Click();

    std::vector<unsigned char> expected(0x10000, 0xFF);
    std::copy(buffer.begin(), buffer.begin() + 0x2000, expected.begin());
    EXPECT_EQ(chipImage(), expected);
    // BLOCK 0 has 512 records (8 KB / 16) and BLOCK 3 has 1024 (16 KB / 16). The gauge stops at
    // the end of the first.
    EXPECT_EQ(gauge(*f)->maximum(), 1536);
    EXPECT_EQ(gauge(*f)->value(), 512);
    EXPECT_EQ(f->StatusText(), QStringLiteral("编程操作失败"));
    EXPECT_EQ(host.log_,
              QStringList({kChipPrefix + QStringLiteral("在对 BLOCK3 进行编程的过程中操作失败."), " "}));
    EXPECT_EQ(host.beeps_, 3);
    EXPECT_TRUE(child<QGroupBox>(f.get(), "GroupBox_p51")->isEnabled());

    chip->clearFaults();
    host.log_.clear();
    // The boxes are still ticked, so the second run writes both blocks again and adds BLOCK 3,
    // 0x8000 to 0xBFFF.
    f->Button1Click();
    std::copy(buffer.begin() + 0x8000, buffer.begin() + 0xC000, expected.begin() + 0x8000);
    EXPECT_EQ(chipImage(), expected);
    EXPECT_EQ(host.log_.value(0), kChipPrefix + QStringLiteral("按页进行编程操作成功."));
}

// Timing: the silent chip runs out a record's 1000 ms time-out, then the
// resynchronisation's nine 30 ms sync tries.
TEST_F(ChipProgTest, SilentChipDuringARangeIsACommunicationError)
{
    startChip(13, 0x10000);
    host.setBuffer(pattern(0x10000, 23));
    auto f = open();
    useFrameSelection(*f);
    setRange(*f, QStringLiteral("0000"), QStringLiteral("00FF"));
    // Set after opening, so that the sync succeeds and the failure falls into the transfer.
    chip->setSilent(true);
    f->Button1Click();

    EXPECT_EQ(f->StatusText(), QStringLiteral("通信出错"));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("通信出错!")});
    // The flag starts out true, so false shows that the link was reported as lost.
    EXPECT_FALSE(host.linkShownGood_);
    EXPECT_EQ(host.log_.value(0),
              kChipPrefix + QStringLiteral("对地址 00000H 到 000FFH 进行编程操作时通信出错."));
}

TEST_F(ChipProgTest, Kx40BoardWritesThroughRecordsWithoutTheMon51Choice)
{
    startChip(13, 0x10000, "KX下载实验仪");
    std::vector<unsigned char> buffer(0x10000, 0xFF);
    // The used range 0x100 to 0x111 is 18 bytes, hence two records on the gauge.
    buffer[0x0100] = 0x01;
    buffer[0x0111] = 0x02;
    host.setBuffer(buffer);
    auto f = open();
    EXPECT_EQ(chip->oscillatorMHz(), 11);
    EXPECT_FALSE(child<QRadioButton>(f.get(), "RadioButton2")->isEnabled());
    EXPECT_TRUE(child<QRadioButton>(f.get(), "RadioButton1")->isChecked());
    f->Button1Click();

    EXPECT_EQ(chipImage(), buffer);
    EXPECT_EQ(gauge(*f)->maximum(), 2);
    EXPECT_EQ(host.log_.value(0), kChipPrefix + QStringLiteral("对地址 00100H 到 00111H 进行编程操作成功."));
}

TEST_F(ChipProgTest, NoDeviceTypeAnswersNoSuchType)
{
    startChip(13, 0x10000);
    // Replaces the code that goes with the started chip before the form opens, so the form works
    // with a code that stands for no device type.
    host.target_.selection().typeCode = 10000;
    host.setBuffer(pattern(0x10000, 24));
    auto f = open();
    soundOn(*f);
    // Taken after opening, which may itself send requests; the click must add none.
    const std::size_t requests = chip->requestCount();
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("没有这种芯片类型"));
    EXPECT_EQ(host.beeps_, 1);
    EXPECT_EQ(chip->requestCount(), requests);
}

} // namespace
