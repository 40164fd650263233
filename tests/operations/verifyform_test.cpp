// The verify dialog against a simulated boot-loader chip over a
// pseudo-terminal, through the real Kestrin library.
// The simulators come first: they name a member emit, which Qt defines away.
#include "boardsimulator.h"
#include "chipsimulator.h"

#include "tests/support/opdialog/opfixture.h"
#include "operations/verifyform.h"

#include <QGroupBox>

#include <cstdio>

namespace {

const QString kChipPrefix = QStringLiteral("PHILIPS MCU: ");

class VerifyFormTest : public OpFixture {
protected:
    VerifyFormTest() { chipFill = DeviceFill::seededPlusType(40); }
    // The buffer starts equal to the chip.
    void chipStarted(sim::ChipSimulator&) override
    {
        image = startBytes;
        host.setBuffer(image);
    }
    std::unique_ptr<TVerify_form> open()
    {
        auto form = std::make_unique<TVerify_form>(nullptr);
        Verify_form = form.get();
        form->show();
        soundOn(*form);
        return form;
    }
    // Reads of the display record (type 04) the chip received.
    std::size_t readRecords() const
    {
        std::size_t n = 0;
        for (const sim::Request& r : chip->requests())
            if (r.text().size() > 9 && r.text().compare(7, 2, "04") == 0)
                ++n;
        return n;
    }

    FakeClock clock;
    ScopedClock scopedClock{clock};
    std::vector<unsigned char> image;
};

TEST_F(VerifyFormTest, EqualRangeIsReportedWithFourDigitAddresses)
{
    startChip(13, 0x10000);
    auto f = open();
    EXPECT_TRUE(boxes.texts().isEmpty()); // synchronised on creation
    EXPECT_EQ(f->findChild<QGroupBox*>(QStringLiteral("GroupBox2")), nullptr);
    setRange(*f, QStringLiteral("0000"), QStringLiteral("00FF"));
    closeOnSuccess(*f);
    f->Button1Click();

    EXPECT_EQ(f->StatusText(), QStringLiteral("对应地址内容一样"));
    EXPECT_EQ(host.log_, QStringList({kChipPrefix + QStringLiteral("地址 0000H 到 00FFH 的内容一样."), " "}));
    EXPECT_EQ(host.beeps_, 1);
    EXPECT_EQ(gauge(*f)->maximum(), 16);
    EXPECT_EQ(gauge(*f)->value(), 16);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(host.buffer(), image);
    EXPECT_EQ(
        TIniFile(iniPath).ReadInteger(QStringLiteral("Verify_form"), QStringLiteral("CheckBox_close"), 0), 1);
}

TEST_F(VerifyFormTest, FirstDifferenceIsReportedWithBothBytes)
{
    startChip(13, 0x10000);
    chip->setBytes(0x0100, {0xFF});
    chip->setBytes(0x0180, {0x00});
    std::vector<unsigned char> buffer = image;
    buffer[0x0100] = 0x12;
    host.setBuffer(buffer);
    auto f = open();
    closeOnSuccess(*f);
    setRange(*f, QStringLiteral("0000"), QStringLiteral("01FF"));
    f->Button1Click();

    EXPECT_EQ(f->StatusText(), QStringLiteral("对应地址内容不同"));
    EXPECT_EQ(
        host.log_,
        QStringList({kChipPrefix + QStringLiteral("从地址 0100H 开始内容不同,BUFFER=12H,FLASH=FFH"), " "}));
    EXPECT_EQ(host.beeps_, 3);
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_TRUE(f->isVisible()); // a difference never closes the dialog
    EXPECT_EQ(host.buffer(), buffer);
}

TEST_F(VerifyFormTest, EveryByteUpToTheLastOfAPartialRecordIsCompared)
{
    startChip(13, 0x10000);
    chip->setBytes(0x0020, {static_cast<std::uint8_t>(image[0x20] ^ 0x01)});
    auto f = open();
    setRange(*f, QStringLiteral("0000"), QStringLiteral("0020"));
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("对应地址内容不同"));
    EXPECT_TRUE(host.log_.value(0).startsWith(kChipPrefix + QStringLiteral("从地址 0020H 开始内容不同")));
    EXPECT_EQ(gauge(*f)->maximum(), 3);

