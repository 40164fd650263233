#include "devicethread.h"

#include <algorithm>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {

namespace {

// Low among real-time priorities: above every ordinary thread, below the
// kernel's own real-time threads; a device ahead of the host measuring it.
constexpr int kDeviceRealTimePriority = 10;
constexpr int kHostRealTimePriority = 5;
// The nice values asked for when real-time scheduling is refused.
constexpr int kDeviceNice = -10;
constexpr int kHostNice = -5;

DevicePriority RunAhead(int realTimePriority, int niceValue)
{
    sched_param param{};
    param.sched_priority = std::min(realTimePriority, sched_get_priority_max(SCHED_FIFO));
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
        return DevicePriority::RealTime;
    // RLIMIT_NICE allows nice values down to 20 - limit; a thread's nice
    // value is its own (PRIO_PROCESS with a thread id).
    rlimit limit{};
    int nice = niceValue;
    if (::getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        nice = std::max(nice, 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40)));
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    if (nice < 0 && ::setpriority(PRIO_PROCESS, tid, nice) == 0)
        return DevicePriority::Raised;
    return DevicePriority::Ordinary;
}

} // namespace

DevicePriority RunAsDevice()
{
    return RunAhead(kDeviceRealTimePriority, kDeviceNice);
}

DevicePriority RunAsMeasuringHost()
{
    return RunAhead(kHostRealTimePriority, kHostNice);
}

} // namespace sim
