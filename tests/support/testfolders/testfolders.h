// Every test program keeps its temporary files in a folder of its own run,
// made before main() and given to it as TMPDIR, so QTemporaryDir and the
// children it starts use it too. The folder's name carries the process id
// and start time of the run that made it: a run that ends removes its own,
// and one killed (CTest's time limit sends SIGKILL) is removed by the next
// run, or by the sweep CTest runs after the tests.
#ifndef ORVANE_TESTS_SUPPORT_TESTFOLDERS_TESTFOLDERS_H
#define ORVANE_TESTS_SUPPORT_TESTFOLDERS_TESTFOLDERS_H

#include <string>
#include <vector>

#include <sys/types.h>

namespace testfolders {

// "orvane-test-" PID "-" START "-" six random characters.
constexpr const char* kPrefix = "orvane-test-";

// The folder of this run; empty when none could be made (TMPDIR is then
// left as it was).
const std::string& RunFolder();

// Where run folders go: the caller's TMPDIR, else /tmp, else /var/tmp. As
// root, only one that nobody (the user the tests play) can pass through,
// since the tests hand folders in it to nobody; an empty string when there
// is none.
std::string BaseFolder();

// The start time of process `pid` in clock ticks since boot, or -1 when it
// is gone.
long long StartTimeOf(pid_t pid);

// The run folder `name` (a name in a base folder) belongs to a run that is
// gone: its process has ended, or its id now names another process.
bool OwnerIsGone(const std::string& name);

// Removes the run folders in `base` of this user whose runs are gone; the
// names it removed.
std::vector<std::string> SweepFolder(const std::string& base);

// SweepFolder over every folder run folders may be in.
std::vector<std::string> Sweep();

// Removes `path` and everything below it that is on the same file system,
// whatever the tests left there (folders without rights, files of other
// users where this user may remove them). Never follows a link.
bool RemoveTree(const std::string& path);

} // namespace testfolders

#endif
