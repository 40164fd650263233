// What every end-to-end test needs besides its device: a host with plain
// values whose hex buffer is a vector, a progress counter, and a fake clock
// so that the routines' own pauses (retry, resynchronisation, last record)
// take no time. The library's time-outs stay real: they are the line's.
#ifndef ORVANE_TESTS_SIM_E2E_E2EFIXTURE_H
#define ORVANE_TESTS_SIM_E2E_E2EFIXTURE_H

#include "tests/support/fakeclock.h"
#include "protocol/devicemodel.h"
#include "protocol/snapshothost.h"
#include "protocol/transferresult.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace sim {

class E2eHost {
public:
    E2eHost(int typeCode, const char* family, const char* rate = "57600")
    {
        host.selection().typeCode = typeCode;
        host.selection().familyText = family;
        host.selection().oscillatorText = "11";
        host.selection().rateText = rate;
        host.onProcessMessages = [this] {
            if (abortAfter > 0 && ++messageRounds >= abortAfter)
                host.SetAbortRequested(true);
        };
    }

    FakeClock clock;
    ScopedClock scopedClock{clock};
    protocol::SnapshotHost host;
    std::vector<std::uint8_t> buffer;
    int progressCount = 0;
    protocol::ProgressFn progress = [this] { ++progressCount; };
    // The exit button: pressed at this round of pending messages (0: never).
    int abortAfter = 0;
    int messageRounds = 0;
};

inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed)
{
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), seed);
    return v;
}

// A destination pre-filled with a value no device sends here, so that a test
// sees which bytes a routine stored.
constexpr std::uint8_t kUntouched = 0xEE;

} // namespace sim

#endif
