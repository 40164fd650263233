#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace {

class SystemClock : public Clock {
public:
    void sleep(int ms) override
    {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    std::int64_t nowMs() override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

SystemClock systemClock;
std::atomic<Clock*> current{&systemClock};

} // namespace

Clock& appClock()
{
    return *current.load();
}

Clock* setAppClock(Clock* c)
{
    return current.exchange(c ? c : &systemClock);
}

void FakeClock::sleep(int ms)
{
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
