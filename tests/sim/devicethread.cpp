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
// kernel's own real-time threads.
constexpr int kDeviceRealTimePriority = 10;
// The nice value asked for when real-time scheduling is refused.
constexpr int kDeviceNice = -10;

} // namespace

DevicePriority RunAsDevice()
{
    sched_param param{};
    param.sched_priority = std::min(kDeviceRealTimePriority, sched_get_priority_max(SCHED_FIFO));
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
        return DevicePriority::RealTime;
    // RLIMIT_NICE allows nice values down to 20 - limit; a thread's nice
    // value is its own (PRIO_PROCESS with a thread id).
    rlimit limit{};
    int nice = kDeviceNice;
    if (::getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        nice = std::max(nice, 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40)));
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    if (nice < 0 && ::setpriority(PRIO_PROCESS, tid, nice) == 0)
        return DevicePriority::Raised;
    return DevicePriority::Ordinary;
}

} // namespace sim
