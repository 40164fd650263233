// Whole operations against the paced simulators: a board read and program
// and a chip read and program, through the protocol routines the dialogs
// call, each timed and set against the time its characters need on the line.
//
//   bench_operations [--full] [--chip-baud N] [--no-realtime]
//
// By default a 64 KB board image and a 16 KB chip range at 115200 baud, so
// that the run takes about half a minute; --full reads and programs a 512 KB
// board and a 64 KB chip at 57600 baud (about five minutes). Board
// frames always travel at 57600 baud.
//
// Line time: 10 bits a character at the line rate, for the characters that
// must cross the line one after another.
// - Board: the frame out, then the reply back (the board answers after the
//   frame's last byte): 11 + 261 characters a page read, 265 + 5 a page write.
// - Chip: the boot loader echoes each character as it hears it, so the echo
//   crosses the line back while the record still goes out. What follows the
//   record is the echo of its last character (when echoed) and the answer
//   after the echo: 22 + 41 characters a display record (its '.' is not
//   echoed), 43 + 1 + 3 a data record. Counting every byte both ways instead
//   (22 + 62, 43 + 46) would hide a slow host behind the overlap.
//
// Columns: measured and line time in seconds, their ratio, the excess per
// exchange in ms, and the ms the simulator itself lost by waking late (a late
// wake-up sends what has fallen due at once, so only what reached the host
// late counts; part of the excess, not the program's), and the host
// thread's CPU time per exchange over the timed run. Each "floor" row
// repeats the exchanges above it without the program (see floorRun); the
// program's share is an operation's ratio over its floor's. The load
// average is printed at the start and the end: figures go with it.
#include "boardsimulator.h"
#include "chipsimulator.h"
#include "kestrinsession.h"
#include "protocol/boardframes.h"
#include "protocol/ispread.h"
#include "protocol/isprecords.h"
#include "protocol/ispwrite.h"
#include "protocol/seriallink.h"
#include "protocol/transferresult.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBoardBaud = 57600;
constexpr int kBoardPage = 256;
constexpr int kBoardReadChars = 11 + 4 + kBoardPage + 1;
constexpr int kBoardWriteChars = 4 + 4 + kBoardPage + 1 + 5;
constexpr int kChipRecord = 16;
// The character sequence of one exchange with an echoing boot loader: `out`
// characters sent, the first `echoed` of them echoed one character after
// each arrives, then `reply` - `echoed` answer characters once the record
// is whole and the echo is out.
int chipChars(int out, int echoed, int reply)
{
    const int answerStart = std::max(out, echoed + 1);
    return answerStart + (reply - echoed);
}
const int kChipReadChars = chipChars(22, 21, 62);
const int kChipWriteChars = chipChars(43, 43, 46);

// What the routines need of the main window, with plain values: the rate
// list already at 57600 (the port is opened there), never a cancel.
class BenchHost : public protocol::ITargetHost {
public:
    int DeviceTypeCode() const override { return 0; }
    std::string FamilyText() const override { return {}; }
    std::string OscillatorText() const override { return "12"; }
    std::string RateText() const override { return "57600"; }
    void SetRateIndex(int) override {}
    void ShowLinkGood() override {}
    void ShowLinkFailed() override {}
    bool AbortRequested() const override { return false; }
    void SetAbortRequested(bool) override {}
    void ProcessMessages() override {}
};

std::vector<unsigned char> pattern(std::size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    unsigned x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    return v;
}

struct Row {
    const char* name;
    std::size_t bytes;
    int baud;
    int exchanges;
    long long lineChars;
};

// CPU time of the calling thread: the host's own work, without its waits.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The host thread's CPU time when the timed run began and ended.
double cpuMark = 0;
double cpuEnd = 0;
// The line-time ratio of the last row reported.
double lastRatio = 0;

// The program's own share: an operation's ratio over its floor's, which
// takes the pty's and the simulator's part out.
void reportShare(double readRatio, double readFloor, double programRatio, double programFloor)
{
    std::printf("  program's share (measured / floor): read %.4f, program %.4f\n", readRatio / readFloor,
                programRatio / programFloor);
}

// The library as the routines see it, counting the exchanges that failed,
// by result code, and the longest of them.
class CountingLink : public ISerialLink {
public:
    explicit CountingLink(ISerialLink& inner) : inner_(inner) {}
    std::map<int, int> failures;
    std::vector<std::string> details;
    double longestFailureMs = 0;

