// SetDTR, ClrDTR, SetRTS and ClrRTS at the library's function boundary: a
// pty has no modem lines, so the driver request below the port records
// which line each export moves, and which way, and answers as told.
#include "serial_link/kestrin.h"
#include "serial_link/posixserial.h"
#include "tests/support/ptypair.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Request {
    int fd;
    kestrin::ModemLine line;
    bool raise;
};

std::vector<Request> requests;
bool driverAccepts = true;

bool recordRequest(int fd, kestrin::ModemLine line, bool raise)
{
    requests.push_back({fd, line, raise});
    return driverAccepts;
}

class KestrinModemLineRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.isOpen());
        previous = kestrin::replaceModemLineRequest(recordRequest);
        requests.clear();
        driverAccepts = true;
        ClosePort();
        SetCommPort(1);
    }
    void TearDown() override
    {
        ClosePort();
        kestrin::replaceModemLineRequest(previous);
    }

    PtyPair pty{1};
    kestrin::ModemLineRequest previous = nullptr;
};

TEST_F(KestrinModemLineRequests, EachCallMovesItsOwnLineAndReportsTheDriversAnswer)
{
    using kestrin::ModemLine;
    struct Case {
        const char* name;
        int (*call)();
        ModemLine line;
        bool raise;
    };
    const Case cases[] = {{"SetDTR", SetDTR, ModemLine::Dtr, true},
                          {"ClrDTR", ClrDTR, ModemLine::Dtr, false},
                          {"SetRTS", SetRTS, ModemLine::Rts, true},
                          {"ClrRTS", ClrRTS, ModemLine::Rts, false}};
    ASSERT_EQ(KESTRIN_OK, OpenPort(8, 0, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool accepts : {true, false}) {
            requests.clear();
            driverAccepts = accepts;
            EXPECT_EQ(accepts ? 1 : 0, c.call());
            ASSERT_EQ(1u, requests.size());
            EXPECT_EQ(c.line, requests[0].line);
            EXPECT_EQ(c.raise, requests[0].raise);
            EXPECT_GE(requests[0].fd, 0);
        }
    }
}

// Closed, every call answers 0 and asks nothing of a driver.
TEST_F(KestrinModemLineRequests, AClosedPortAsksNothing)
{
    for (int (*call)() : {SetDTR, ClrDTR, SetRTS, ClrRTS}) {
        EXPECT_EQ(0, call());
    }
    EXPECT_TRUE(requests.empty());
}

} // namespace
