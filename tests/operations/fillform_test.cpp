// The fill dialog on a real hex buffer.
#include "tests/support/opdialog/opfixture.h"

#include "operations/fillform.h"
#include "operations/progform.h"
#include "operations/verifyform.h"
#include "platform/beep.h"
#include "protocol/seriallink.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace {

// Drives the fill dialog on a hex buffer held by the test host and checks which input is written,
// refused or proposed. A test sets the device type and buffer first, because the form proposes
// addresses from the buffer when it opens, and then sets start, end and value. Filling is
// triggered by calling the click handler, or by Return in an edit or on the focused button.
// Results are read from the buffer, the recorded message boxes and checksum refreshes, and the
// form's visibility.
const QString kIncomplete = QStringLiteral("请正确输入完所有参数");

class FillFormTest : public OpFixture {
protected:
    // Fill_form is given a raw pointer while the returned unique_ptr owns the dialog, so the
    // caller must hold the result for as long as the dialog is used. show() does not block, so the
    // test goes on at once.
    std::unique_ptr<TFill_form> open()
    {
        auto form = std::make_unique<TFill_form>(nullptr);
        Fill_form = form.get();
        form->show();
        return form;
    }
    QLineEdit* edit(TFill_form& f, const char* name) { return child<QLineEdit>(&f, name); }
    // setText sends no key events, so the key filters are bypassed and the edits can hold text
    // that typing would refuse, such as 1x. It also replaces the addresses that opening the form
    // proposed.
    void enter(TFill_form& f, const char* start, const char* end, const char* value)
    {
        edit(f, "MaskEdit_start")->setText(QString::fromLatin1(start));
        edit(f, "MaskEdit_end")->setText(QString::fromLatin1(end));
        edit(f, "MaskEdit1")->setText(QString::fromLatin1(value));
    }
    void pressReturn(QWidget* w)
    {
        // sendEvent delivers before it returns and takes no ownership, so the event may live on
        // the stack and the caller can check the outcome directly. The event reaches w whether or
        // not it has the focus.
        QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(w, &ret);
    }
};

TEST_F(FillFormTest, FillsTheRangeOrRefusesItWithTheBufferUnchanged)
{
    struct Case {
        const char* start;
        const char* end;
        const char* value;
        const char* message; // nullptr: filled
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        unsigned char byte = 0;
    };
    // The 90000 to 80001 row lies wholly past the 0x80000 buffer yet gets the order message, so
    // order is checked before size. An end of FFFFFFFF gets the incomplete-input message, while
    // 80000 is reported as too large. One value digit is enough: 5 fills with 0x05.
    const Case cases[] = {
        {"10", "1F", "5", nullptr, 0x10, 0x1F, 0x05},
        {"00020", "00020", "ab", nullptr, 0x20, 0x20, 0xAB},
        {"0", "7FFFF", "00", nullptr, 0, 0x7FFFF, 0x00},
        {"10", "1F", "", "请正确输入完所有参数"},
        {"", "1F", "12", "请正确输入完所有参数"},
        {"90000", "80001", "12", "结束地址不能小于开始地址"},
        {"0", "80000", "12", "地址范围太大"},
        {"80000", "80000", "12", "地址范围太大"},
        // Only pasting brings these: no number, or a value that is no byte.
        {"1x", "20", "12", "请正确输入完所有参数"},
        {"10", "20", "123", "请正确输入完所有参数"},
        {"10", "FFFFFFFF", "12", "请正确输入完所有参数"},
    };
    host.setType(0, 0x80000);
    const std::vector<unsigned char> before = pattern(0x80000, 50);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.end + " " + c.value);
        // A filled row changes the buffer, and the 0 to 7FFFF row zeroes all of it, so the pattern
        // is put back before the next comparison.
        host.setBuffer(before);
        boxes.clear();
        host.checksumRefreshes_.clear();
        auto f = open();
        enter(*f, c.start, c.end, c.value);
        f->Button1Click();

        if (c.message) {
            EXPECT_EQ(boxes.texts(), QStringList{QString::fromUtf8(c.message)});
            EXPECT_TRUE(f->isVisible());
            EXPECT_EQ(host.buffer(), before);
            EXPECT_TRUE(host.checksumRefreshes_.isEmpty());
            continue;
        }
        std::vector<unsigned char> expected = before;
        // last is inclusive and std::fill stops before its end, hence the + 1: 0x10 to 0x1F fills
        // 16 bytes.
        std::fill(expected.begin() + c.first, expected.begin() + c.last + 1, c.byte);
        EXPECT_EQ(host.buffer(), expected);
        EXPECT_TRUE(boxes.texts().isEmpty());
        // The text is the failure message handed to refreshChecksumPanel, which the test host only
        // records. One entry means one refresh, not a failed one.
        EXPECT_EQ(host.checksumRefreshes_, QStringList{QStringLiteral("计算校验和时出错！")});
        EXPECT_FALSE(f->isVisible());
        EXPECT_EQ(f->result(), QDialog::Accepted);
    }
}

