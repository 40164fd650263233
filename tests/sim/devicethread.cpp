#include "devicethread.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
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

void RunAhead(int realTimePriority, int niceValue)
{
    sched_param param{};
    param.sched_priority = std::min(realTimePriority, sched_get_priority_max(SCHED_FIFO));
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
        return;
    // RLIMIT_NICE allows nice values down to 20 - limit; a thread's nice
    // value is its own (PRIO_PROCESS with a thread id).
    rlimit limit{};
    int nice = niceValue;
    if (::getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        nice = std::max(nice, 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40)));
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    if (nice < 0)
        ::setpriority(PRIO_PROCESS, tid, nice); // refused: an ordinary thread it stays
}

} // namespace

void RunAsDevice()
{
    RunAhead(kDeviceRealTimePriority, kDeviceNice);
}

void RunAsMeasuringHost()
{
    RunAhead(kHostRealTimePriority, kHostNice);
}

bool ThreadCall::polls() const
{
#ifdef SYS_poll
    if (number == SYS_poll)
        return state == Asleep;
#endif
    return state == Asleep && number == SYS_ppoll;
}

ThreadCall CurrentCall(long tid)
{
    ThreadCall call;
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    if (!in.is_open())
        return call;
    call.state = ThreadCall::Running;
    std::string first, a0, a1;
    if (!(in >> first) || first == "running")
        return call;
    call.state = ThreadCall::Asleep;
    call.number = std::strtol(first.c_str(), nullptr, 10);
    if (in >> a0 >> a1) {
        call.args[0] = std::strtoul(a0.c_str(), nullptr, 16);
        call.args[1] = std::strtoul(a1.c_str(), nullptr, 16);
    }
    return call;
}

} // namespace sim
