// The set dialog against a simulated boot loader that holds the status byte,
// the boot vector and the security bits, over a pseudo-terminal through the
// real Kestrin library. The user clicks the dialog's own buttons.
// The simulator comes first: it names a member emit, which Qt defines away.
#include "chipsimulator.h"

#include "tests/support/opdialog/opfixture.h"
#include "main_window/setform.h"

#include <QLabel>
#include <QStatusBar>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>

// Failures show the texts, not their UTF-16 code units.
static void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using sim::chip::ConfigFault;

const QString kChip = QStringLiteral("PHILIPS MCU: ");

// Security bit n of the loader's security byte.
constexpr std::uint8_t sb(int n)
{
    return static_cast<std::uint8_t>(1u << n);
}

// Records every text the status line paints.
class PaintedTexts : public QObject {
public:
    explicit PaintedTexts(QLabel* label) : label_(label) { label->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == label_ && event->type() == QEvent::Paint)
            texts << label_->text();
        return false;
    }
    QStringList texts;

private:
    QLabel* label_;
};

class SetFormTest : public OpFixture {
protected:
    std::unique_ptr<TSet_form> open()
    {
        auto f = std::make_unique<TSet_form>(nullptr);
        Set_form = f.get();
        f->show();
        return f;
    }
    void click(TSet_form& f, const char* name)
    {
        QAbstractButton* b = child<QAbstractButton>(&f, name);
        // A check box takes clicks on its box and its text, not the space after.
        const QPoint at = qobject_cast<QCheckBox*>(b) ? QPoint(6, b->height() / 2) : b->rect().center();
        QTest::mouseClick(b, Qt::LeftButton, {}, at);
    }
    // Typed into the edit the way the user does: click, select, type.
    void type(TSet_form& f, const char* name, const QString& text)
    {
        QLineEdit* e = child<QLineEdit>(&f, name);
        QTest::mouseClick(e, Qt::LeftButton);
        QApplication::processEvents(); // the edit selects its text on a click
        e->selectAll();
        QTest::keyClicks(e, text);
    }
    QLabel* statusLine(TSet_form& f) { return child<QStatusBar>(&f, "StatusBar1")->findChild<QLabel*>(); }
    // Requests after the first `skip`, as text.
    std::vector<std::string> requests(std::size_t skip = 0) const
    {
        std::vector<std::string> out;
        const auto all = chip->requests();
        for (std::size_t i = skip; i < all.size(); ++i)
            out.push_back(all[i].text());
        return out;
    }

    FakeClock clock;
    ScopedClock scopedClock{clock};
};

const std::string kReadStatus = ":020000050701F1";
const std::string kReadVector = ":020000050702F0";
const std::string kReadSecurity = ":020000050700F2";
const std::string kEraseVectorStatus = ":020000030400F7";

// The security byte is shown and logged as the chip reports it, beside the
// status byte and the vector: which of its bits is which security bit is
// not known.
TEST_F(SetFormTest, ReadShowsTheChipsBytesAndLeavesTheBoxesAlone)
{
    startChip(13, 0x10000);
    chip->setConfig(0x00, 0xF8, sb(1) | sb(3));
    auto f = open();
    click(*f, "CheckBox2");
    click(*f, "Button2");

    EXPECT_EQ(requests(), std::vector<std::string>({kReadStatus, kReadVector, kReadSecurity}));
    EXPECT_EQ(child<QLineEdit>(f.get(), "Edit1")->text(), QStringLiteral("F8"));
    EXPECT_EQ(child<QLineEdit>(f.get(), "Edit2")->text(), QStringLiteral("00"));
    EXPECT_EQ(f->StatusText(), QStringLiteral("复位后运行用户程序, 安全字节 0AH"));
    EXPECT_EQ(
        host.log_,
        QStringList(
            {kChip + QStringLiteral("状态字 00H, 启动矢量 F8H, 安全字节 0AH, 复位后运行用户程序."), " "}));
    EXPECT_FALSE(child<QCheckBox>(f.get(), "CheckBox1")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(f.get(), "CheckBox2")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(f.get(), "CheckBox3")->isChecked());

    // The boxes' words are what a write asks for, nothing of the chip's.
    click(*f, "CheckBox1");
    EXPECT_EQ(f->StatusText(), QStringLiteral("No Programming | No Read | "));
    click(*f, "CheckBox2");
    EXPECT_EQ(f->StatusText(), QStringLiteral("No Programming | "));
}

