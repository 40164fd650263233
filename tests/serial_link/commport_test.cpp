// CCommPort's own state, which the exports do not show: the per-byte budget
// and the read time-out each exchange sets.
#include "serial_link/commport.h"
#include "serial_link/kestrin.h"
#include "tests/support/ptypair.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(CCommPort, InitialValues)
{
    CCommPort port;
    EXPECT_EQ(nullptr, port.PortHandle);
    EXPECT_EQ(nullptr, port.EventHandle);
    EXPECT_EQ(0x12, port.FrameHead);
    EXPECT_EQ("COM1", port.PortName);
    EXPECT_EQ(9600, port.Baud);
    EXPECT_EQ(1, port.MsPerByte);
    EXPECT_EQ(nullptr, port.GetCommHandle());
}

TEST(CCommPort, RateSetsTheBudgetPerByte)
{
    struct Case {
        int rate;
        int msPerByte;
    };
    const Case cases[] = {{110, 91},  {300, 34},  {600, 17},  {1200, 9},  {2400, 5},  {4800, 3},  {9600, 2},
                          {14400, 1}, {19200, 1}, {38400, 1}, {56000, 1}, {57600, 1}, {115200, 1}};
    CCommPort port;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_TRUE(port.SetCommBaud(c.rate));
        EXPECT_EQ(c.rate, port.Baud);
        EXPECT_EQ(c.msPerByte, port.MsPerByte);
    }
}

// A refused rate stores 9600 and 9600's budget with it: left at 115200's
// 1 ms a byte, writes at 9600 (1.04 ms a byte on the line) would time out.
TEST(CCommPort, RefusedRateFallsBackTo9600WithItsBudget)
{
    for (int from : {110, 115200}) {
        for (int refused : {0, 100, -9600, 57601}) {
            SCOPED_TRACE(std::to_string(from) + " then " + std::to_string(refused));
            CCommPort port;
            ASSERT_TRUE(port.SetCommBaud(from));
            EXPECT_FALSE(port.SetCommBaud(refused));
            EXPECT_EQ(9600, port.Baud);
            EXPECT_EQ(2, port.MsPerByte);
        }
    }
}

TEST(CCommPort, PortNumberAndHead)
{
    CCommPort port;
    const char* names[] = {"COM1", "COM2", "COM3", "COM4"};
    for (int n = 1; n <= 4; ++n) {
        EXPECT_TRUE(port.SetCommPort(n));
        EXPECT_EQ(names[n - 1], port.PortName);
    }
    EXPECT_TRUE(port.SetCommPort(3));
    EXPECT_FALSE(port.SetCommPort(0));
    EXPECT_EQ("COM1", port.PortName);
    EXPECT_TRUE(port.SetCommPort(4));
    EXPECT_FALSE(port.SetCommPort(5));
    EXPECT_EQ("COM1", port.PortName);

    EXPECT_TRUE(port.SetFrameHead(256));
    EXPECT_EQ(256, port.FrameHead);
    EXPECT_TRUE(port.SetFrameHead(0x52));
    EXPECT_FALSE(port.SetFrameHead(257));
    EXPECT_FALSE(port.SetFrameHead(-1));
    EXPECT_EQ(0x52, port.FrameHead);
}

// The driver's read time-out each exchange sets: SendOrder 20 ms a byte
// (open or not), SendData a little more per byte than its budget, and none
// where only the budget may end a read (ReadBlock, the terminator mode,
// which must not divide by a reply length of 0 or less).
TEST(CCommPort, ReadTimeOutOfEachExchange)
{
    PtyPair pty(1);
    ASSERT_TRUE(pty.isOpen());
    CCommPort port;
    const unsigned char frame[] = {0x12, 0x01, 0x00};
    unsigned char reply[4];
    EXPECT_EQ(KESTRIN_NOT_OPEN, port.SendOrder(frame, reply, 10, 4));
    EXPECT_EQ(20, port.ReadTotalMultiplier);

    ASSERT_EQ(KESTRIN_OK, port.OpenPort(8, 0, 0));
    EXPECT_EQ(0, port.ReadTotalMultiplier);
    struct Case {
        int timeoutMs;
        int replyLen;
        int multiplier;
    };
    const Case cases[] = {{1000, 4, 251}, {1000, 1, 1001}, {100, 300, 1},
                          {1000, 0, 0},   {1000, -3, 0},   {-50, 4, 0}};
    const unsigned char data[] = {0x55};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.timeoutMs) + "/" + std::to_string(c.replyLen));
        EXPECT_EQ(KESTRIN_OK, port.SendData(data, nullptr, 1, c.timeoutMs, c.replyLen, 0, false, 0));
        EXPECT_EQ(c.multiplier, port.ReadTotalMultiplier);
    }
    unsigned char byte;
    EXPECT_EQ(KESTRIN_NO_DATA, port.ReadBlock(&byte, 1, 5));
    EXPECT_EQ(0, port.ReadTotalMultiplier);
}

TEST(CCommPort, DevicePathFollowsTheEnvironment)
{
    ::setenv("KESTRIN_COM3", "/dev/ttyUSB0", 1);
    ::unsetenv("KESTRIN_COM4");
    EXPECT_EQ("/dev/ttyUSB0", kestrin::devicePath("COM3"));
    EXPECT_EQ("/dev/ttyS3", kestrin::devicePath("COM4"));
    ::setenv("KESTRIN_COM3", "", 1);
    EXPECT_EQ("/dev/ttyS2", kestrin::devicePath("COM3"));
    ::unsetenv("KESTRIN_COM3");
}

TEST(CCommPort, DestroyingAnOpenPortClosesIt)
{
    PtyPair pty(1);
    ASSERT_TRUE(pty.isOpen());
    {
        CCommPort first;
        ASSERT_EQ(KESTRIN_OK, first.OpenPort(8, 0, 0));
        CCommPort second;
        EXPECT_EQ(KESTRIN_CANNOT_OPEN, second.OpenPort(8, 0, 0));
    }
    CCommPort third;
    EXPECT_EQ(KESTRIN_OK, third.OpenPort(8, 0, 0));
}

} // namespace
