// The test programs' own footing: every run keeps its files in a folder of
// its own that nobody (the user the tests play) reaches whatever TMPDIR is,
// nothing of a killed run stays behind, and a row of a table that did not
// run is never taken for one that passed.
#include "tests/support/hostilefiles.h"
#include "tests/support/testfolders/testfolders.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A run of the folders' own program (`mode`: hold or end), with TMPDIR as
// given (empty: as this run has it), and the folder it printed. A run still
// going when the test gives up is killed.
class ToolRun {
public:
    explicit ToolRun(const char* mode, const std::string& tmpdir = std::string())
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe: " << std::strerror(errno);
            return;
        }
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            if (!tmpdir.empty())
                ::setenv("TMPDIR", tmpdir.c_str(), 1);
            ::execl(ORVANE_TESTFOLDERS_TOOL, ORVANE_TESTFOLDERS_TOOL, mode, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        if (pid_ < 0) {
            ::close(out[0]);
            ADD_FAILURE() << "no child process: " << std::strerror(errno);
            return;
        }
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            folder_ += c;
        ::close(out[0]);
        EXPECT_FALSE(folder_.empty()) << "the run printed no folder";
    }
    ~ToolRun() { kill(); }
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

    const std::string& folder() const { return folder_; }

    // The exit code of the run, or -1 when it was killed.
    int wait()
    {
        if (pid_ <= 0)
            return -1;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR)
                break;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void kill()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

private:
    pid_t pid_ = -1;
    std::string folder_;
};

TEST(TestFolders, ARunKeepsItsFilesInAFolderOfItsOwnAndRemovesItWhenItEnds)
{
    const std::string own = testfolders::RunFolder();
    ASSERT_FALSE(own.empty()) << "this run has no folder of its own";
    EXPECT_STREQ(std::getenv("TMPDIR"), own.c_str());
    EXPECT_EQ(QDir::tempPath().toStdString(), own);
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u) << "not open to the users the tests play, as /tmp is";

    ToolRun run("end");
    ASSERT_FALSE(run.folder().empty());
    EXPECT_NE(run.folder(), own);
    EXPECT_EQ(run.wait(), 0);
    EXPECT_FALSE(Exists(run.folder())) << "a run that ended left " << run.folder();
}