// Whatever the chip's security byte, no line the dialog paints calls a bit
// allowed: a bit the boxes leave alone may be programmed on the chip.
TEST_F(SetFormTest, NoPaintedLineCallsASecurityBitAllowed)
{
    for (const std::uint8_t security : {std::uint8_t(0x00), std::uint8_t(0x01), std::uint8_t(0x0E)}) {
        SCOPED_TRACE(security);
        startChip(13, 0x10000);
        chip->setConfig(0xFF, 0xFC, security);
        boxes.fallback = MsgReply::Yes;
        auto f = open();
        PaintedTexts painted(statusLine(*f));
        QApplication::processEvents();
        click(*f, "Button2");
        QApplication::processEvents();
        for (const char* box : {"CheckBox1", "CheckBox2", "CheckBox3", "CheckBox2", "CheckBox3"}) {
            click(*f, box);
            QApplication::processEvents();
        }
        click(*f, "Button1");
        QApplication::processEvents();
        click(*f, "CheckBox1");
        QApplication::processEvents();
        EXPECT_GE(painted.texts.size(), 8);
        for (const QString& text : painted.texts)
            EXPECT_FALSE(text.contains(QStringLiteral("Allow"))) << text.toStdString();
    }
}

TEST_F(SetFormTest, GoodWritesAreReadBack)
{
    struct Case {
        const char* what;
        std::uint8_t status, vector, securityBefore; // on the chip
        const char* newVector;
        const char* newStatus;
        const char* tick; // a security box, or nullptr
        std::vector<std::string> writes;
        std::uint8_t security; // on the chip after
        const char* state;     // logged after the write
    };
    const Case cases[] = {
        // The status byte must rise from 00 to FF: only an erase does that,
        // and then the vector goes first.
        {"erase needed",
         0x00,
         0xFC,
         0,
         "FC",
         "FF",
         "CheckBox2",
         {kEraseVectorStatus, ":030000030601FCF7", ":020000030501F5"},
         sb(2),
         "状态字 FFH, 启动矢量 FCH, 安全字节 04H, 复位后进入引导程序"},
        // Programming alone reaches 00 from FF: no erase, the vector stays.
        // The security record goes although the chip's byte may say the bit
        // is there: which bit of the byte it would be is not known.
        {"no erase needed",
         0xFF,
         0xFC,
         sb(1),
         "FC",
         "00",
         "CheckBox1",
         {":03000003060000F4", ":020000030500F6"},
         sb(1),
         "状态字 00H, 启动矢量 FCH, 安全字节 02H, 复位后运行用户程序"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startChip(13, 0x10000);
        chip->setConfig(c.status, c.vector, c.securityBefore);
        host.log_.clear();
        boxes.clear();
        boxes.fallback = MsgReply::Yes;
        auto f = open();
        type(*f, "Edit1", QString::fromLatin1(c.newVector));
        type(*f, "Edit2", QString::fromLatin1(c.newStatus));
        if (c.tick)
            click(*f, c.tick);
        click(*f, "Button1");

        const auto sent = requests();
        ASSERT_EQ(sent.size(), 3 + c.writes.size() + 3);
        EXPECT_EQ(std::vector<std::string>(sent.begin() + 3, sent.end() - 3), c.writes);
        // Read before, and read back after.
        EXPECT_EQ(std::vector<std::string>(sent.end() - 3, sent.end()),
                  std::vector<std::string>({kReadStatus, kReadVector, kReadSecurity}));
        EXPECT_EQ(chip->statusByte(), QString::fromLatin1(c.newStatus).toUInt(nullptr, 16));
        EXPECT_EQ(chip->bootVector(), 0xFC);
        EXPECT_EQ(chip->securityByte(), c.security);
        EXPECT_EQ(f->StatusText(), QStringLiteral("设置操作成功"));
        EXPECT_EQ(host.log_, QStringList({kChip + QStringLiteral("设置操作成功."), " ",
                                          kChip + QString::fromUtf8(c.state) + ".", " "}));
    }
}

// A security record the chip answers with '.' is written: the byte it
// reports is no proof either way, since its layout is not known. The byte is
// logged as it comes.
TEST_F(SetFormTest, AcceptedSecurityRecordIsWrittenWhateverTheByteReads)
{
    struct Case {
        const char* what;
        bool shifted;       // the loader reports security bit n in bit n - 1
        bool ignored;       // it answers '.' but keeps nothing
        const char* logged; // the byte read back
    };
    const Case cases[] = {
        {"bit reported one place lower", true, false, "01"},
        {"accepted, byte unchanged", false, true, "00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startChip(13, 0x10000);
        chip->setConfig(0x00, 0xFC, 0);
        if (c.shifted) {
            chip->setAnswerEdit([](const std::string& record, const std::string& answer) {
                if (record != kReadSecurity)
                    return answer;
                char pair[3];
                std::snprintf(pair, sizeof pair, "%02X", std::stoi(answer.substr(0, 2), nullptr, 16) >> 1);
                return pair + answer.substr(2);
            });
        }
        if (c.ignored)
            chip->failConfigWrite(0x05, 0x00, ConfigFault::Ignore);
        host.log_.clear();
        boxes.clear();
        boxes.fallback = MsgReply::Yes;
        auto f = open();
        type(*f, "Edit1", QStringLiteral("FC"));
        type(*f, "Edit2", QStringLiteral("00"));
        click(*f, "CheckBox1");
        click(*f, "Button1");
        EXPECT_EQ(f->StatusText(), QStringLiteral("设置操作成功"));
        const QString state = QStringLiteral("状态字 00H, 启动矢量 FCH, 安全字节 ")
                              + QString::fromLatin1(c.logged) + QStringLiteral("H, 复位后运行用户程序");
        EXPECT_EQ(host.log_,
                  QStringList({kChip + QStringLiteral("设置操作成功."), " ", kChip + state + ".", " "}));

        // Read again: the byte as it comes, no word on what it means.
        click(*f, "Button2");
        EXPECT_EQ(f->StatusText(), QStringLiteral("复位后运行用户程序, 安全字节 ")
                                       + QString::fromLatin1(c.logged) + QStringLiteral("H"));
    }
}

TEST_F(SetFormTest, QuestionsNameTheSecurityBitsAndNoMeansNothingSent)
{
    startChip(13, 0x10000);
    auto f = open();
    click(*f, "CheckBox1");
    click(*f, "CheckBox3");
    boxes.queueReply(MsgReply::Yes);
    boxes.queueReply(MsgReply::No);
    click(*f, "Button1");
    const QString warning = QStringLiteral("安全位 1、3 将被编程, 只有整片擦除才能清除!\n");
    EXPECT_EQ(boxes.texts(), QStringList({warning + QStringLiteral("状态字将被编程为:FFH,继续吗?"),
                                          warning + QStringLiteral("启动矢量将被编程为:FCH,继续吗?")}));
    EXPECT_EQ(boxes.shown()[0].caption, QStringLiteral("警告"));
    EXPECT_EQ(chip->requestCount(), 0u);
    EXPECT_EQ(chip->securityByte(), 0);

    // Without a tick the questions are the plain ones.
    click(*f, "CheckBox1");
    click(*f, "CheckBox3");
    boxes.clear();
    boxes.queueReply(MsgReply::No);
    click(*f, "Button1");
    EXPECT_EQ(boxes.texts(), QStringList({QStringLiteral("状态字将被编程为:FFH,继续吗?")}));
}

// The chip runs the user's code (status 00) with an old vector F8; the user
// asks for status 00, vector FC and security bit 3. That takes an erase, the
// status byte, the vector and the bit, in that order. A failure at any step
// is reported with what a reset of the chip now does, read from the chip.
// A record the chip accepts but does not keep shows only in the read-back.
TEST_F(SetFormTest, FailureAtEachStepSaysWhereAResetGoes)
{
    struct Case {
        const char* what;
        std::uint8_t function, select;
        ConfigFault fault;
        unsigned resetAddress;
        const char* statusText;
        const char* state;
        bool warned;
        std::uint8_t security; // the steps after a refusal are not sent
    };
    const Case cases[] = {
        {"erase refused", 0x04, 0x00, ConfigFault::Refuse, 0x0000, "设置出错: 复位后运行用户程序",
         "状态字 00H, 启动矢量 F8H, 安全字节 00H, 复位后运行用户程序", false, 0},
        // Erased but no status: nothing can help here but a word to the user.
        {"status refused", 0x06, 0x00, ConfigFault::Refuse, 0xFF00, "设置出错: 复位后进不了引导程序",
         "状态字 FFH, 启动矢量 FFH, 安全字节 00H, 复位后跳到 FF00H, 进不了引导程序", true, 0},
        {"status silent", 0x06, 0x00, ConfigFault::Silent, 0xFF00, "通信出错: 复位后进不了引导程序",
         "状态字 FFH, 启动矢量 FFH, 安全字节 00H, 复位后跳到 FF00H, 进不了引导程序", true, 0},
        // With status 00 written a reset runs the user's code, vector or not.
        {"vector refused", 0x06, 0x01, ConfigFault::Refuse, 0x0000, "设置出错: 复位后运行用户程序",
         "状态字 00H, 启动矢量 FFH, 安全字节 00H, 复位后运行用户程序", false, 0},
        {"vector accepted but not kept", 0x06, 0x01, ConfigFault::Ignore, 0x0000,
         "设置出错: 复位后运行用户程序", "状态字 00H, 启动矢量 FFH, 安全字节 08H, 复位后运行用户程序", false,
         sb(3)},
        {"status accepted but not kept", 0x06, 0x00, ConfigFault::Ignore, 0xFC00,
         "设置出错: 复位后进入引导程序", "状态字 FFH, 启动矢量 FCH, 安全字节 08H, 复位后进入引导程序", false,
         sb(3)},
        {"security bit refused", 0x05, 0x02, ConfigFault::Refuse, 0x0000, "设置出错: 复位后运行用户程序",
         "状态字 00H, 启动矢量 FCH, 安全字节 00H, 复位后运行用户程序", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startChip(13, 0x10000);
        chip->setConfig(0x00, 0xF8, 0);
        chip->failConfigWrite(c.function, c.select, c.fault);
        host.log_.clear();
        host.linkFailed_ = 0;
        boxes.clear();
        boxes.fallback = MsgReply::Yes;
        auto f = open();
        type(*f, "Edit1", QStringLiteral("FC"));
        type(*f, "Edit2", QStringLiteral("00"));
        click(*f, "CheckBox3");
        click(*f, "Button1");

        EXPECT_EQ(chip->resetAddress(), c.resetAddress);
        EXPECT_EQ(f->StatusText(), QString::fromUtf8(c.statusText));
        const bool comm = c.fault == ConfigFault::Silent;
        EXPECT_EQ(host.log_,
                  QStringList({kChip + (comm ? QStringLiteral("通信出错.") : QStringLiteral("设置出错.")),
                               " ", kChip + QString::fromUtf8(c.state) + ".", " "}));
        EXPECT_EQ(host.linkFailed_ > 0, comm);
        // The two questions, and a warning when a reset misses the loader.
        EXPECT_EQ(boxes.texts().size(), c.warned ? 3 : 2);
        EXPECT_EQ(boxes.texts().value(2), c.warned ? QString::fromUtf8(c.state) : QString());
        EXPECT_EQ(chip->securityByte(), c.security);
    }
}

// The requests of a write of status 00, vector FC and security bit 3 to a
// chip holding 00 and F8: three reads, the erase, the status byte, the
// vector, the bit, three reads back.
constexpr int kStatusRequest = 4;
constexpr int kReadBackRequest = 7;
const std::string kProgramStatus00 = ":03000003060000F4";

// Every configuration record, read or write, has three attempts: a garbled
// echo is resynchronised and sent again. The third garbled echo of the
// status record ends the write with the vector unwritten: the chip kept
// status 00, so its reset runs the user's code.
TEST_F(SetFormTest, GarbledEchoesAreRetriedThreeTimes)
{
    struct Case {
        const char* what;
        int request;
        int times;
        const char* statusText;
    };
    const Case cases[] = {
        {"status once", kStatusRequest, 1, "设置操作成功"},
        {"status twice", kStatusRequest, 2, "设置操作成功"},
        {"status three times", kStatusRequest, 3, "设置出错: 复位后运行用户程序"},
        {"first read twice", 0, 2, "设置操作成功"},
        {"first read-back twice", kReadBackRequest, 2, "设置操作成功"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startChip(13, 0x10000);
        chip->setConfig(0x00, 0xF8, 0);
        chip->scheduleFault({sim::FaultKind::BadEcho, 3}, c.times, c.request);
        host.log_.clear();
        boxes.clear();
        boxes.fallback = MsgReply::Yes;
        auto f = open();
        type(*f, "Edit1", QStringLiteral("FC"));
        type(*f, "Edit2", QStringLiteral("00"));
        click(*f, "CheckBox3");
        click(*f, "Button1");

        EXPECT_EQ(f->StatusText(), QString::fromUtf8(c.statusText));
        const auto sent = requests();
        const std::size_t resends = c.times - (c.times == 3 ? 1 : 0);
        ASSERT_GT(sent.size(), std::size_t(c.request) + resends);
        for (std::size_t i = 0; i <= resends; ++i)
            EXPECT_EQ(sent[c.request + i], sent[c.request]);
        if (c.request == kStatusRequest) {
            EXPECT_EQ(sent[c.request], kProgramStatus00);
        }
        if (c.times < 3) {
            EXPECT_EQ(chip->statusByte(), 0x00);
            EXPECT_EQ(chip->bootVector(), 0xFC);
        }
    }
}

// A chip that runs its loader (FF, FC) asked for status 00 and vector 80:
// the status record goes first, so a refused or unanswered one leaves the
// loader in place and the vector record, which alone would send every reset
// to 8000h, is never sent.
TEST_F(SetFormTest, FailedStatusRecordLeavesTheLoaderReachable)
{
    const std::string kProgramVector80 = ":0300000306018073";
    struct Case {
        const char* what;
        ConfigFault fault;
        const char* statusText;
    };
    const Case cases[] = {
        {"refused", ConfigFault::Refuse, "设置出错: 复位后进入引导程序"},
        {"silent", ConfigFault::Silent, "通信出错: 复位后进入引导程序"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startChip(13, 0x10000);
        chip->setConfig(0xFF, 0xFC, 0);
        chip->failConfigWrite(0x06, 0x00, c.fault);
        boxes.clear();
        boxes.fallback = MsgReply::Yes;
        auto f = open();
        type(*f, "Edit1", QStringLiteral("80"));
        type(*f, "Edit2", QStringLiteral("00"));
        click(*f, "Button1");

        EXPECT_EQ(chip->statusByte(), 0xFF);
        EXPECT_EQ(chip->bootVector(), 0xFC);
        EXPECT_EQ(chip->resetAddress(), 0xFC00u);
        EXPECT_EQ(f->StatusText(), QString::fromUtf8(c.statusText));
        const auto sent = requests();
        ASSERT_GT(sent.size(), 3u);
        EXPECT_EQ(sent[3], kProgramStatus00);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), kProgramVector80), 0);
        EXPECT_EQ(boxes.texts().size(), 2); // the two questions, no warning
    }
}

// A line lost during the read-back is a communication error (the red link
// icon), and what the chip now holds is not known.
TEST_F(SetFormTest, LineLostDuringTheReadBackIsACommunicationError)
{
    startChip(13, 0x10000);
    chip->setConfig(0x00, 0xF8, 0);
    chip->scheduleFault({sim::FaultKind::Silence}, 3, kReadBackRequest);
    boxes.fallback = MsgReply::Yes;
    auto f = open();
    type(*f, "Edit1", QStringLiteral("FC"));
    type(*f, "Edit2", QStringLiteral("00"));
    click(*f, "CheckBox3");
    click(*f, "Button1");

    EXPECT_EQ(chip->bootVector(), 0xFC); // written, but unconfirmed
    EXPECT_EQ(f->StatusText(), QStringLiteral("通信出错: 芯片状态不明"));
    EXPECT_GT(host.linkFailed_, 0);
    EXPECT_FALSE(host.linkShownGood_);
    EXPECT_EQ(host.log_, QStringList({kChip + QStringLiteral("通信出错."), " ",
                                      kChip + QStringLiteral("芯片状态不明."), " "}));
}

// The answer to a configuration read is two hex digits and '.', checked
// whole; anything else is a bad answer and the edits keep their text.
TEST_F(SetFormTest, ConfigurationReadAnswerIsCheckedWhole)
{
    struct Case {
        const char* what;
        std::string answer; // to the status byte's read
    };
    const Case cases[] = {
        {"no closing dot", "00,\r\n"},
        {"no hex digit", "0?.\r\n"},
        {"refused", "R  \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startChip(13, 0x10000);
        chip->setConfig(0x00, 0xF8, 0);
        chip->setAnswerEdit([answer = c.answer](const std::string& record, const std::string& normal) {
            return record == kReadStatus ? answer : normal;
        });
        host.log_.clear();
        auto f = open();
        click(*f, "Button2");
        EXPECT_EQ(f->StatusText(), QStringLiteral("读取出错"));
        EXPECT_EQ(host.log_, QStringList({kChip + QStringLiteral("读取出错."), " "}));
        EXPECT_EQ(child<QLineEdit>(f.get(), "Edit1")->text(), QStringLiteral("FC"));
        EXPECT_EQ(child<QLineEdit>(f.get(), "Edit2")->text(), QStringLiteral("FF"));
        EXPECT_EQ(requests(), std::vector<std::string>{kReadStatus});
    }
}

// A read before the write that fails leaves nothing to plan from: nothing
// is written.
TEST_F(SetFormTest, RefusedReadBeforeTheWriteChangesNothing)
{
    for (int refused = 0; refused < 3; ++refused) {
        SCOPED_TRACE(refused);
        startChip(13, 0x10000);
        chip->setConfig(0x00, 0xF8, 0);
        chip->scheduleFault({sim::FaultKind::Refuse}, 1, refused);
        host.log_.clear();
        host.linkFailed_ = 0;
        boxes.fallback = MsgReply::Yes;
        auto f = open();
        type(*f, "Edit1", QStringLiteral("FC"));
        type(*f, "Edit2", QStringLiteral("00"));
        click(*f, "CheckBox3");
        click(*f, "Button1");

        EXPECT_EQ(f->StatusText(), QStringLiteral("设置出错: 芯片未改动"));
        EXPECT_EQ(host.log_, QStringList({kChip + QStringLiteral("设置出错."), " ",
                                          kChip + QStringLiteral("芯片未改动."), " "}));
        EXPECT_EQ(host.linkFailed_, 0);
        // The reads up to the refused one, and nothing after it.
        const std::vector<std::string> reads = {kReadStatus, kReadVector, kReadSecurity};
        EXPECT_EQ(requests(), std::vector<std::string>(reads.begin(), reads.begin() + refused + 1));
        EXPECT_EQ(chip->statusByte(), 0x00);
        EXPECT_EQ(chip->bootVector(), 0xF8);
        EXPECT_EQ(chip->securityByte(), 0);
    }
}

// Timing: against the silent chip, the sync of each button runs out its
// nine tries of 30 ms.
TEST_F(SetFormTest, SilentChipIsACommunicationErrorWithTheChipUntouched)
{
    startChip(13, 0x10000);
    chip->setSilent(true);
    boxes.fallback = MsgReply::Yes;
    auto f = open();
    click(*f, "Button1");
    EXPECT_EQ(f->StatusText(), QStringLiteral("通信出错: 芯片未改动"));
    EXPECT_EQ(host.log_.value(0), kChip + QStringLiteral("通信出错."));
    EXPECT_EQ(chip->requestCount(), 0u);

    click(*f, "Button2");
    EXPECT_EQ(f->StatusText(), QStringLiteral("通信出错"));
    EXPECT_EQ(child<QLineEdit>(f.get(), "Edit1")->text(), QStringLiteral("FC"));
}

TEST_F(SetFormTest, BusyTextIsPaintedBeforeTheExchanges)
{
    startChip(13, 0x10000);
    boxes.fallback = MsgReply::Yes;
    auto f = open();
    QApplication::processEvents();
    for (const char* button : {"Button2", "Button1"}) {
        SCOPED_TRACE(button);
        PaintedTexts painted(statusLine(*f));
        click(*f, button);
        EXPECT_TRUE(painted.texts.contains(QStringLiteral("正在处理,请等待...")));
    }
}

TEST_F(SetFormTest, PastedNonHexIsAnInputErrorNotAChipRefusal)
{
    startChip(13, 0x10000);
    boxes.fallback = MsgReply::Yes;
    auto f = open();
    // Typed keys are filtered: a paste is the only way in.
    type(*f, "Edit1", QStringLiteral("G1"));
    EXPECT_EQ(child<QLineEdit>(f.get(), "Edit1")->text(), QStringLiteral("1"));
    for (const QString& pasted : {QStringLiteral("G1"), QStringLiteral(""), QStringLiteral("1FF")}) {
        SCOPED_TRACE(pasted.toStdString());
        child<QLineEdit>(f.get(), "Edit1")->setText(pasted);
        click(*f, "Button1");
        EXPECT_EQ(f->StatusText(), QStringLiteral("输入出错: 请输入十六进制数 00-FF"));
    }
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(chip->requestCount(), 0u);
    EXPECT_TRUE(host.log_.isEmpty());
}

TEST_F(SetFormTest, SixClockBoxCannotBeTicked)
{
    startChip(13, 0x10000);
    auto f = open();
    QCheckBox* box = child<QCheckBox>(f.get(), "CheckBox4");
    click(*f, "CheckBox4");
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
}

TEST_F(SetFormTest, TypesWithoutTheseRecordsSendNothing)
{
    for (int code : {0, sim::chip::kXaTypeCode}) {
        SCOPED_TRACE(code);
        startChip(code == 0 ? 13 : code, 0x10000);
        host.setType(code, 0x10000);
        boxes.fallback = MsgReply::Yes;
        auto f = open();
        click(*f, "Button2");
        EXPECT_EQ(f->StatusText(), QStringLiteral("没有这种芯片类型"));
        child<QLineEdit>(f.get(), "Edit1")->setText(QStringLiteral("00"));
        click(*f, "Button1");
        EXPECT_EQ(f->StatusText(), QStringLiteral("没有这种芯片类型"));
        EXPECT_EQ(child<QLineEdit>(f.get(), "Edit1")->text(), QStringLiteral("00"));
        EXPECT_TRUE(boxes.texts().isEmpty());
        EXPECT_EQ(chip->requestCount(), 0u);
        EXPECT_EQ(chip->syncCount(), 0);
    }
}

} // namespace
