// Port object through the exports: setters, opening and closing, the line
// settings the tty receives, raw bytes, modem lines.
#include "tests/serial_link/kestrintest.h"

#include <cstdlib>
#include <string>
#include <utility>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

TEST(KestrinSetters, AcceptTheirRangesAndRefuseTheRest)
{
    for (int rate : {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200}) {
        EXPECT_TRUE(SetCommBaud(rate)) << rate;
    }
    for (int rate : {0, 100, -9600, 57601, 230400}) {
        EXPECT_FALSE(SetCommBaud(rate)) << rate;
    }
    for (int port : {1, 2, 3, 4}) {
        EXPECT_TRUE(SetCommPort(port)) << port;
    }
    for (int port : {0, 5, -1}) {
        EXPECT_FALSE(SetCommPort(port)) << port;
    }
    for (int head : {0, 0x52, 255, 256}) {
        EXPECT_TRUE(SetFrameHead(head)) << head;
    }
    for (int head : {257, -1, 0x1000}) {
        EXPECT_FALSE(SetFrameHead(head)) << head;
    }
    EXPECT_EQ(20427, GetDllVersion());
}

using KestrinOpen = KestrinTest;

TEST_F(KestrinOpen, OpensClosesAndRefusesASecondOpen)
{
    EXPECT_EQ(nullptr, GetCommHandle());
    open();
    void* handle = GetCommHandle();
    EXPECT_NE(nullptr, handle);
    EXPECT_EQ(57600, ttyOutputRate(pty.slaveFd()));

    // A second open changes nothing, not even with a new rate stored.
    EXPECT_TRUE(SetCommBaud(9600));
    EXPECT_EQ(KESTRIN_NOT_OPEN, OpenPort(7, 2, 0));
    EXPECT_EQ(handle, GetCommHandle());
    EXPECT_EQ(57600, ttyOutputRate(pty.slaveFd()));

    ClosePort();
    EXPECT_EQ(nullptr, GetCommHandle());
    ClosePort();
    EXPECT_EQ(nullptr, GetCommHandle());

    // The stored rate reaches the line at the next open.
    open();
    EXPECT_EQ(9600, ttyOutputRate(pty.slaveFd()));
}

TEST_F(KestrinOpen, MissingDeviceGives101AndStaysClosed)
{
    ::setenv("KESTRIN_COM3", "/nonexistent/kestrin-tty", 1);
    ASSERT_TRUE(SetCommPort(3));
    EXPECT_EQ(KESTRIN_CANNOT_OPEN, OpenPort(8, 0, 0));
    ::unsetenv("KESTRIN_COM3");
    EXPECT_EQ(nullptr, GetCommHandle());
    unsigned char frame[] = {0x52, 0x26, 0x00, 0x00};
    unsigned char reply[8];
    EXPECT_EQ(KESTRIN_NOT_OPEN, SendOrder(frame, reply, 10, sizeof reply));
}

TEST_F(KestrinOpen, DeviceHeldByAnotherProgramGives101)
{
    const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(0, ::flock(other, LOCK_EX | LOCK_NB));
    EXPECT_EQ(KESTRIN_CANNOT_OPEN, OpenPort(8, 0, 0));
    EXPECT_EQ(nullptr, GetCommHandle());
    ::close(other);
    EXPECT_EQ(KESTRIN_OK, OpenPort(8, 0, 0));
}

TEST_F(KestrinOpen, OpenPortKeepsOutProgramsThatTakeNoLockUntilClosePort)
{
    // Anyone may open the pty, so that only the exclusive mode refuses.
    ASSERT_EQ(0, ::chmod(pty.slavePath().c_str(), 0666));
    const int before = openAsAnotherProgram(pty.slavePath());
    if (before == kCouldNotDropRoot) {
        GTEST_SKIP() << "cannot run a child as an unprivileged user";
    }
    ASSERT_EQ(0, before);

    open();
    EXPECT_EQ(EBUSY, openAsAnotherProgram(pty.slavePath()));
    ClosePort();
    EXPECT_EQ(0, openAsAnotherProgram(pty.slavePath()));
}

TEST_F(KestrinOpen, PortNumberPicksTheDeviceAndARefusedOneMeansCom1)
{
    PtyPair com2(2);
    ASSERT_TRUE(com2.isOpen());
    const Bytes ping{0x55, 0xAA};

    ASSERT_TRUE(SetCommPort(2));
    open();
    EXPECT_EQ(KESTRIN_OK, SendData(ping.data(), nullptr, 2, 0, 0, 0, false, 0));
    EXPECT_EQ(ping, com2.read(2, 200));
    ClosePort();

    EXPECT_FALSE(SetCommPort(5));
    open();
    EXPECT_EQ(KESTRIN_OK, SendData(ping.data(), nullptr, 2, 0, 0, 0, false, 0));
    EXPECT_EQ(ping, pty.read(2, 200));
    EXPECT_TRUE(com2.readUntilQuiet(10).empty());
}

TEST_F(KestrinOpen, RatesReachTheLineAndARefusedRateMeans9600)
{
    for (int rate : {110, 14400, 56000, 115200}) {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(SetCommBaud(rate));
        open();
        EXPECT_EQ(rate, ttyOutputRate(pty.slaveFd()));
        ClosePort();
    }
    EXPECT_FALSE(SetCommBaud(100));
    open();
    EXPECT_EQ(9600, ttyOutputRate(pty.slaveFd()));
}

