// orvane-cli against the paced simulators: a board and a chip read and
// program run by the program as a user runs it (a child process), set
// against the line time of their characters and against the same operation
// run in this process through the operation core, with no process, option
// parsing or file around it. The last rows run four chips on four ports at
// once and set that against one alone.
//
//   bench_cli [--full]
//
// By default 60 KB of a board (bank 0 below its I/O map) and 16 KB of a chip
// at 115200 baud; --full takes four board banks and a 64 KB chip at 57600.
// Columns: wall seconds of the command line and of the core in process,
// the line time, the command line over the line, and its own share (command
// line over core). The load average goes with the figures.
#include "boardsimulator.h"
#include "chipsimulator.h"
#include "devicethread.h"
#include "kestrinsession.h"

#include "controls/hexedit_model.h"
#include "opcore/opcore.h"
#include "protocol/devicemodel.h"
#include "protocol/snapshothost.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBoardBaud = 57600;
constexpr int kBoardPage = 256;
// Characters that cross the line one after another per exchange (see
// operations_bench.cpp for how they are counted).
constexpr int kBoardReadChars = 11 + 4 + kBoardPage + 1;
constexpr int kBoardWriteChars = 4 + 4 + kBoardPage + 1 + 5;
constexpr int kChipReadChars = 22 + (62 - 21);
constexpr int kChipWriteChars = 44 + (46 - 43);

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double LineSeconds(long long chars, int baud)
{
    return double(chars) * 10.0 / double(baud);
}

std::vector<unsigned char> Pattern(std::size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    unsigned x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>((x >> 16) % 0xFF); // never 0xFF: every byte is used
    }
    return v;
}