    void ClosePort() override { inner_.ClosePort(); }
    int OpenPort(int d, int s, int p) override { return inner_.OpenPort(d, s, p); }
    bool SetCommBaud(int rate) override { return inner_.SetCommBaud(rate); }
    bool SetCommPort(int port) override { return inner_.SetCommPort(port); }
    int SendOrder(const unsigned char* frame, unsigned char* reply, int timeoutMs, int capacity) override
    {
        const auto t0 = Clock::now();
        const int rc = count(inner_.SendOrder(frame, reply, timeoutMs, capacity), t0);
        if (rc != 0 && details.size() < 10) {
            char text[160];
            std::snprintf(text, sizeof text, "%d after %.1f ms, reply %02X %02X %02X %02X", rc,
                          std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), reply[0],
                          reply[1], reply[2], reply[3]);
            details.push_back(text);
        }
        return rc;
    }
    int SendData(const unsigned char* data, unsigned char* reply, int len, int timeoutMs, int replyLen,
                 char terminator, bool wantReply, int capacity) override
    {
        const auto t0 = Clock::now();
        return count(inner_.SendData(data, reply, len, timeoutMs, replyLen, terminator, wantReply, capacity),
                     t0);
    }
    bool SetFrameHead(int head) override { return inner_.SetFrameHead(head); }
    void* GetCommHandle() override { return inner_.GetCommHandle(); }
    int ReadBlock(unsigned char* buf, int len, int timeoutMs) override
    {
        return inner_.ReadBlock(buf, len, timeoutMs);
    }
    int SetDTR() override { return inner_.SetDTR(); }
    int ClrDTR() override { return inner_.ClrDTR(); }
    int SetRTS() override { return inner_.SetRTS(); }
    int ClrRTS() override { return inner_.ClrRTS(); }
    int CommWatch(int* count, unsigned char* buf, int capacity) override
    {
        return inner_.CommWatch(count, buf, capacity);
    }

    // Prints and clears what failed since the last call.
    void reportFailures()
    {
        for (const auto& f : failures)
            std::printf("  %d tries failed with %d (longest %.1f ms)\n", f.second, f.first, longestFailureMs);
        for (const std::string& d : details)
            std::printf("    %s\n", d.c_str());
        failures.clear();
        details.clear();
        longestFailureMs = 0;
    }

private:
    int count(int rc, Clock::time_point t0)
    {
        if (rc != 0) {
            ++failures[rc];
            longestFailureMs = std::max(longestFailureMs,
                                        std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        return rc;
    }

    ISerialLink& inner_;
};

CountingLink* counting = nullptr;

// Exchanges that needed more than one try (a failed try is sent again).
void reportTries(int exchanges, std::size_t requests)
{
    if (counting)
        counting->reportFailures();
    if (requests > static_cast<std::size_t>(exchanges))
        std::printf("  %zu requests sent again\n", requests - static_cast<std::size_t>(exchanges));
}

void reportLoad(const char* when)
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// One timed run; `late` is how much of it the simulator lost by waking late.
// The host's CPU time is cpuEnd - cpuMark.
bool report(const Row& row, int result, bool intact, Clock::duration measured, sim::SimClock::duration late)
{
    const double cpuUs = (cpuEnd - cpuMark) * 1e6 / row.exchanges;
    const double seconds = std::chrono::duration<double>(measured).count();
    const double line = static_cast<double>(row.lineChars) * 10.0 / row.baud;
    const double perExchangeMs = (seconds - line) * 1000.0 / row.exchanges;
    lastRatio = seconds / line;
    std::printf("%-14s %7zu %7d %9.3f %9.3f %7.4f %+9.3f %9.1f %9.1f  %s\n", row.name, row.bytes, row.baud,
                seconds, line, seconds / line, perExchangeMs,
                std::chrono::duration<double, std::milli>(late).count(), cpuUs,
                result != protocol::TransferDone ? "FAILED"
                : intact                         ? "ok"
                                                 : "DATA DIFFERS");
    return result == protocol::TransferDone && intact;
}

// The floor: the same exchanges with plain write(), poll() and read() on the
// pty, none of the program's code between them. What a row costs beyond its
// floor is the program's; what the floor costs beyond the line is the pty's
// and the simulator's (wake-ups, the tty layer's hand-over work).
Clock::duration floorRun(const std::string& path, int baud, int count,
                         const std::function<std::string(int)>& request, std::size_t replyLen)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    const speed_t speed = baud == 115200  ? B115200
                          : baud == 38400 ? B38400
                          : baud == 19200 ? B19200
                          : baud == 9600  ? B9600
                                          : B57600;
    ::cfsetspeed(&t, speed);
    ::tcsetattr(fd, TCSANOW, &t);
    std::vector<unsigned char> reply(replyLen);
    cpuMark = threadCpuSeconds();
    const auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        const std::string r = request(i);
        if (::write(fd, r.data(), r.size()) != static_cast<ssize_t>(r.size()))
            break;
        std::size_t got = 0;
        while (got < replyLen) {
            const ssize_t n = ::read(fd, reply.data() + got, replyLen - got);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                break;
        }
    }
    const auto t1 = Clock::now();
    cpuEnd = threadCpuSeconds();
    ::close(fd);
    return t1 - t0;
}