// CTest ends a test at its time limit with SIGKILL: no exit handler runs.
// The next run removes what the killed one left, and so does the sweep CTest
// runs after the tests; a run still going keeps its folder.
TEST(TestFolders, AKilledRunsFolderGoesWithTheNextRunOrTheSweep)
{
    ToolRun killed("hold");
    ASSERT_FALSE(killed.folder().empty());
    ASSERT_TRUE(Exists(killed.folder() + "/closed"));
    killed.kill();
    ASSERT_TRUE(Exists(killed.folder())) << "nothing left to remove: the case is not set up";

    ToolRun next("end");
    EXPECT_EQ(next.wait(), 0);
    EXPECT_FALSE(Exists(killed.folder())) << "the next run left the killed run's folder";

    ToolRun killedAgain("hold");
    ToolRun going("hold");
    ASSERT_FALSE(killedAgain.folder().empty());
    ASSERT_FALSE(going.folder().empty());
    killedAgain.kill();
    ASSERT_TRUE(Exists(killedAgain.folder()));
    // A folder named for this very process with another start time: its id
    // was reused, and the run that made it is gone.
    const std::string tmp = std::getenv("TMPDIR");
    const std::string self = std::to_string(::getpid());
    const std::string reused = tmp + "/" + testfolders::kPrefix + self + "-1-reused";
    const std::string ours = tmp + "/" + testfolders::kPrefix + self + "-"
                             + std::to_string(testfolders::StartTimeOf(::getpid())) + "-ourown";
    ASSERT_EQ(::mkdir(reused.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(ours.c_str(), 0700), 0);

    const std::vector<std::string> removed = testfolders::Sweep();
    EXPECT_FALSE(Exists(killedAgain.folder())) << "the sweep left the killed run's folder";
    EXPECT_FALSE(Exists(reused)) << "the sweep took a reused process id for the run that made the folder";
    EXPECT_TRUE(Exists(going.folder())) << "the sweep removed the folder of a run still going";
    EXPECT_TRUE(Exists(ours)) << "the sweep removed a folder of this run";
    EXPECT_TRUE(Exists(testfolders::RunFolder()));
    EXPECT_EQ(std::count(removed.begin(), removed.end(), killedAgain.folder()), 1);
    going.kill();
    EXPECT_TRUE(testfolders::RemoveTree(ours));
}

// Root's TMPDIR may be a folder of 0700 (libpam-tmpdir gives root one): the
// rows that play nobody then could not reach their files. The run folder
// goes where nobody can.
TEST(TestFolders, NobodyReachesTheRunFolderWhateverTMPDIRIs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to play nobody";
    ASSERT_TRUE(hostile::CanPlayNobody());
    std::string priv = std::string(std::getenv("TMPDIR")) + "/private-XXXXXX";
    ASSERT_TRUE(::mkdtemp(priv.data()));
    ASSERT_EQ(::chmod(priv.c_str(), 0700), 0);
    const std::string user = priv + "/0";
    ASSERT_EQ(::mkdir(user.c_str(), 0755), 0);

    ToolRun run("hold", user);
    ASSERT_FALSE(run.folder().empty());
    const std::string probe = run.folder() + "/nobody's file";
    const int made = hostile::RunInChild(hostile::ChildOptions(true), [&] {
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
    });
    EXPECT_EQ(made, 0) << "nobody cannot make a file in " << run.folder();
    run.kill();
    testfolders::Sweep();
    EXPECT_TRUE(testfolders::RemoveTree(priv));
}

// What a test becomes when a row did not run, found in a child that plays
// the test's last moments: exit 0 skipped, 1 failed, 2 passed.
int OutcomeInChild(const std::function<void()>& rows)
{
    return hostile::RunInChild(hostile::ChildOptions(), [&] {
        std::printf("(a child that plays a test; what it reports is expected)\n");
        rows();
        const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
        return result->Failed() ? 1 : result->Skipped() ? 0 : 2;
    });
}

TEST(RowsNotRun, AreNeverTakenForRowsThatPassed)
{
    EXPECT_EQ(OutcomeInChild([] { hostile::RowNotRun("a row", "no such means here"); }), 0)
        << "a test with a row not run did not end as skipped";
    EXPECT_EQ(OutcomeInChild([] {
                  hostile::RowNotRun("a row", "no such means here");
                  ADD_FAILURE() << "another row failed";
              }),
              1)
        << "a row not run hid another row's failure";
}

// Taken away from root: the right to change its user and groups.
bool DropSetuid()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned dropped = (1u << CAP_SETUID) | (1u << CAP_SETGID);
    for (auto& d : data) {
        d.effective &= ~dropped;
        d.permitted &= ~dropped;
        d.inheritable &= ~dropped;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

TEST(RowsNotRun, RootThatCannotPlayNobodyFailsTheTest)
{
    if (::geteuid() != 0) {
        // No root to play other users: a real absence, no failure.
        EXPECT_EQ(OutcomeInChild([] {
                      if (!hostile::CanPlayNobody())
                          hostile::RowNotRun("a row that plays nobody", "needs root");
                  }),
                  0);
        return;
    }
    EXPECT_EQ(OutcomeInChild([] {
                  if (!DropSetuid()) {
                      std::printf("cannot take setuid away\n");
                      std::fflush(nullptr);
                      ::_exit(hostile::kCannotStart);
                  }
                  if (!hostile::HasUnprivilegedUser())
                      hostile::RowNotRun("a row that plays nobody", "needs root");
              }),
              1)
        << "root that cannot become nobody let a row go unrun";
}

} // namespace
