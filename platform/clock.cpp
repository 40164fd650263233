#include "platform/clock.h"

#include <atomic>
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
