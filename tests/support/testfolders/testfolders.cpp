#include "tests/support/testfolders/testfolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testfolders {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when nobody may pass through `path`, found out as nobody in a child;
// false also where root cannot become nobody.
bool NobodyReaches(const std::string& path)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const bool reaches = ::setgroups(0, nullptr) == 0 && ::setgid(kNoGroup) == 0 && ::setuid(kNobody) == 0
                             && ::access(path.c_str(), X_OK) == 0;
        ::_exit(reaches ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool CanBecomeNobody()
{
    return NobodyReaches("/");
}

std::vector<std::string> Candidates()
{
    std::vector<std::string> all;
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir && tmpdir[0] == '/')
        all.emplace_back(tmpdir);
    all.emplace_back("/tmp");
    all.emplace_back("/var/tmp");
    return all;
}

// The process id and start time a run folder's name gives; false for a name
// that is no run folder's.
bool ParseName(const std::string& name, pid_t& pid, long long& start)
{
    const std::string prefix = kPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0)
        return false;
    unsigned long long p = 0, s = 0;
    char rest[16] = {};
    if (std::sscanf(name.c_str() + prefix.size(), "%llu-%llu-%15s", &p, &s, rest) != 3
        || std::strlen(rest) != 6 || p == 0 || p > 0x7fffffffULL)
        return false;
    pid = static_cast<pid_t>(p);
    start = static_cast<long long>(s);
    return true;
}

bool RemoveAt(int parent, const char* name, dev_t dev)
{
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    // Something mounted there is not the tests' to remove.
    if (st.st_dev != dev)
        return false;
    // A folder a test closed to its own user opens again for the removal.
    if (st.st_uid == ::geteuid() && (st.st_mode & 0700) != 0700)
        (void)::fchmodat(parent, name, 0700, 0);
    bool all = true;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* d = ::fdopendir(fd)) {
            std::vector<std::string> names;
            while (const dirent* e = ::readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.emplace_back(e->d_name);
            }
            for (const std::string& n : names)
                all = RemoveAt(::dirfd(d), n.c_str(), dev) && all;
            ::closedir(d);
        } else {
            ::close(fd);
        }
    }
    return (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && all;
}

struct Run {
    std::string folder;
    pid_t owner = 0;
};

Run& TheRun()
{
    static Run run;
    return run;
}

void RemoveOwnFolder()
{
    const Run& run = TheRun();
    // A forked child that calls exit() leaves the folder to its parent.
    if (!run.folder.empty() && ::getpid() == run.owner)
        RemoveTree(run.folder);
}

void MakeRunFolder()
{
    Run& run = TheRun();
    const std::string base = BaseFolder();
    if (base.empty()) {
        std::fprintf(stderr, "no folder for this run's temporary files: nobody reaches none of TMPDIR, "
                             "/tmp, /var/tmp\n");
        return;
    }
    Sweep();
    const pid_t self = ::getpid();
    std::string name = base + "/" + kPrefix + std::to_string(self) + "-"
                       + std::to_string(std::max(0LL, StartTimeOf(self))) + "-XXXXXX";
    if (!::mkdtemp(name.data())) {
        std::fprintf(stderr, "cannot make %s: %s\n", name.c_str(), std::strerror(errno));
        return;
    }
    // As /tmp is: every user of the tests may make files there, and remove
    // only their own.
    if (::chmod(name.c_str(), 01777) != 0) {
        std::fprintf(stderr, "cannot open %s to every user: %s\n", name.c_str(), std::strerror(errno));
        RemoveTree(name);
        return;
    }
    run.folder = name;
    run.owner = self;
    ::setenv("TMPDIR", name.c_str(), 1);
    std::atexit(RemoveOwnFolder);
}

} // namespace

const std::string& RunFolder()
{
    return TheRun().folder;
}

std::string BaseFolder()
{
    const std::vector<std::string> all = Candidates();
    const bool root = ::geteuid() == 0;
    const bool playsNobody = root && CanBecomeNobody();
    for (const std::string& c : all) {
        if (!IsFolder(c) || ::access(c.c_str(), W_OK | X_OK) != 0)
            continue;
        if (!playsNobody || NobodyReaches(c))
            return c;
    }
    return std::string();
}

long long StartTimeOf(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    char buffer[1024];
    ssize_t n = -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        n = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
    }
    if (n <= 0) {
        // Without /proc, a process that is there counts as the one named.
        if (::access("/proc/self/stat", R_OK) != 0 && (::kill(pid, 0) == 0 || errno == EPERM))
            return 0;
        return -1;
    }
    buffer[n] = '\0';
    // The name in parentheses may hold anything; the fields after it start
    // with the third, and the start time is the twenty-second.
    const char* at = std::strrchr(buffer, ')');
    if (!at)
        return -1;
    ++at;
    for (int field = 3; field < 22; ++field) {
        while (*at == ' ')
            ++at;
        while (*at && *at != ' ')
            ++at;
        if (!*at)
            return -1;
    }
    char* end = nullptr;
    const long long start = std::strtoll(at, &end, 10);
    return end != at ? start : -1;
}

bool OwnerIsGone(const std::string& name)
{
    pid_t pid = 0;
    long long start = 0;
    if (!ParseName(name, pid, start))
        return false;
    const long long now = StartTimeOf(pid);
    if (now < 0)
        return true;
    return now != 0 && start != 0 && now != start;
}

std::vector<std::string> SweepFolder(const std::string& base)
{
    std::vector<std::string> removed;
    const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return removed;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return removed;
    }
    std::vector<std::string> gone;
    while (const dirent* e = ::readdir(d)) {
        struct stat st {};
        if (OwnerIsGone(e->d_name) && ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
            gone.emplace_back(e->d_name);
    }
    for (const std::string& n : gone) {
        struct stat st {};
        if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && RemoveAt(fd, n.c_str(), st.st_dev))
            removed.push_back(base + "/" + n);
    }
    ::closedir(d);
    return removed;
}

std::vector<std::string> Sweep()
{
    std::vector<std::string> removed;
    for (const std::string& c : Candidates()) {
        for (std::string& r : SweepFolder(c))
            removed.push_back(std::move(r));
    }
    return removed;
}

bool RemoveTree(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    return RemoveAt(AT_FDCWD, path.c_str(), st.st_dev);
}

} // namespace testfolders

// Before main(), and before any test's own objects: the tests find TMPDIR
// set when they start.
__attribute__((constructor(101))) static void OrvaneMakeTestRunFolder()
{
    testfolders::MakeRunFolder();
}