bool boardRuns(std::size_t size)
{
    sim::BoardSimulator board(0);
    board.setPacing(true);
    sim::KestrinSession session(board.devicePath(), kBoardBaud);
    if (session.openResult() != 0) {
        std::fprintf(stderr, "cannot open the board's pty\n");
        return false;
    }
    const int end = static_cast<int>(size) - 1;
    const int pages = static_cast<int>(size / kBoardPage);
    bool ok = true;

    // Read: the I/O windows come back as 0xFF whatever the board holds, so
    // the raw read (same exchanges) is what can be checked byte for byte.
    const auto image = pattern(size, 1);
    board.setBytes(0, image);
    std::vector<unsigned char> got(size);
    std::vector<unsigned char> buffer = pattern(size, 2);
    BenchHost host;
    auto late0 = board.lateTime();
    cpuMark = threadCpuSeconds();
    auto t0 = Clock::now();
    int r = protocol::ReadBoardRangeRaw(host, 0, end, got.data(), got.size(), nullptr);
    auto t1 = Clock::now();
    cpuEnd = threadCpuSeconds();
    std::vector<unsigned char> seen = image;
    for (std::size_t a = 0; a < size; ++a)
        if ((a & 0xFFFF) >= sim::board::kIoWindowStart)
            seen[a] = 0xFF;
    ok &= report({"board read", size, kBoardBaud, pages, 1LL * pages * kBoardReadChars}, r, got == seen,
                 t1 - t0, board.lateTime() - late0);
    const double readRatio = lastRatio;
    const std::size_t readRequests = board.requestCount();
    reportTries(pages, readRequests);

    late0 = board.lateTime();
    cpuMark = threadCpuSeconds();
    t0 = Clock::now();
    r = protocol::WriteBoardRange(host, 0, end, buffer.data(), buffer.size(), nullptr);
    t1 = Clock::now();
    cpuEnd = threadCpuSeconds();
    auto written = board.image();
    bool intact = true;
    for (std::size_t a = 0; a < size; ++a)
        if ((a & 0xFFFF) < sim::board::kIoWindowStart && written[a] != buffer[a])
            intact = false;
    ok &= report({"board program", size, kBoardBaud, pages, 1LL * pages * kBoardWriteChars}, r, intact,
                 t1 - t0, board.lateTime() - late0);
    const double programRatio = lastRatio;
    reportTries(pages, board.requestCount() - readRequests);

    // The floor's ratio needs no more than the quick default's size.
    ClosePort();
    const int floorPages = std::min(pages, 256);
    late0 = board.lateTime();
    const auto readFloor = floorRun(
        board.devicePath(), kBoardBaud, floorPages,
        [](int i) {
            const auto f = protocol::BoardReadFrame(i * kBoardPage, kBoardPage);
            return std::string(f.begin(), f.end());
        },
        4 + kBoardPage + 1);
    report({"  floor", std::size_t(floorPages) * kBoardPage, kBoardBaud, floorPages,
            1LL * floorPages * kBoardReadChars},
           0, true, readFloor, board.lateTime() - late0);
    const double readFloorRatio = lastRatio;
    late0 = board.lateTime();
    const auto writeFloor = floorRun(
        board.devicePath(), kBoardBaud, floorPages,
        [&](int i) {
            const auto f = protocol::BoardWriteFrame(i * kBoardPage, buffer.data() + i * kBoardPage);
            return std::string(f.begin(), f.end());
        },
        5);
    report({"  floor", std::size_t(floorPages) * kBoardPage, kBoardBaud, floorPages,
            1LL * floorPages * kBoardWriteChars},
           0, true, writeFloor, board.lateTime() - late0);
    reportShare(readRatio, readFloorRatio, programRatio, lastRatio);
    return ok;
}

