// The one clock of the program: every pause (Sleep) and every tick count the
// device code takes goes through it, so tests can run long waits in no time.
#ifndef ORVANE_PLATFORM_CLOCK_H
#define ORVANE_PLATFORM_CLOCK_H

#include <cstdint>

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
