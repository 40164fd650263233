// A scripted link, a tracing fake clock and a host with plain values,
// installed for one test. Host actions land in the link's trace as "Green",
// "Red" and "RateIndex n".
#ifndef ORVANE_TESTS_PROTOCOL_PROTOCOLFIXTURE_H
#define ORVANE_TESTS_PROTOCOL_PROTOCOLFIXTURE_H

#include "protocol/devicemodel.h"
#include "protocol/snapshothost.h"
#include "tests/support/scriptedlink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class ProtocolTest : public ::testing::Test {
protected:
    ProtocolTest()
    {
        host.selection().typeCode = 0;
        host.selection().familyText = protocol::kFamilyBoard;
        host.selection().oscillatorText = "11";
        host.selection().rateText = "57600";
        host.onLinkGood = [this] { link.note("Green"); };
        host.onLinkFailed = [this] { link.note("Red"); };
        host.onRateIndex = [this](int i) { link.note("RateIndex " + std::to_string(i)); };
    }

    // No routine may ask for more reply than the buffer it passes holds.
    void TearDown() override { EXPECT_EQ(link.capacityViolations, 0); }

    void select(int code, const char* family)
    {
        host.selection().typeCode = code;
        host.selection().familyText = family;
    }

    // Trace entries that match one of the given names, in order.
    std::vector<std::string> traceOf(std::initializer_list<const char*> names) const
    {
        std::vector<std::string> out;
        for (const std::string& t : link.trace) {
            for (const char* n : names) {
                if (t.rfind(n, 0) == 0) {
                    out.push_back(t);
                    break;
                }
            }
        }
        return out;
    }

    ScriptedLink link;
    TracingClock clock{link};
    ScopedLink scopedLink{link};
    ScopedClock scopedClock{clock};
    protocol::SnapshotHost host;
};

#endif