bool chipRuns(std::size_t size, int baud)
{
    sim::ChipSimulator chip(13);
    chip.setSynced(true);
    chip.setPacing(true);
    sim::KestrinSession session(chip.devicePath(), baud);
    if (session.openResult() != 0) {
        std::fprintf(stderr, "cannot open the chip's pty\n");
        return false;
    }
    const int end = static_cast<int>(size) - 1;
    const int records = static_cast<int>(size / kChipRecord);
    bool ok = true;

    const auto image = pattern(size, 3);
    chip.setBytes(0, image);
    std::vector<unsigned char> got(size);
    std::vector<unsigned char> buffer = pattern(size, 4);
    BenchHost host;
    auto late0 = chip.lateTime();
    cpuMark = threadCpuSeconds();
    auto t0 = Clock::now();
    int r = protocol::ReadIspRange(host, 0, end, got.data(), got.size(), nullptr);
    auto t1 = Clock::now();
    cpuEnd = threadCpuSeconds();
    ok &= report({"chip read", size, baud, records, 1LL * records * kChipReadChars}, r, got == image, t1 - t0,
                 chip.lateTime() - late0);
    const double readRatio = lastRatio;
    if (counting)
        counting->reportFailures();

    late0 = chip.lateTime();
    cpuMark = threadCpuSeconds();
    t0 = Clock::now();
    r = protocol::WriteIspRecords(host, 0, end, buffer.data(), buffer.size(), nullptr);
    t1 = Clock::now();
    cpuEnd = threadCpuSeconds();
    const auto written = chip.bytesAt(0, size);
    ok &= report({"chip program", size, baud, records, 1LL * records * kChipWriteChars}, r, written == buffer,
                 t1 - t0, chip.lateTime() - late0);
    const double programRatio = lastRatio;
    if (counting)
        counting->reportFailures();

    ClosePort();
    const int floorRecords = std::min(records, 1024);
    late0 = chip.lateTime();
    const auto readFloor = floorRun(
        chip.devicePath(), baud, floorRecords,
        [](int i) {
            const auto a = static_cast<std::uint16_t>(i * kChipRecord);
            return protocol::IspDisplayRecord(a, static_cast<std::uint16_t>(a + kChipRecord - 1));
        },
        62);
    report({"  floor", std::size_t(floorRecords) * kChipRecord, baud, floorRecords,
            1LL * floorRecords * kChipReadChars},
           0, true, readFloor, chip.lateTime() - late0);
    const double readFloorRatio = lastRatio;
    late0 = chip.lateTime();
    const auto writeFloor = floorRun(
        chip.devicePath(), baud, floorRecords,
        [&](int i) {
            return protocol::IspDataRecord(static_cast<std::uint16_t>(i * kChipRecord),
                                           buffer.data() + i * kChipRecord, kChipRecord);
        },
        46);
    report({"  floor", std::size_t(floorRecords) * kChipRecord, baud, floorRecords,
            1LL * floorRecords * kChipWriteChars},
           0, true, writeFloor, chip.lateTime() - late0);
    reportShare(readRatio, readFloorRatio, programRatio, lastRatio);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    bool full = false;
    bool mayRealTime = true;
    int chipBaud = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--full") == 0) {
            full = true;
        } else if (std::strcmp(argv[i], "--no-realtime") == 0) {
            mayRealTime = false;
        } else if (std::strcmp(argv[i], "--chip-baud") == 0 && i + 1 < argc) {
            chipBaud = std::atoi(argv[++i]);
            if (chipBaud != 9600 && chipBaud != 19200 && chipBaud != 38400 && chipBaud != 57600
                && chipBaud != 115200) {
                std::fprintf(stderr, "--chip-baud: 9600, 19200, 38400, 57600 or 115200\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: bench_operations [--full] [--chip-baud N] [--no-realtime]\n");
            return 2;
        }
    }
    const std::size_t boardSize = full ? 0x80000 : 0x10000;
    const std::size_t chipSize = full ? 0x10000 : 0x4000;
    if (chipBaud <= 0)
        chipBaud = full ? 57600 : 115200;

    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each row as it is done
    // Other work on the machine (builds, test runs) delays wake-ups by more
    // than a character time. Where allowed, the host and the simulators
    // (whose threads inherit the policy) run ahead of it.
    sched_param param{};
    param.sched_priority = 1;
    // --no-realtime: as the tests run, competing with the rest of the machine.
    const bool realTime = mayRealTime && pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    std::printf("cores: %u; scheduling: %s\n", std::thread::hardware_concurrency(),
                realTime ? "real-time (SCHED_FIFO)" : "normal");
    std::printf("%-14s %7s %7s %9s %9s %7s %9s %9s %9s\n", "operation", "bytes", "baud", "measured s",
                "line s", "ratio", "ms/exch.", "sim late", "cpu us/ex");
    CountingLink link(serialLink());
    counting = &link;
    ISerialLink* const previous = setSerialLink(&link);
    reportLoad("at the start");
    bool ok = boardRuns(boardSize);
    ok &= chipRuns(chipSize, chipBaud);
    reportLoad("at the end");
    setSerialLink(previous);
    return ok ? 0 : 1;
}