// 14400 and 56000 go through termios2 with both speeds of their own; the
// next open at a standard rate must not leave the input speed behind.
TEST_F(KestrinOpen, EveryOpenSetsTheInputAndOutputSpeed)
{
    const std::pair<int, int> changes[] = {{14400, 57600}, {56000, 9600}, {9600, 56000}};
    for (const auto& [first, second] : changes) {
        SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
        for (int rate : {first, second}) {
            ASSERT_TRUE(SetCommBaud(rate));
            open();
            EXPECT_EQ(rate, ttyInputRate(pty.slaveFd()));
            EXPECT_EQ(rate, ttyOutputRate(pty.slaveFd()));
            ClosePort();
        }
    }
}

// A pty keeps the rate, the stop bits and the input flags it is given (it
// forces 8 data bits without parity in c_cflag), so those show whether a
// setting was applied or refused. Before each open the line is left at
// 1200 baud with two stop bits: a refused setting must leave both.
TEST_F(KestrinOpen, LineSettingsAppliedOrRefusedAsAWhole)
{
    struct Case {
        int dataBits, stopBits, parity;
        bool applied;
        bool twoStopBits;
        bool parityCheck;
    };
    const Case cases[] = {
        {8, 0, 0, true, false, false}, {8, 2, 0, true, true, false},
        {4, 2, 0, true, true, false},                                // data bits outside 5..8 become 8
        {9, 2, 0, true, true, false},  {5, 1, 0, true, true, false}, // 1.5 stop bits with 5 data bits
        {7, 0, 2, true, false, true},                                // even parity checks the input
        {8, 0, 3, true, false, true},                                // mark
        {8, 1, 0, false, true, false},                               // 1.5 stop bits need 5 data bits
        {5, 2, 0, false, true, false},                               // 2 stop bits need 6 to 8
        {8, 3, 0, false, true, false}, {8, 0, 5, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dataBits) + "," + std::to_string(c.stopBits) + ","
                     + std::to_string(c.parity));
        termios before{};
        ASSERT_EQ(0, tcgetattr(pty.slaveFd(), &before));
        cfsetspeed(&before, B1200);
        before.c_cflag |= CSTOPB;
        before.c_iflag &= ~INPCK;
        before.c_lflag |= ECHO | ICANON | ISIG;
        ASSERT_EQ(0, tcsetattr(pty.slaveFd(), TCSANOW, &before));

        ASSERT_EQ(KESTRIN_OK, OpenPort(c.dataBits, c.stopBits, c.parity));
        termios t{};
        ASSERT_EQ(0, tcgetattr(pty.slaveFd(), &t));
        EXPECT_EQ(c.applied ? 57600 : 1200, ttyOutputRate(pty.slaveFd()));
        EXPECT_EQ(c.twoStopBits, (t.c_cflag & CSTOPB) != 0);
        EXPECT_EQ(c.parityCheck, (t.c_iflag & INPCK) != 0);
        // Raw whatever happened to the rest.
        EXPECT_EQ(0u, t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
        EXPECT_EQ(0u, t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP));
        EXPECT_EQ(0u, t.c_oflag & OPOST);
        EXPECT_EQ(0u, t.c_cflag & CRTSCTS);
        EXPECT_EQ(CLOCAL | CREAD, t.c_cflag & (CLOCAL | CREAD));
        EXPECT_EQ(0, t.c_cc[VMIN]);
        EXPECT_EQ(0, t.c_cc[VTIME]);
        ClosePort();
    }
}

using KestrinRaw = KestrinTest;

// Every byte value crosses unchanged both ways and nothing is echoed: a
// fresh tty would turn CR into LF, eat ^C and ^D and echo what it gets.
TEST_F(KestrinRaw, EveryByteValueCrossesUnchanged)
{
    open();
    Bytes all(256);
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<unsigned char>(i);
    }
    EXPECT_EQ(KESTRIN_OK, SendData(all.data(), nullptr, 256, 0, 0, 0, false, 0));
    EXPECT_EQ(all, pty.read(256, 500));

    ASSERT_TRUE(pty.write(all));
    ASSERT_TRUE(pty.waitQueuedAtLibrary(256));
    Bytes got(256);
    EXPECT_EQ(KESTRIN_OK, ReadBlock(got.data(), 256, 200));
    EXPECT_EQ(all, got);
    EXPECT_TRUE(pty.readUntilQuiet(10).empty());
}

using KestrinModemLines = KestrinTest;

TEST_F(KestrinModemLines, ClosedPortAnswers0)
{
    EXPECT_EQ(0, SetDTR());
    EXPECT_EQ(0, ClrDTR());
    EXPECT_EQ(0, SetRTS());
    EXPECT_EQ(0, ClrRTS());
}

// A pty has no modem lines: the driver refuses and the calls say so, but the
// port stays usable.
TEST_F(KestrinModemLines, RefusedLineCallsLeaveThePortWorking)
{
    open();
    EXPECT_EQ(0, SetDTR());
    EXPECT_EQ(0, ClrDTR());
    EXPECT_EQ(0, SetRTS());
    EXPECT_EQ(0, ClrRTS());
    EXPECT_NE(nullptr, GetCommHandle());
    const Bytes request{0x55};
    pty.answer(1, {{0x46}});
    unsigned char reply[1] = {};
    EXPECT_EQ(KESTRIN_OK, SendData(request.data(), reply, 1, 500, 1, 0, true, 1));
    EXPECT_EQ(0x46, reply[0]);
}

} // namespace
