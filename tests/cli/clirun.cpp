/*
 * Starts one child program with chosen arguments, environment and standard streams, then collects
 * how it ended and what it wrote. The constructor prepares everything and forks; Wait reaps the
 * child and only then reads the files in its temporary folder, or the text drained from the
 * terminal. A pid_ above zero marks a child not yet reaped: Wait resets it, and the destructor
 * kills what is left before it removes the folder.
 */
#include "clirun.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace clitest {

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Takes what the terminal holds at this moment: the zero timeout keeps poll from blocking, so Wait
// can call this between its checks on the child. A hangup without data or a failed read ends the
// loop too.
void DrainInto(int fd, std::string& text)
{
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
            return;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return;
        text.append(buf, std::size_t(n));
    }
}

} // namespace

CliChild::CliChild(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                   bool errTerminal)
{
    char pattern[] = "/tmp/orvane-cli-run-XXXXXX";
    // After an early return pid_ is still -1, and Wait gives the default result: status -1, signal
    // 0.
    if (!::mkdtemp(pattern))
        return;
    dir_ = pattern;
    int slave = -1;
    if (errTerminal && ::openpty(&ptyMaster_, &slave, nullptr, nullptr, nullptr) != 0)
        return;
    const std::string out = dir_ + "/out";
    const std::string err = dir_ + "/err";
    // Everything the child needs is made before the fork: the simulators'
    // threads run in this process, and only async-signal-safe calls may
    // follow a fork here (an allocation could wait on a lock forever).
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (env.find(name) == env.end())
            environment.push_back(entry);
    }
    for (const auto& [name, value] : env)
        if (!value.empty())
            environment.push_back(name + "=" + value);
    // These pointers refer into the strings of `environment`, which must not grow from here on: a
    // reallocation would leave them dangling.
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = ORVANE_CLI_PATH;
    std::vector<std::string> copy = args;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    sigset_t none;
    sigemptyset(&none);

    pid_ = ::fork();
    if (pid_ != 0) {
        if (slave >= 0)
            ::close(slave);
        return;
    }
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int e = slave >= 0 ? slave : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int n = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Status 127 reports a failed set-up or execve, as a shell does for a command it cannot find.
    if (o < 0 || e < 0 || n < 0 || ::dup2(n, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
        ::_exit(127);
    // The test's signal dispositions are not the shell's.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
}

CliChild::~CliChild()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (ptyMaster_ >= 0)
        ::close(ptyMaster_);
    if (!dir_.empty())
        std::system(("rm -rf '" + dir_ + "'").c_str());
}

CliResult CliChild::Wait(int limitMs)
{
    CliResult r;
    if (pid_ <= 0)
        return r;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int status = 0;
    for (;;) {
        // A terminal buffers only a limited amount; without this a child that writes more would
        // block until the limit.
        if (ptyMaster_ >= 0)
            DrainInto(ptyMaster_, terminalText_);
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_)
            break;
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Once reaped, the number may belong to another process, which the destructor must not kill.
    pid_ = -1;
    // Takes what was written between the last drain and the end.
    if (ptyMaster_ >= 0)
        DrainInto(ptyMaster_, terminalText_);
    if (WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    r.out = ReadAll(dir_ + "/out");
    r.err = ptyMaster_ >= 0 ? terminalText_ : ReadAll(dir_ + "/err");
    return r;
}

CliResult RunCli(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
{
    CliChild child(args, env);
    return child.Wait();
}

} // namespace clitest
