// orvane-testfolders sweep: removes the run folders of test runs that are
// gone (CTest runs it after the tests). orvane-testfolders hold|end: a run
// that prints its folder, leaves files there as a test would (one in a
// folder closed to everyone), then waits to be killed or ends.
#include "tests/support/testfolders/testfolders.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "sweep") == 0) {
        for (const std::string& removed : testfolders::Sweep())
            std::printf("removed %s\n", removed.c_str());
        return 0;
    }
    if (std::strcmp(mode, "hold") != 0 && std::strcmp(mode, "end") != 0) {
        std::fprintf(stderr, "usage: %s sweep|hold|end\n", argv[0]);
        return 2;
    }
    const std::string& folder = testfolders::RunFolder();
    if (folder.empty())
        return 1;
    const std::string closed = folder + "/closed";
    const std::string file = closed + "/image.hex";
    if (::mkdir(closed.c_str(), 0700) != 0)
        return 1;
    const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0 || ::write(made, "old", 3) != 3 || ::close(made) != 0 || ::chmod(closed.c_str(), 0) != 0)
        return 1;
    std::printf("%s\n", folder.c_str());
    std::fflush(stdout);
    if (std::strcmp(mode, "end") == 0)
        return 0;
    for (;;)
        ::pause();
}
