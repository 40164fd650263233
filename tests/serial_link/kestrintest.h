// Shared set-up of the export tests: one pty as COM1, the port closed and
// the program's settings (57600 baud, head 0x52) before each test, closed
// again after it.
#ifndef ORVANE_TESTS_KESTRINTEST_H
#define ORVANE_TESTS_KESTRINTEST_H

#include "serial_link/kestrin.h"
#include "tests/support/ptypair.h"

#include "devicethread.h"

#include <gtest/gtest.h>

#include <string>

// The input rate the tty's driver holds, in baud (termios2); -1 on failure.
int ttyInputRate(int fd);

// Opens `path` the way a terminal program does, without any lock, in a child
// process; as an unprivileged user when the test runs as root, because root
// passes the tty's exclusive mode. 0 when it opened, kCouldNotDropRoot when
// no unprivileged user could be had, else the errno.
constexpr int kCouldNotDropRoot = 250;
int openAsAnotherProgram(const std::string& path);

class KestrinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The exchanges' time-outs are what these tests measure.
        sim::RunAsMeasuringHost();
        ASSERT_TRUE(pty.isOpen());
        ClosePort();
        SetCommPort(1);
        SetCommBaud(57600);
        SetFrameHead(0x52);
    }
    void TearDown() override
    {
        pty.join();
        ClosePort();
    }
    void open() { ASSERT_EQ(KESTRIN_OK, OpenPort(8, 0, 0)); }

    PtyPair pty{1};
};

#endif
