// The one clock of the program: every pause (Sleep) and every tick count the
// device code takes goes through it, so tests can run long waits in no time.
#ifndef ORVANE_PLATFORM_CLOCK_H
#define ORVANE_PLATFORM_CLOCK_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class Clock {
public:
    virtual ~Clock() = default;
    virtual void sleep(int ms) = 0;
    // Milliseconds on a monotonic scale.
    virtual std::int64_t nowMs() = 0;
};

// The clock in force; the real one unless a test installed another.
Clock& appClock();
// Installs `c` (nullptr restores the real clock). Returns the previous one.
Clock* setAppClock(Clock* c);

// A clock that never sleeps: sleep() only moves its own time forward and
// records the pause, so tests can check pulse timings. Thread-safe.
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

// Installs a clock for the lifetime of the guard.
class ScopedClock {
public:
    explicit ScopedClock(Clock& c) : previous_(setAppClock(&c)) {}
    ~ScopedClock() { setAppClock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

#endif