TEST_F(FillFormTest, CancelLeavesTheBuffer)
{
    host.setType(13, 0x10000);
    const std::vector<unsigned char> before = pattern(0x10000, 51);
    host.setBuffer(before);
    auto f = open();
    enter(*f, "0", "FF", "00");
    child<QPushButton>(f.get(), "Button2")->click();
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(host.buffer(), before);
    EXPECT_TRUE(host.checksumRefreshes_.isEmpty());
}

TEST_F(FillFormTest, ShowProposesTheUsedPartOfTheBuffer)
{
    host.setType(13, 0x10000);
    // 0xFF counts as unused, so the two zero bytes are the first and last used ones and become the
    // proposed addresses.
    std::vector<unsigned char> buffer(0x10000, 0xFF);
    buffer[0x0123] = 0;
    buffer[0x4567] = 0;
    host.setBuffer(buffer);
    auto f = open();
    EXPECT_EQ(edit(*f, "MaskEdit_start")->text(), QStringLiteral("0123"));
    EXPECT_EQ(edit(*f, "MaskEdit_end")->text(), QStringLiteral("4567"));
    EXPECT_TRUE(edit(*f, "MaskEdit1")->text().isEmpty());
    EXPECT_EQ(f->focusWidget(), edit(*f, "MaskEdit_start"));
    EXPECT_EQ(f->windowTitle(), QStringLiteral("填充十六进制数"));
}

TEST_F(FillFormTest, KeyFiltersTakeLowerCaseHexDigitsUpToTheirLength)
{
    struct Case {
        int typeCode;
        const char* editName;
        const char* text;
        bool select;
        char key;
        bool accepted;
    };
    // The value takes two digits, an address four for code 13 and five for code 0. A full edit
    // still takes backspace, and takes a digit if its text is selected, since the key replaces it.
    // Upper case is refused.
    const Case cases[] = {
        {13, "MaskEdit1", "", false, 'a', true},           {13, "MaskEdit1", "", false, 'A', false},
        {13, "MaskEdit1", "", false, 'g', false},          {13, "MaskEdit1", "1", false, '9', true},
        {13, "MaskEdit1", "12", false, '3', false},        {13, "MaskEdit1", "12", true, '3', true},
        {13, "MaskEdit1", "12", false, '\b', true},        {13, "MaskEdit_start", "123", false, 'f', true},
        {13, "MaskEdit_start", "1234", false, 'f', false}, {13, "MaskEdit_end", "1234", false, '0', false},
        {0, "MaskEdit_start", "1234", false, 'f', true},   {0, "MaskEdit_end", "12345", false, '0', false},
        {0, "MaskEdit_end", "", false, 'F', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.editName) + " '" + c.text + "' " + c.key);
        host.setType(c.typeCode, c.typeCode == 0 ? 0x80000 : 0x10000);
        auto f = open();
        QLineEdit* e = edit(*f, c.editName);
        e->setText(QString::fromLatin1(c.text));
        if (c.select)
            e->selectAll();
        const QChar key = QLatin1Char(c.key);
        const bool accepted = e == edit(*f, "MaskEdit1")      ? f->MaskEdit1KeyPress(key)
                              : e == edit(*f, "MaskEdit_end") ? f->MaskEdit_endKeyPress(key)
                                                              : f->MaskEdit_startKeyPress(key);
        EXPECT_EQ(accepted, c.accepted);
    }

    // Typed keys go through the filters.
    host.setType(13, 0x10000);
    auto f = open();
    QLineEdit* value = edit(*f, "MaskEdit1");
    // A is refused; a and b complete the value and move the focus to Button1. The c is still sent
    // to the edit itself and must be refused for length.
    for (const QString& key :
         {QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, key);
        QCoreApplication::sendEvent(value, &press);
    }
    EXPECT_EQ(value->text(), QStringLiteral("ab"));
    EXPECT_EQ(f->focusWidget(), child<QPushButton>(f.get(), "Button1"));
}