    // One byte short of the difference the range is equal.
    host.log_.clear();
    setRange(*f, QStringLiteral("0001"), QStringLiteral("001f"));
    f->Button1Click();
    EXPECT_EQ(host.log_.value(0), kChipPrefix + QStringLiteral("地址 0001H 到 001FH 的内容一样."));
}

// Timing: on the second run the silent chip runs out a record's 1000 ms
// time-out, then the resynchronisation's nine 30 ms sync tries.
TEST_F(VerifyFormTest, RefusedAndFailedReadsAreReportedWithFiveDigitAddresses)
{
    startChip(13, 0x10000);
    auto f = open();
    setRange(*f, QStringLiteral("0000"), QStringLiteral("00FF"));
    chip->scheduleFault({sim::FaultKind::Refuse}, 50);
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("校验操作出错"));
    EXPECT_EQ(
        host.log_,
        QStringList({kChipPrefix + QStringLiteral("对地址 00000H 到 000FFH 进行校验操作时出错."), " "}));
    EXPECT_EQ(host.beeps_, 3);
    EXPECT_TRUE(boxes.texts().isEmpty());

    chip->clearFaults();
    chip->setSilent(true);
    host.log_.clear();
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("通信出错"));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("通信出错!")});
    EXPECT_FALSE(host.linkShownGood_);
    EXPECT_EQ(host.log_.value(0),
              kChipPrefix + QStringLiteral("对地址 00000H 到 000FFH 进行校验操作时通信出错."));
    EXPECT_EQ(host.buffer(), image);
}

// The chip's 0000-000F differ from the buffer, but the loader's line for that
// record comes back naming 0010, with bytes that equal the buffer's: a
// garbled exchange, never "the same".
TEST_F(VerifyFormTest, LineNamingAnotherAddressIsNeverTheSame)
{
    startChip(13, 0x10000);
    chip->setBytes(0x0000, std::vector<std::uint8_t>(16, 0x5A));
    std::string line = "\r\n0010=";
    for (std::size_t i = 0; i < 16; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", image[i]);
        line += pair;
    }
    line += "\r\n";
    const std::string target = sim::chip::record(0x04, 0, {0x00, 0x00, 0x00, 0x0F, 0x00});
    chip->setAnswerEdit([=](const std::string& record, const std::string& answer) {
        return record == target ? line : answer;
    });
    auto f = open();
    setRange(*f, QStringLiteral("0000"), QStringLiteral("000F"));
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("通信出错"));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("通信出错!")});
    EXPECT_EQ(host.log_.value(0),
              kChipPrefix + QStringLiteral("对地址 00000H 到 0000FH 进行校验操作时通信出错."));
    EXPECT_EQ(readRecords(), 3u);

    // The true line, the same bytes as the buffer: equal.
    chip->setAnswerEdit(nullptr);
    chip->setBytes(0x0000, std::vector<std::uint8_t>(image.begin(), image.begin() + 16));
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("对应地址内容一样"));
}

TEST_F(VerifyFormTest, BlocksStopAtTheFirstDifference)
{
    startChip(13, 0x10000);
    chip->setBytes(0x1000, {static_cast<std::uint8_t>(image[0x1000] ^ 0xFF)});
    auto f = open();
    tick(*f, "CheckBox_block1");
    tick(*f, "CheckBox_block2");
    f->Button1Click();

    EXPECT_EQ(f->StatusText(), QStringLiteral("对应地址内容不同"));
    EXPECT_TRUE(host.log_.value(0).startsWith(kChipPrefix + QStringLiteral("从地址 1000H 开始内容不同")));
    EXPECT_EQ(readRecords(), 512u); // BLOCK 1 is not read
    EXPECT_EQ(gauge(*f)->maximum(), 1024);
    EXPECT_TRUE(child<QGroupBox>(f.get(), "GroupBox_p51")->isEnabled());

    host.log_.clear();
    chip->setBytes(0x1000, {image[0x1000]});
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("对应地址内容一样"));
    EXPECT_EQ(host.log_.value(0), kChipPrefix + QStringLiteral("指定地址内容一样"));
    EXPECT_EQ(gauge(*f)->value(), 1024);
}

