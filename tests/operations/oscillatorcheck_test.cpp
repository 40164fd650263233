// The oscillator check that the commands for a boot-loader device run first.
#include "operations/oscillatorcheck.h"
#include "platform/messagebox.h"
#include "tests/support/seams/recordingseams.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Checks the oscillator frequency rule twice: the text check on its own, then the command check
// that reports a refusal in a message box, which the test records instead of showing.
TEST(Oscillator, TextChecks)
{
    struct Case {
        const char* text;
        OscillatorCheck result;
    };
    // Both limits, 1 and 40, are valid. A number too large for a 32-bit int is out of range, just
    // like text with a stray letter.
    const Case cases[] = {
        {"", OscillatorCheck::Empty},
        {"0", OscillatorCheck::OutOfRange},
        {"1", OscillatorCheck::Ok},
        {"11", OscillatorCheck::Ok},
        {"40", OscillatorCheck::Ok},
        {"41", OscillatorCheck::OutOfRange},
        {"-5", OscillatorCheck::OutOfRange},
        {"1x", OscillatorCheck::OutOfRange},
        {"99999999999", OscillatorCheck::OutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CheckOscillatorText(QString::fromUtf8(c.text)), c.result);
    }
}

TEST(Oscillator, MessagesOnlyForBootLoaderCodes)
{
    RecordingMessageBoxes boxes;
    ScopedMessageBoxes guard(boxes);
    // Codes 0 to 3 pass even with no text and show no box.
    for (int code : {0, 1, 2, 3})
        EXPECT_TRUE(CheckOscillator(code, QString(), nullptr));
    EXPECT_TRUE(boxes.texts().isEmpty());

    EXPECT_FALSE(CheckOscillator(13, QString(), nullptr));
    EXPECT_FALSE(CheckOscillator(13, QStringLiteral("0"), nullptr));
    EXPECT_FALSE(CheckOscillator(10000, QStringLiteral("41"), nullptr));
    EXPECT_TRUE(CheckOscillator(13, QStringLiteral("40"), nullptr));
    // Four calls, three boxes: the valid 40 adds none.
    EXPECT_EQ(boxes.texts(), QStringList({QStringLiteral("您还没有输入振荡频率"),
                                          QStringLiteral("振荡频率必须在 1 MHZ 到 40 MHZ 之间"),
                                          QStringLiteral("振荡频率必须在 1 MHZ 到 40 MHZ 之间")}));
}

} // namespace
