#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/filedialog.h"
#include "platform/messagebox.h"
#include "tests/support/fakeclock.h"
#include "tests/support/seams/recordingseams.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageBoxSeam, RecordsBoxesAndAnswersProgrammedReplies)
{
    RecordingMessageBoxes boxes;
    ScopedMessageBoxes guard(boxes);
    boxes.queueReply(MsgReply::Yes);
    EXPECT_EQ(MessageBox(nullptr, "q1", "警告", MsgButtons::YesNo), MsgReply::Yes);
    // The one queued reply is spent, so this YesNo box is answered No.
    EXPECT_EQ(MessageBox(nullptr, "q2", "警告", MsgButtons::YesNo), MsgReply::No);
    ShowMessage("打开串口失败!");
    const auto shown = boxes.shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].text, "打开串口失败!");
    EXPECT_EQ(shown[2].caption, "Orvane");
    EXPECT_EQ(shown[2].buttons, MsgButtons::Ok);
    EXPECT_EQ(shown[0].caption, "警告");
}

TEST(BeepSeam, SystemBeepWaitsTheToneOnTheClock)
{
    FakeClock clock;
    ScopedClock guard(clock);
    beeper().beep(350, 400);
    // Only the second argument, 400, becomes a sleep.
    EXPECT_EQ(clock.sleeps(), std::vector<int>{400});
}

TEST(FileDialogSeam, PassesPropertiesAndKeepsTheChosenName)
{
    RecordingFileChooser chooser;
    ScopedFileChooser guard(chooser);
    TFileDialog dialog(true);
    dialog.Filter = "文本文件 (*.txt)|*.txt|所有文件 (*.*)|*.*";
    dialog.FilterIndex = 1;
    dialog.InitialDir = "/tmp";
    chooser.queueAnswer(QString("/tmp/log"));
    ASSERT_TRUE(dialog.Execute(nullptr));
    EXPECT_EQ(dialog.FileName, "/tmp/log");
    // With no answer queued, Execute returns false and must leave the earlier choice in FileName.
    EXPECT_FALSE(dialog.Execute(nullptr));
    EXPECT_EQ(dialog.FileName, "/tmp/log");
    const auto requests = chooser.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].save);
    EXPECT_EQ(requests[0].initialDir, "/tmp");
    // The name chosen first goes out with the second request.
    EXPECT_EQ(requests[1].fileName, "/tmp/log");
}

TEST(FileDialogSeam, FilterPairsBecomeQtFilters)
{
    EXPECT_EQ(qtFilterFromPairs("十六进制文件 (*.hex)|*.hex|所有文件 (*.*)|*.*"),
              "十六进制文件 (*.hex);;所有文件 (*.*)");
    // A description that lacks its patterns gets them in brackets, each ";" turned into a space.
    EXPECT_EQ(qtFilterFromPairs("Hex|*.hex;*.ihx"), "Hex (*.hex *.ihx)");
}

} // namespace
