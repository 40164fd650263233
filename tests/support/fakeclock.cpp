/*
 * Keeps a time that moves only on request: a sleep returns at once, adds its length and logs it.
 */
#include "tests/support/fakeclock.h"

void FakeClock::sleep(int ms)
{
    // A negative pause counts and is logged as zero.
    if (ms < 0)
        ms = 0;
    now_ += ms;
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.push_back(ms);
}

std::int64_t FakeClock::nowMs()
{
    return now_.load();
}

void FakeClock::advance(int ms)
{
    now_ += ms;
}

std::vector<int> FakeClock::sleeps() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

void FakeClock::clearSleeps()
{
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.clear();
}