std::string WriteHex(const std::string& path, const std::vector<unsigned char>& image)
{
    std::string text;
    hexedit::FormatIntelHex(image.data(), image.size(), 0, text);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The scheduling of the timed host thread, which the command line's runs
// get too: the share compares code, not priorities on a busy machine.
int hostPolicy = SCHED_OTHER;
sched_param hostParam{};

pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<std::string> copy = args;
    std::string program = ORVANE_CLI_PATH;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (hostPolicy != SCHED_OTHER) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSCHEDULER);
        posix_spawnattr_setschedpolicy(&attributes, hostPolicy);
        posix_spawnattr_setschedparam(&attributes, &hostParam);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool Succeeded(pid_t pid)
{
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Wall time of one orvane-cli run; negative when it failed.
double TimeCli(const std::vector<std::string>& args)
{
    const auto t0 = Clock::now();
    const bool ok = Succeeded(Spawn(args));
    const double s = Seconds(Clock::now() - t0);
    return ok ? s : -1;
}

// Wall time of the same operation through the core in this process.
double TimeCore(const std::string& device, int typeCode, const char* family, int baud,
                const std::function<int(protocol::ITargetHost&)>& op)
{
    protocol::HostSelection s;
    s.typeCode = typeCode;
    s.familyText = family;
    s.oscillatorText = "11";
    s.rateText = std::to_string(baud);
    protocol::SnapshotHost host(s);
    const auto t0 = Clock::now();
    sim::KestrinSession port(device, baud);
    int r = port.openResult();
    if (r == 0 && protocol::FamilyOf(typeCode) == protocol::DeviceFamily::Isp)
        r = opcore::StartIspSession(host, true) ? 0 : 2;
    if (r == 0)
        r = op(host);
    const double sec = Seconds(Clock::now() - t0);
    return r == 0 ? sec : -1;
}

void Row(const char* name, std::size_t bytes, double cli, double core, double line)
{
    std::printf("%-16s %7zu %9.3f %9.3f %9.3f %8.4f %8.4f\n", name, bytes, cli, core, line, cli / line,
                cli / core);
}

void LoadAverage()
{
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

} // namespace

int main(int argc, char** argv)
{
    const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
    const int chipBaud = full ? 57600 : 115200;
    const std::uint32_t boardEnd = full ? 0x3EFFF : 0xEFFF;
    const std::uint32_t chipEnd = full ? 0xFFFF : 0x3FFF;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    sim::RunAsMeasuringHost();
    pthread_getschedparam(pthread_self(), &hostPolicy, &hostParam);
    std::printf("host scheduling: %s\n",
                hostPolicy == SCHED_OTHER ? "normal" : "real-time, for both the command line and the core");
    LoadAverage();
    char dir[] = "/tmp/orvane-cli-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string folder = dir;
    std::printf("%-16s %7s %9s %9s %9s %8s %8s\n", "operation", "bytes", "cli s", "core s", "line s",
                "cli/line", "share");

    // Board: the file's banks below their I/O maps.
    {
        sim::BoardSimulator board(0);
        board.setPacing(true);
        std::vector<unsigned char> image(boardEnd + 1, 0xFF);
        int pages = 0;
        for (std::uint32_t bank = 0; bank <= boardEnd; bank += 0x10000) {
            const auto p = Pattern(0xF000, bank >> 16);
            std::copy(p.begin(), p.end(), image.begin() + bank);
            pages += 0xF000 / kBoardPage;
        }
        const std::string file = WriteHex(folder + "/board.hex", image);
        const std::string port = board.devicePath();
        const double cliWrite = TimeCli({"-q", "-p", port, "-t", "KX-10", "program", file});
        const double coreWrite =
            TimeCore(port, 0, protocol::kFamilyBoard, kBoardBaud, [&](protocol::ITargetHost& h) {
                return opcore::ProgramRange(h, 0, boardEnd, image.data(), image.size(), {});
            });
        Row("board program", image.size(), cliWrite, coreWrite,
            LineSeconds((long long)pages * kBoardWriteChars, kBoardBaud));
        const std::string range = "00000-" + [&] {
            char t[8];
            std::snprintf(t, sizeof t, "%05X", boardEnd);
            return std::string(t);
        }();
        const double cliRead =
            TimeCli({"-q", "-p", port, "-t", "KX-10", "read", range, "-o", folder + "/b.bin"});
        const double coreRead =
            TimeCore(port, 0, protocol::kFamilyBoard, kBoardBaud, [&](protocol::ITargetHost& h) {
                opcore::Bytes data;
                return opcore::ReadRange(h, 0, boardEnd, 0x80000, data, {});
            });
        Row("board read", boardEnd + 1, cliRead, coreRead,
            LineSeconds((long long)protocol::BoardUnits(0, boardEnd) * kBoardReadChars, kBoardBaud));
    }

    // Chip, and four chips at once.
    {
        std::vector<std::unique_ptr<sim::ChipSimulator>> chips;
        for (int i = 0; i < 4; ++i) {
            chips.push_back(std::make_unique<sim::ChipSimulator>(13));
            chips.back()->setPacing(true);
        }
        const auto image = Pattern(chipEnd + 1, 7);
        const std::string file = WriteHex(folder + "/chip.hex", image);
        const int records = (int(chipEnd) + 16) / 16;
        const std::string baud = std::to_string(chipBaud);
        const std::string port = chips[0]->devicePath();
        const double cliWrite = TimeCli({"-q", "-p", port, "-t", "KX-40", "-b", baud, "program", file});
        const double coreWrite =
            TimeCore(port, 13, protocol::kFamilyBoard, chipBaud, [&](protocol::ITargetHost& h) {
                return opcore::ProgramRange(h, 0, chipEnd, image.data(), image.size(), {});
            });
        Row("chip program", image.size(), cliWrite, coreWrite,
            LineSeconds((long long)records * kChipWriteChars, chipBaud));
        char range[16];
        std::snprintf(range, sizeof range, "0000-%04X", chipEnd);
        const double cliRead =
            TimeCli({"-q", "-p", port, "-t", "KX-40", "-b", baud, "read", range, "-o", folder + "/c.bin"});
        const double coreRead =
            TimeCore(port, 13, protocol::kFamilyBoard, chipBaud, [&](protocol::ITargetHost& h) {
                opcore::Bytes data;
                return opcore::ReadRange(h, 0, chipEnd, 0x10000, data, {});
            });
        Row("chip read", image.size(), cliRead, coreRead,
            LineSeconds((long long)records * kChipReadChars, chipBaud));

        const auto t0 = Clock::now();
        std::vector<pid_t> pids;
        for (const auto& c : chips)
            pids.push_back(Spawn({"-q", "-p", c->devicePath(), "-t", "KX-40", "-b", baud, "program", file}));
        bool ok = true;
        for (pid_t p : pids)
            ok = Succeeded(p) && ok;
        const double four = Seconds(Clock::now() - t0);
        std::printf("four chips at once: %.3f s, one alone %.3f s, ratio %.3f%s\n", four, cliWrite,
                    four / cliWrite, ok ? "" : " (a run failed)");
    }
    LoadAverage();
    std::system(("rm -rf '" + folder + "'").c_str());
    return 0;
}