TEST_F(VerifyFormTest, RefusedBlockNamesItsBlock)
{
    startChip(13, 0x10000);
    auto f = open();
    tick(*f, "CheckBox_block1");
    tick(*f, "CheckBox_block3");
    chip->scheduleFault({sim::FaultKind::Refuse}, 50, 512);
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("校验操作出错"));
    EXPECT_EQ(host.log_, QStringList({kChipPrefix + QStringLiteral("在对 BLOCK2 进行校验操作时出错."), " "}));
    EXPECT_TRUE(child<QGroupBox>(f.get(), "GroupBox_p51")->isEnabled());
}

TEST_F(VerifyFormTest, WholeChipComparesTheWholeBufferAndIgnoresTheBlocks)
{
    startChip(5, 0x4000);
    chip->setBytes(0x3FFF, {static_cast<std::uint8_t>(image[0x3FFF] ^ 0x80)});
    auto f = open();
    EXPECT_TRUE(child<QCheckBox>(f.get(), "CheckBox_block3")->isHidden());
    tick(*f, "CheckBox_block1");
    tick(*f, "CheckBox_read");
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("对应地址内容不同"));
    EXPECT_TRUE(host.log_.value(0).startsWith(kChipPrefix + QStringLiteral("从地址 3FFFH 开始内容不同")));
    EXPECT_EQ(gauge(*f)->maximum(), 1024);
}

TEST_F(VerifyFormTest, ExitDuringAVerifyClosesWithoutReport)
{
    startChip(13, 0x10000);
    auto f = open();
    tick(*f, "CheckBox_read");
    int calls = 0;
    host.duringTransfer = [&] {
        if (++calls == 10)
            f->Button2Click();
    };
    f->Button1Click();
    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(host.log_.isEmpty());
    EXPECT_EQ(f->StatusText(), QStringLiteral("正在进行校验操作"));
    EXPECT_LT(readRecords(), 20u);
}

TEST_F(VerifyFormTest, DevicesOutsideTheBootLoaderFamilyAnswerNoSuchType)
{
    startChip(13, 0x10000);
    host.target_.selection().typeCode = 10000;
    auto f = open();
    EXPECT_GT(chip->syncCount(), 0); // synchronisation is tried for every code
    EXPECT_FALSE(child<QCheckBox>(f.get(), "CheckBox_block5")->isHidden());

    setRange(*f, QStringLiteral("0010"), QStringLiteral("000F"));
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("结束地址不能小于开始地址"));

    const std::size_t requests = chip->requestCount();
    for (const char* box : {"", "CheckBox_block1", "CheckBox_read"}) {
        SCOPED_TRACE(box);
        setRange(*f, QStringLiteral("0000"), QStringLiteral("000F"));
        if (*box)
            tick(*f, box);
        f->Button1Click();
        EXPECT_EQ(f->StatusText(), QStringLiteral("没有这种芯片类型"));
    }
    EXPECT_EQ(chip->requestCount(), requests);
    EXPECT_TRUE(host.log_.isEmpty());

    // A board type code is no device for this dialog either.
    host.target_.selection().typeCode = 2;
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("没有这种芯片类型"));
}

TEST_F(VerifyFormTest, AddressEditsTakeFourDigits)
{
    startChip(13, 0x10000);
    auto f = open();
    setRange(*f, QStringLiteral("123"), QStringLiteral("1234"));
    EXPECT_TRUE(f->Read_startKeyPress(QLatin1Char('a')));
    setRange(*f, QStringLiteral("1234"), QStringLiteral("1234"));
    EXPECT_FALSE(f->Read_startKeyPress(QLatin1Char('5')));
    EXPECT_FALSE(f->Read_endKeyPress(QLatin1Char('5')));
    EXPECT_TRUE(f->Read_endKeyPress(QChar(8)));
}

} // namespace
