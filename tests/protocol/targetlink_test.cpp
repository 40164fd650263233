#include "protocol/targetlink.h"

#include "protocol/protocolconstants.h"
#include "protocolfixture.h"

using namespace protocol;
using Trace = std::vector<std::string>;

namespace {

const char* const kLines[] = {"SetDTR", "ClrDTR", "SetRTS", "ClrRTS", "Sleep"};

const Trace kIspPlain = {"SetDTR", "Sleep 20", "ClrRTS", "Sleep 20", "SetRTS", "Sleep 20"};

} // namespace

class TargetLinkTest : public ProtocolTest {
protected:
    Trace lineTrace() const { return traceOf({kLines[0], kLines[1], kLines[2], kLines[3], kLines[4]}); }
};

TEST_F(TargetLinkTest, ResetPulsesFollowTheSelection)
{
    struct Case {
        const char* what;
        int code;
        const char* family;
        bool isp;
        Trace expected;
    };
    const Case cases[] = {
        {"KX-40 board, run",
         13,
         kFamilyBoard,
         false,
         {"ClrDTR", "Sleep 20", "SetRTS", "Sleep 50", "ClrRTS", "Sleep 100"}},
        {"KX-40 board, isp",
         13,
         kFamilyBoard,
         true,
         {"SetDTR", "Sleep 20", "SetRTS", "Sleep 50", "ClrRTS", "Sleep 100"}},
        {"P89C668 is no board", 13, kFamilyPhilips, true, kIspPlain},
        {"KX-30 (XA)",
         2,
         kFamilyBoard,
         true,
         {"SetDTR", "Sleep 20", "SetRTS", "Sleep 20", "ClrRTS", "Sleep 20"}},
        {"P51XAG49, run",
         20,
         kFamilyPhilips,
         false,
         {"ClrDTR", "Sleep 20", "SetRTS", "Sleep 20", "ClrRTS", "Sleep 20"}},
        {"P89C51RD2HXX", 9, kFamilyPhilips, true, kIspPlain},
        {"KX-10, run",
         0,
         kFamilyBoard,
         false,
         {"ClrDTR", "Sleep 20", "ClrRTS", "Sleep 20", "SetRTS", "Sleep 20"}},
        {"no device", kNoDeviceType, kFamilyLpc, true, kIspPlain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.clear();
        select(c.code, c.family);
        if (c.isp)
            EnterIspMode(host);
        else
            EnterRunMode(host);
        EXPECT_EQ(link.trace, c.expected);
    }
}

TEST_F(TargetLinkTest, SyncWithSilentTargetFallsBackTo9600AndFails)
{
    select(5, kFamilyPhilips);
    host.selection().rateText = "19200";

    EXPECT_NE(SyncWithDevice(host), 'U');

    const auto sends = link.callsOf("SendData");
    ASSERT_EQ(sends.size(), 9u);
    for (const LinkCall& s : sends) {
        EXPECT_EQ(s.dataText(), "U");
        EXPECT_EQ(s.timeoutMs, 20);
        EXPECT_EQ(s.replyLen, 1);
        EXPECT_EQ(s.replyCapacity, 1);
        EXPECT_TRUE(s.wantReply);
    }
    const Trace expected = {
        // first reset and settle, tries 1-3
        "SetDTR", "Sleep 20", "ClrRTS", "Sleep 20", "SetRTS", "Sleep 20", "Sleep 100", "SendData", "SendData",
        "SendData",
        // a new reset, tries 4-6
        "SetDTR", "Sleep 20", "ClrRTS", "Sleep 20", "SetRTS", "Sleep 20", "SendData", "SendData", "SendData",
        // 9600 baud, tries 7-9, the last one waited for
        "ClosePort", "SetCommBaud 9600", "OpenPort 8 0 0", "RateIndex 2", "SetDTR", "Sleep 20", "ClrRTS",
        "Sleep 20", "SetRTS", "Sleep 20", "SendData", "SendData", "SendData", "Sleep 250", "Red"};
    EXPECT_EQ(link.trace, expected);
    EXPECT_EQ(host.RateText(), "9600");
}

TEST_F(TargetLinkTest, SyncResultAfterFailureIsTheLastByteRead)
{
    select(5, kFamilyPhilips);
    link.queueData(ScriptedReply::text("?"));
    EXPECT_EQ(SyncWithDevice(host), '?');
    EXPECT_EQ(link.countOf("SendData"), 9);
}

TEST_F(TargetLinkTest, SyncFoundAtTheFirstTryChangesNoRate)
{
    select(17, kFamilyPhilips);
    link.queueData(ScriptedReply::text("U"));
    EXPECT_EQ(SyncWithDevice(host), 'U');
    EXPECT_EQ(link.countOf("SendData"), 1);
    EXPECT_EQ(link.countOf("SetCommBaud"), 0);
    EXPECT_EQ(link.trace.back(), "Green");
}

TEST_F(TargetLinkTest, SyncFoundOnlyAt9600KeepsThatRate)
{
    select(13, kFamilyPhilips);
    for (int i = 0; i < 7; ++i)
        link.queueData(ScriptedReply::silent());
    link.queueData(ScriptedReply::text("U"));

    EXPECT_EQ(SyncWithDevice(host), 'U');
    EXPECT_EQ(link.countOf("SendData"), 8);
    EXPECT_EQ(host.RateText(), "9600");
    EXPECT_EQ(link.trace.back(), "Green");
    // Only the ninth try waits before its reply is tested.
    EXPECT_TRUE(traceOf({"Sleep 250"}).empty());
}

// A try that follows an unanswered one may have taken that try's late echo;
// its own then follows. What still arrives is read and dropped until the
// line stays quiet, before the link is shown good and a record can go. The
// first try has no earlier one and reads nothing further.
TEST_F(TargetLinkTest, SyncDropsLateEchoesAfterARetry)
{
    select(13, kFamilyPhilips);
    link.queueData(ScriptedReply::text("U"));
    EXPECT_EQ(SyncWithDevice(host), 'U');
    EXPECT_EQ(link.countOf("ReadBlock"), 0);

    link.clear();
    link.queueData(ScriptedReply::silent());
    link.queueData(ScriptedReply::text("U"));
    link.queueBlock(ScriptedReply::text("U"));
    link.queueBlock(ScriptedReply::text("U"));
    EXPECT_EQ(SyncWithDevice(host), 'U');
    const auto reads = link.callsOf("ReadBlock");
    ASSERT_EQ(reads.size(), 3u); // two echoes, then quiet
    for (const LinkCall& c : reads) {
        EXPECT_EQ(c.arg, 1);
        EXPECT_EQ(c.timeoutMs, kSyncQuietMs);
    }
    EXPECT_EQ(traceOf({"ReadBlock", "Green"}), (Trace{"ReadBlock", "ReadBlock", "ReadBlock", "Green"}));
}

TEST_F(TargetLinkTest, SyncOnTheNinthTry)
{
    select(13, kFamilyPhilips);
    for (int i = 0; i < 8; ++i)
        link.queueData(ScriptedReply::silent());
    link.queueData(ScriptedReply::text("U"));
    EXPECT_EQ(SyncWithDevice(host), 'U');
    EXPECT_EQ(traceOf({"Sleep 250", "Green", "Red"}), (Trace{"Sleep 250", "Green"}));
}

TEST_F(TargetLinkTest, XaChipSynchronisesWithF)
{
    select(20, kFamilyPhilips);
    link.queueData(ScriptedReply::text("f"));
    EXPECT_EQ(SyncWithDevice(host), 'U');
    ASSERT_EQ(link.countOf("SendData"), 1);
    EXPECT_EQ(link.callsOf("SendData")[0].dataText(), "f");
}

TEST_F(TargetLinkTest, XaChipAnsweringUFails)
{
    select(20, kFamilyPhilips);
    link.dataResponder = [](const LinkCall&) { return ScriptedReply::text("U"); };
    EXPECT_EQ(SyncWithDevice(host), ' ');
    EXPECT_EQ(link.countOf("SendData"), 9);
    EXPECT_EQ(link.trace.back(), "Red");
}

TEST_F(TargetLinkTest, RestoreDefaultBaud)
{
    host.selection().rateText = "57600";
    RestoreDefaultBaud(host);
    EXPECT_TRUE(link.trace.empty());

    host.selection().rateText = "9600";
    RestoreDefaultBaud(host);
    EXPECT_EQ(link.trace,
              (Trace{"ClosePort", "SetCommBaud 57600", "OpenPort 8 0 0", "RateIndex 5", "Green"}));
    EXPECT_EQ(host.RateText(), "57600");
}

TEST_F(TargetLinkTest, PortChange)
{
    struct Case {
        const char* what;
        int index;
        std::deque<bool> port;
        std::deque<int> open;
        std::deque<bool> head;
        std::string message;
        Trace expected;
    };
    const Case cases[] = {
        {"COM2",
         1,
         {},
         {},
         {},
         "",
         {"ClosePort", "SetCommPort 2", "OpenPort 8 0 0", "SetFrameHead 82", "Green"}},
        {"port refused", 3, {false}, {}, {}, "设置串口失败!", {"ClosePort", "SetCommPort 4", "Red"}},
        {"port missing",
         0,
         {},
         {101},
         {},
         "打开串口失败!",
         {"ClosePort", "SetCommPort 1", "OpenPort 8 0 0", "Red"}},
        {"head refused",
         2,
         {},
         {},
         {false},
         "设置串口失败!",
         {"ClosePort", "SetCommPort 3", "OpenPort 8 0 0", "SetFrameHead 82", "Red"}},
        {"no item", -1, {}, {}, {}, "", {"ClosePort", "OpenPort 8 0 0", "SetFrameHead 82", "Green"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.clear();
        link.portResults = c.port;
        link.openResults = c.open;
        link.headResults = c.head;
        EXPECT_EQ(ApplyPortChange(host, c.index), c.message);
        EXPECT_EQ(link.trace, c.expected);
    }
}

TEST_F(TargetLinkTest, RateChange)
{
    struct Case {
        const char* rate;
        std::deque<bool> baud;
        std::deque<int> open;
        std::deque<bool> head;
        std::string message;
        Trace expected;
    };
    const Case cases[] = {
        {"115200",
         {},
         {},
         {},
         "",
         {"ClosePort", "SetCommBaud 115200", "OpenPort 8 0 0", "SetFrameHead 82", "Green"}},
        {"0",
         {},
         {},
         {},
         "",
         {"ClosePort", "SetCommBaud 57600", "OpenPort 8 0 0", "SetFrameHead 82", "Green"}},
        {"2400", {false}, {}, {}, "设置串口失败!", {"ClosePort", "SetCommBaud 2400", "Red"}},
        {"9600", {}, {102}, {}, "打开串口失败!", {"ClosePort", "SetCommBaud 9600", "OpenPort 8 0 0", "Red"}},
        {"4800",
         {},
         {},
         {false},
         "帧起始符设置失败!",
         {"ClosePort", "SetCommBaud 4800", "OpenPort 8 0 0", "SetFrameHead 82", "Red"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        link.clear();
        link.baudResults = c.baud;
        link.openResults = c.open;
        link.headResults = c.head;
        EXPECT_EQ(ApplyRateChange(host, c.rate), c.message);
        EXPECT_EQ(link.trace, c.expected);
        EXPECT_EQ(link.countOf("SetCommPort"), 0);
    }
}

// Start-up opens the port without closing it first, sets the stored rate and
// port, and leaves the icons to its caller, which shows the message first.
TEST_F(TargetLinkTest, StartUpOpening)
{
    struct Case {
        const char* what;
        std::string rate;
        int index;
        std::deque<bool> baud;
        std::deque<bool> port;
        std::deque<bool> head;
        std::string message;
        Trace expected;
    };
    const Case cases[] = {
        {"COM3 at 9600",
         "9600",
         2,
         {},
         {},
         {},
         "",
         {"SetCommBaud 9600", "SetCommPort 3", "OpenPort 8 0 0", "SetFrameHead 82"}},
        {"rate 0, no port item",
         "0",
         -1,
         {},
         {},
         {},
         "",
         {"SetCommBaud 57600", "OpenPort 8 0 0", "SetFrameHead 82"}},
        {"rate refused", "19200", 0, {false}, {}, {}, "设置串口失败!", {"SetCommBaud 19200"}},
        {"port refused",
         "57600",
         1,
         {},
         {false},
         {},
         "设置串口失败!",
         {"SetCommBaud 57600", "SetCommPort 2"}},
        {"head refused",
         "57600",
         0,
         {},
         {},
         {false},
         "设置串口失败!",
         {"SetCommBaud 57600", "SetCommPort 1", "OpenPort 8 0 0", "SetFrameHead 82"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.clear();
        link.baudResults = c.baud;
        link.portResults = c.port;
        link.headResults = c.head;
        PortOpening how;
        how.baud = BaudForRateText(c.rate);
        how.portIndex = c.index;
        EXPECT_EQ(OpenTargetPort(how), c.message);
        EXPECT_EQ(link.trace, c.expected);
    }
}

TEST(WholeNumber, Parses)
{
    int v = -7;
    EXPECT_TRUE(ParseWholeNumber("40", v));
    EXPECT_EQ(v, 40);
    EXPECT_TRUE(ParseWholeNumber("-3", v));
    EXPECT_EQ(v, -3);
    for (const char* bad : {"", "-", "1.5", " 11", "11 ", "x", "99999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseWholeNumber(bad, v));
    }
}

TEST(SnapshotHost, RateTextFollowsTheRateIndexAndHooksRun)
{
    HostSelection selection;
    selection.typeCode = 20;
    selection.rateText = "19200";
    SnapshotHost host(selection);
    std::vector<int> indexes;
    int green = 0;
    host.onRateIndex = [&](int i) { indexes.push_back(i); };
    host.onLinkGood = [&] { ++green; };

    host.SetRateIndex(kRateIndex9600);
    EXPECT_EQ(host.RateText(), "9600");
    host.SetRateIndex(99); // no such item: the text stays
    EXPECT_EQ(host.RateText(), "9600");
    EXPECT_EQ(indexes, (std::vector<int>{2, 99}));
    host.ShowLinkGood();
    host.ShowLinkFailed(); // no hook: nothing happens
    EXPECT_EQ(green, 1);
    EXPECT_EQ(host.DeviceTypeCode(), 20);
}