TEST_F(FillFormTest, ReturnInAnyEditFills)
{
    host.setType(13, 0x10000);
    for (const char* name : {"MaskEdit_start", "MaskEdit_end", "MaskEdit1"}) {
        SCOPED_TRACE(name);
        host.setBuffer(std::vector<unsigned char>(0x10000, 0xFF));
        auto f = open();
        enter(*f, "0", "3", "5a");
        pressReturn(edit(*f, name));
        EXPECT_FALSE(f->isVisible());
        EXPECT_EQ(host.buffer()[3], 0x5A);
        EXPECT_EQ(host.buffer()[4], 0xFF);
    }
}

TEST_F(FillFormTest, OnlyReturnInTheEditsAndOnTheFocusedButtonActs)
{
    host.setType(13, 0x10000);
    host.setBuffer(std::vector<unsigned char>(0x10000, 0xFF));
    auto f = open();
    enter(*f, "0", "3", "5a");
    for (const char* name : {"Button1", "Button2", "MaskEdit1"}) {
        SCOPED_TRACE(name);
        QWidget* w = child<QWidget>(f.get(), name);
        w->setFocus();
        // A QDialog closes on Escape by default; here it must stay open with the buffer untouched.
        QTest::keyClick(w, Qt::Key_Escape);
        EXPECT_TRUE(f->isVisible());
        EXPECT_EQ(host.buffer()[0], 0xFF);
    }
    QTest::keyClick(f.get(), Qt::Key_Return);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(host.buffer()[0], 0xFF);

    // A complete value moves the focus to 确定, where Return fills.
    auto* value = edit(*f, "MaskEdit1");
    // enter() left two digits in the edit, and a full edit refuses more, so it is emptied before
    // typing.
    value->clear();
    value->setFocus();
    QTest::keyClicks(value, QStringLiteral("5a"));
    ASSERT_EQ(f->focusWidget(), child<QPushButton>(f.get(), "Button1"));
    QTest::keyClick(f->focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(host.buffer()[0], 0x5A);
    EXPECT_EQ(host.buffer()[3], 0x5A);
    EXPECT_EQ(host.buffer()[4], 0xFF);
}

TEST_F(FillFormTest, ReturnOnTheFocusedCancelButtonLeavesTheBuffer)
{
    host.setType(13, 0x10000);
    host.setBuffer(std::vector<unsigned char>(0x10000, 0xFF));
    auto f = open();
    // A complete, valid input, so an unchanged buffer shows that Return on the cancel button did
    // not fill, not that the input was refused.
    enter(*f, "0", "3", "5a");
    auto* cancel = child<QPushButton>(f.get(), "Button2");
    cancel->setFocus();
    QTest::keyClick(cancel, Qt::Key_Return);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(host.buffer()[0], 0xFF);
}

} // namespace
