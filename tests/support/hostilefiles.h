// What a user's machine can put under a file name: FIFOs, devices, folders,
// links, a full disk, a folder that takes no new file, a file that cannot be
// read, a file mounted over itself. Shared by the tests of every reader and writer of the user's files.
#ifndef ORVANE_TESTS_SUPPORT_HOSTILEFILES_H
#define ORVANE_TESTS_SUPPORT_HOSTILEFILES_H

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_HOSTILE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define ORVANE_HOSTILE_SANITIZED 1
#endif
#endif
#ifdef ORVANE_HOSTILE_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace hostile {

constexpr uid_t kNobody = 65534;
constexpr int kCannotStart = 77;

// A row of a table that this machine cannot run, for want of what it is
// about (no root to play other users, no mount namespace). The row is
// recorded as skipped: the test then ends as skipped, never as passed, and
// as failed when another row failed. A row the machine could run but that
// failed to set itself up is a failure instead (ADD_FAILURE).
inline void RowNotRun(const char* row, const char* why)
{
    std::printf("[ ROW NOT RUN ] %s: %s\n", row, why);
    ::testing::internal::AssertHelper(::testing::TestPartResult::kSkip, __FILE__, __LINE__,
                                      (std::string(row) + " not run: " + why).c_str()) = ::testing::Message();
}

