// The set dialog's configuration read and write, with a scripted boot loader.
#include "opfixture.h"

#include "main_window/setform.h"
#include "tests/support/scriptedlink.h"

#include <QCheckBox>

namespace {

class SetFormTest : public OpFixture {
protected:
    void SetUp() override
    {
        OpFixture::SetUp();
        host.setType(13, 0x10000);
        // The loader echoes every record; reads answer from `config`.
        link.dataResponder = [this](const LinkCall& call) {
            const std::string record = call.dataText();
            sent.push_back(record);
            if (record.size() > 9 && record.compare(7, 2, "05") == 0) {
                const std::string sel = record.substr(11, 2);
                return ScriptedReply::text(record + config[sel] + ".");
            }
            return ScriptedReply::text(record + writeAnswer);
        };
    }
    std::unique_ptr<TSet_form> open()
    {
        auto f = std::make_unique<TSet_form>(nullptr);
        Set_form = f.get();
        f->show();
        return f;
    }

    ScriptedLink link;
    ScopedLink linkGuard{link};
    FakeClock clock;
    ScopedClock clockGuard{clock};
    std::map<std::string, std::string> config{{"01", "00"}, {"02", "FC"}};
    std::string writeAnswer = ".";
    std::vector<std::string> sent;
};

TEST_F(SetFormTest, ReadShowsVectorAndStatus)
{
    auto f = open();
    child<QLineEdit>(f.get(), "Edit1")->setText(QStringLiteral("12"));
    f->Button2Click();
    EXPECT_EQ(sent, std::vector<std::string>({":020000050701F1", ":020000050702F0"}));
    EXPECT_EQ(child<QLineEdit>(f.get(), "Edit1")->text(), QStringLiteral("FC"));
    EXPECT_EQ(child<QLineEdit>(f.get(), "Edit2")->text(), QStringLiteral("00"));
    // The security boxes are the user's: nothing read ticks them.
    EXPECT_FALSE(child<QCheckBox>(f.get(), "CheckBox1")->isChecked());
    EXPECT_EQ(f->StatusText(), QStringLiteral("Allow Program | Allow Read | Allow MOVX | "));
    EXPECT_TRUE(host.log_.isEmpty());
}

TEST_F(SetFormTest, WriteAsksTwiceThenErasesAndProgramsInOrder)
{
    auto f = open();
    child<QLineEdit>(f.get(), "Edit1")->setText(QStringLiteral("FC"));
    child<QLineEdit>(f.get(), "Edit2")->setText(QStringLiteral("0"));
    child<QCheckBox>(f.get(), "CheckBox2")->setChecked(true);
    boxes.queueReply(MsgReply::Yes);
    boxes.queueReply(MsgReply::Yes);
    f->Button1Click();

    EXPECT_EQ(boxes.texts(), QStringList({QStringLiteral("状态字将被编程为:00H,继续吗?"),
                                          QStringLiteral("启动矢量将被编程为:FCH,继续吗?")}));
    EXPECT_EQ(boxes.shown()[0].caption, QStringLiteral("警告"));
    EXPECT_EQ(sent, std::vector<std::string>({":020000030400F7", ":03000003060000F4",
                                              ":030000030601FCF7", ":020000030501F5"}));
    EXPECT_EQ(f->StatusText(), QStringLiteral("设置操作成功"));
    EXPECT_EQ(host.log_, QStringList({QStringLiteral("PHILIPS MCU: 设置操作成功."), " "}));
}

TEST_F(SetFormTest, WriteDeclinedSendsNothing)
{
    auto f = open();
    boxes.queueReply(MsgReply::Yes);
    boxes.queueReply(MsgReply::No);
    f->Button1Click();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(host.log_.isEmpty());
}

TEST_F(SetFormTest, RefusedWriteIsReportedAndStops)
{
    writeAnswer = "R";
    auto f = open();
    boxes.fallback = MsgReply::Yes;
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("设置出错"));
    EXPECT_EQ(host.log_, QStringList({QStringLiteral("PHILIPS MCU: 设置出错."), " "}));
    // The erase was refused: nothing was programmed after it.
    EXPECT_EQ(sent, std::vector<std::string>{":020000030400F7"});
}

TEST_F(SetFormTest, BoardTypesHaveNoConfiguration)
{
    host.setType(0, 0x80000);
    auto f = open();
    f->Button2Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("没有这种芯片类型"));
    f->Button1Click();
    EXPECT_EQ(f->StatusText(), QStringLiteral("没有这种芯片类型"));
    EXPECT_TRUE(sent.empty());
}

} // namespace
