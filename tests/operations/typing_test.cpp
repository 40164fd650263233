// Typing into the filtered boxes as the user does: QTest key clicks on the
// edit that has the focus, so that a filter sitting on another widget than
// the one the keys reach shows up.
#include "tests/support/opdialog/opfixture.h"

#include "main_window/setform.h"
#include "operations/readform.h"
#include "tests/support/scriptedlink.h"

#include <QTest>

namespace {

class TypingTest : public OpFixture {
protected:
    ScriptedLink link;
    ScopedLink linkGuard{link};
    FakeClock clock;
    ScopedClock clockGuard{clock};
};

struct Case {
    const char* edit;
    const char* typed;
    const char* expected;
};

template <typename Form>
void typeInto(Form& form, const Case& c)
{
    SCOPED_TRACE(std::string(c.edit) + " <- " + c.typed);
    auto* edit = form.template findChild<QLineEdit*>(QString::fromLatin1(c.edit));
    ASSERT_NE(edit, nullptr);
    edit->clear();
    edit->setFocus();
    QTest::keyClicks(edit, QString::fromLatin1(c.typed));
    EXPECT_EQ(edit->text(), QString::fromLatin1(c.expected));
}

TEST_F(TypingTest, AddressEditsOfAnOperationDialog)
{
    host.setType(0, 0x80000); // board: five digits
    TRead_form form(nullptr);
    Read_form = &form;
    form.show();
    for (const Case& c : {Case{"Read_start", "12g.-3aB4", "123aB"}, Case{"Read_end", "x7 f", "7f"}})
        typeInto(form, c);
}

TEST_F(TypingTest, ByteEditsOfTheSetDialog)
{
    host.setType(13, 0x10000);
    TSet_form form(nullptr);
    Set_form = &form;
    form.show();
    for (const Case& c : {Case{"Edit1", "1x-2 3", "12"}, Case{"Edit2", "fG.e", "fe"}})
        typeInto(form, c);
}

} // namespace