// Watches a FIFO from the other end, so that a program that opens it shows
// up instead of hanging the test. A reader blocked in its open is let go by
// a writer that comes and leaves at once (the reader then sees an empty
// pipe), and is counted; a writer blocked in its open is let go by a reader
// that takes what it writes, and its bytes are counted.
class FifoWatch {
public:
    explicit FifoWatch(const std::string& path) : path_(path)
    {
        // A writer cut off mid-write gets EPIPE instead of ending the tests.
        ::signal(SIGPIPE, SIG_IGN);
        thread_ = std::thread([this] { Run(); });
    }
    ~FifoWatch()
    {
        stop_ = true;
        thread_.join();
    }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    bool opened() const { return readers_ > 0 || writers_ > 0 || bytes_ > 0; }

private:
    void Run()
    {
        char sink[4096];
        while (!stop_) {
            // A write end opens without blocking only while a reader is there.
            const int w = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (w >= 0) {
                ++readers_;
                ::close(w);
            }
            // Without a writer the read end sees the end at once; with one
            // it sees data or "try again", and drains until the writer goes.
            const int r = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (r >= 0) {
                for (int idle = 0; idle < 200;) {
                    const ssize_t n = ::read(r, sink, sizeof sink);
                    if (n == 0)
                        break;
                    if (n > 0) {
                        bytes_ += n;
                        idle = 0;
                    } else {
                        ++writers_;
                        ++idle;
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
                ::close(r);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long> readers_{0};
    std::atomic<long> writers_{0};
    std::atomic<long> bytes_{0};
};

inline bool MakeFifo(const std::string& path)
{
    return ::mkfifo(path.c_str(), 0666) == 0;
}

// A character device of our own (/dev/zero's numbers) where the machine lets
// us make one, else a link to /dev/zero: a write that wrongly goes ahead
// never replaces the machine's own node.
inline bool MakeZeroDevice(const std::string& path)
{
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0)
        return true;
    return ::symlink("/dev/zero", path.c_str()) == 0;
}

inline bool IsFifo(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A node that is no regular file, made under a given name.
struct NodeKind {
    const char* name;
    std::function<bool(const std::string&)> make;
};

// FIFO, character device, folder (unless left out) and a link to a FIFO made
// at fifoElsewhere: what a reader must never wait on and a writer never fill.
inline std::vector<NodeKind> NoRegularFileKinds(const std::string& fifoElsewhere, bool withFolder = true)
{
    std::vector<NodeKind> kinds{{"FIFO", MakeFifo}, {"character device", MakeZeroDevice}};
    if (withFolder)
        kinds.push_back({"directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; }});
    kinds.push_back({"link to a FIFO", [fifoElsewhere](const std::string& p) {
                         return MakeFifo(fifoElsewhere) && ::symlink(fifoElsewhere.c_str(), p.c_str()) == 0;
                     }});
    return kinds;
}

// A watch on the FIFO that `real` (a name with its links resolved) is, if it is one.
inline std::unique_ptr<FifoWatch> WatchIfFifo(const std::string& real)
{
    return IsFifo(real) ? std::make_unique<FifoWatch>(real) : nullptr;
}

struct ChildOptions {
    ChildOptions(bool unprivileged_ = false, long long fileSizeLimit_ = -1, std::string cacheHome_ = {})
        : unprivileged(unprivileged_), fileSizeLimit(fileSizeLimit_), cacheHome(std::move(cacheHome_))
    {
    }
    bool unprivileged;       // run as nobody, so that permission bits bind for root too
    long long fileSizeLimit; // RLIMIT_FSIZE in bytes: the disk is full beyond it
    std::string cacheHome;   // the child's XDG_CACHE_HOME (empty: as it is)
};

// A folder at `path` that nobody (the unprivileged user of the children) can
// write, as a user's own cache folder is.
inline std::string NobodysFolder(const std::string& path)
{
    ::mkdir(path.c_str(), 0700);
    if (::geteuid() == 0)
        (void)::chown(path.c_str(), kNobody, kNobody);
    return path;
}

// True when `can` holds in a child process: what the machine allows is
// found out there, before a case runs, so that the case's own failure to
// set itself up is never taken for a machine without the means.
inline bool Probe(const std::function<bool()>& can)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0)
        ::_exit(can() ? 0 : 1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Root, and a child can become nobody. Root that cannot (no such user in
// this user namespace, setuid taken away) fails the test that asks: its
// rows that play nobody would otherwise pass unrun.
inline bool CanPlayNobody()
{
    if (::geteuid() != 0)
        return false;
    if (Probe(
            [] { return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0; }))
        return true;
    ADD_FAILURE() << "running as root, yet a child cannot become nobody (uid " << kNobody << ")";
    return false;
}

// A user for whom permission bits bind, for the children to write as: the
// user itself, or nobody under root.
inline bool HasUnprivilegedUser()
{
    return ::geteuid() != 0 || CanPlayNobody();
}

// Runs `body` in a child process and gives its exit code. A child that dies
// by a signal (a crash, an abort), or that cannot set up its case (becoming
// nobody, the size limit, or `body` returning kCannotStart), fails the test
// and gives -1: whether the machine has the means is probed before.
inline int RunInChild(const ChildOptions& options, const std::function<int()>& body)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "no child process: " << std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
#ifdef ORVANE_HOSTILE_SANITIZED
        // A fault a sanitizer reports ends the child by a signal, as the
        // fault would have, not with an exit code a case could mean.
        __sanitizer_set_death_callback([] {
            ::signal(SIGABRT, SIG_DFL);
            std::abort();
        });
#endif
        if (!options.cacheHome.empty())
            ::setenv("XDG_CACHE_HOME", options.cacheHome.c_str(), 1);
        if (options.unprivileged && ::geteuid() == 0
            && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            std::fprintf(stderr, "cannot become nobody: %s\n", std::strerror(errno));
            ::_exit(kCannotStart);
        }
        if (options.fileSizeLimit >= 0) {
            // Past the limit a write fails with EFBIG, as on a full disk.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                               static_cast<rlim_t>(options.fileSizeLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                std::fprintf(stderr, "cannot limit the file size: %s\n", std::strerror(errno));
                ::_exit(kCannotStart);
            }
        }
        const int code = body();
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "lost the child: " << std::strerror(errno);
            return -1;
        }
    }
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "the child died by signal " << WTERMSIG(status) << " ("
                      << ::strsignal(WTERMSIG(status)) << ")";
        return -1;
    }
    if (!WIFEXITED(status)) {
        ADD_FAILURE() << "the child ended with status " << status;
        return -1;
    }
    if (WEXITSTATUS(status) == kCannotStart) {
        ADD_FAILURE() << "the child could not set up its case";
        return -1;
    }
    return WEXITSTATUS(status);
}

// Sets an environment variable for a scope and puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// The user's cache and runtime folders (where recovery copies and stand-in
// locks go) moved into `folder` for a scope, so a test keeps to its own.
class OwnUserFolders {
public:
    explicit OwnUserFolders(const std::string& folder)
        : cache_("XDG_CACHE_HOME", MadeFolder(folder + "/cache")),
          runtime_("XDG_RUNTIME_DIR", MadeFolder(folder + "/runtime"))
    {
    }

private:
    static std::string MadeFolder(const std::string& path)
    {
        ::mkdir(path.c_str(), 0700);
        return path;
    }
    ScopedEnv cache_;
    ScopedEnv runtime_;
};

// A folder that takes no new file for an unprivileged user, holding files
// that user owns: `folder` becomes root's and read-only, `files` nobody's.
// Returns false when the tests cannot play nobody (no root).
inline bool MakeClosedFolder(const std::string& parent, const std::string& folder,
                             std::initializer_list<std::string> files)
{
    if (!CanPlayNobody())
        return false;
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0 || ::chmod(parent.c_str(), (st.st_mode & 07777) | 0001) != 0)
        return false;
    for (const std::string& f : files) {
        if (::chown(f.c_str(), kNobody, kNobody) != 0)
            return false;
    }
    return ::chmod(folder.c_str(), 0555) == 0;
}

// A folder that takes no new file for the user the children write as
// (nobody under root, else the user itself), holding files that user owns;
// see HasUnprivilegedUser. Opened again when it goes, so that the test's
// folder can be removed.
class ClosedFolder {
public:
    ClosedFolder(const std::string& parent, const std::string& folder,
                 std::initializer_list<std::string> files)
        : folder_(folder)
    {
        made_ =
            ::geteuid() == 0 ? MakeClosedFolder(parent, folder, files) : ::chmod(folder.c_str(), 0555) == 0;
    }
    ~ClosedFolder()
    {
        if (made_)
            ::chmod(folder_.c_str(), 0755);
    }
    ClosedFolder(const ClosedFolder&) = delete;
    ClosedFolder& operator=(const ClosedFolder&) = delete;

    bool made() const { return made_; }

private:
    std::string folder_;
    bool made_ = false;
};

// Mounts a file over itself, as a container's bound file is: its name then
// refuses a rename (EBUSY) while the file takes writes. The mount lives in a
// mount namespace of the calling process's own, so call it in a child
// (RunInChild); false where the machine does not allow it.
inline bool MountOverItself(const std::string& path)
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
           && ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Gives the calling process a user database of its own: `passwd` and
// `group` (the files' lines) over /etc/passwd and /etc/group, in a mount
// namespace of its own (inside a user namespace of its own where the caller
// is not root, mapping only its own ids). Call it in a child (RunInChild,
// Probe); false where the machine does not allow it.
inline bool OwnUserDatabase(const std::string& folder, const std::string& passwd, const std::string& group)
{
    const auto put = [](const std::string& path, const std::string& text) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        return fd >= 0 && ::close(fd) == 0 && written;
    };
    const std::string passwdFile = folder + "/passwd." + std::to_string(::getpid());
    const std::string groupFile = folder + "/group." + std::to_string(::getpid());
    if (!put(passwdFile, passwd) || !put(groupFile, group))
        return false;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        const std::string uidMap = std::to_string(uid) + " " + std::to_string(uid) + " 1\n";
        const std::string gidMap = std::to_string(gid) + " " + std::to_string(gid) + " 1\n";
        if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", uidMap)
            || !put("/proc/self/gid_map", gidMap))
            return false;
    } else if (::unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
           && ::mount(passwdFile.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0
           && ::mount(groupFile.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
}

} // namespace hostile

#endif
