// A clock that never sleeps: sleep() only moves its own time forward and
// records the pause, so tests can check pulse timings. Thread-safe.
#ifndef ORVANE_TESTS_SUPPORT_FAKECLOCK_H
#define ORVANE_TESTS_SUPPORT_FAKECLOCK_H

#include "platform/clock.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class FakeClock : public Clock {
public:
    void sleep(int ms) override;
    std::int64_t nowMs() override;
    void advance(int ms);
    std::vector<int> sleeps() const;
    void clearSleeps();

private:
    std::atomic<std::int64_t> now_{0};
    mutable std::mutex mutex_;
    std::vector<int> sleeps_;
};

#endif
