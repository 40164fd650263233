// The serial debugger under a steady stream. A child process plays the
// device on a pty and streams for a fixed time, (a) at 11520 bytes/s (115200
// baud) and (b) as fast as the pty takes, into the debugger in hex display
// and in text display without line breaks. Reported per run: the event
// loop's worst and 99th percentile response (lateness of a 10 ms timer), the
// program's share of one core (the device process not counted), memory
// growth, bytes shown against bytes sent (once the window is full: the
// newest bytes it keeps, checked to be the stream's exact tail), and how long
// "退出" takes under a stream.
//
//   bench_debugger [seconds at 11520 bytes/s] [seconds at full speed]
//
// Runs headless (offscreen) unless QT_QPA_PLATFORM says otherwise.
#include "debugger/receivememo.h"
#include "debugger/viewcom.h"
#include "main_window/mainform.h"
#include "platform/inifile.h"
#include "protocol/seriallink.h"
#include "tests/support/ptypair.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kLineRate = 11520;
constexpr int kProbeMs = 10;

unsigned char hexStreamByte(long long i)
{
    return static_cast<unsigned char>((i * 131) ^ (i >> 8));
}

// Printable ASCII, never a line break.
unsigned char textStreamByte(long long i)
{
    return static_cast<unsigned char>(0x21 + (i * 7 + i / 94) % 94);
}

double nowS()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double cpuS()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
           + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rssKb()
{
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The device: waits for the go byte, streams for `seconds` (rate 0: as fast
// as the pty takes), then reports the count sent on `report` and ends.
[[noreturn]] void streamDevice(int master, int go, int report, bool hex, int rate, double seconds)
{
    char c = 0;
    if (read(go, &c, 1) != 1)
        _exit(1);
    unsigned char buf[4096];
    long long sent = 0;
    const double start = nowS();
    for (;;) {
        const double elapsed = nowS() - start;
        if (elapsed >= seconds)
            break;
        long long want =
            rate > 0 ? static_cast<long long>(elapsed * rate) - sent : static_cast<long long>(sizeof buf);
        if (want <= 0) {
            usleep(2000);
            continue;
        }
        want = std::min<long long>(want, sizeof buf);
        for (long long k = 0; k < want; ++k)
            buf[k] = hex ? hexStreamByte(sent + k) : textStreamByte(sent + k);
        long long off = 0;
        while (off < want && nowS() - start < seconds) {
            const ssize_t n = write(master, buf + off, size_t(want - off));
            if (n > 0) {
                off += n;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{master, POLLOUT, 0};
                poll(&p, 1, 20);
            } else if (n < 0 && errno != EINTR) {
                _exit(2);
            }
        }
        sent += off;
    }
    if (write(report, &sent, sizeof sent) != sizeof sent)
        _exit(3);
    _exit(0);
}

struct Result {
    double worstMs = 0;
    double p99Ms = 0;
    double coreShare = 0;
    long rssGrowthKb = 0;
    long rssSecondHalfKb = 0;
    long long sent = 0;
    long long shownChars = 0;
    bool windowFull = false;
    bool inOrder = false;
    double closeMs = 0;
};

Result run(bool hex, int rate, double seconds)
{
    Result r;
    PtyPair pty(1);
    if (!pty.isOpen()) {
        std::fprintf(stderr, "no pty\n");
        std::exit(1);
    }
    int go[2];
    int report[2];
    if (pipe(go) != 0 || pipe(report) != 0)
        std::exit(1);
    const pid_t device = fork();
    if (device == 0)
        streamDevice(pty.masterFd(), go[0], report[1], hex, rate, seconds);

    QTemporaryDir dir;
    setIniFilePath(dir.filePath(QStringLiteral("orvane.INI")));
    auto mainForm = std::make_unique<TMain_form>();
    Main_form = mainForm.get();
    mainForm->ApplyDefaultSettings();
    mainForm->ComboBox_port->setCurrentIndex(0);
    auto* debugger = new TViewcom_form(mainForm.get());
    Viewcom_form = debugger;
    debugger->findChild<QCheckBox*>(QStringLiteral("CheckBox_showhex"))->setChecked(hex);
    debugger->show();
    auto* memo = debugger->findChild<TReceiveMemo*>(QStringLiteral("Memo_debug"));
    if (serialLink().GetCommHandle() == nullptr) {
        std::fprintf(stderr, "the debugger did not open the pty\n");
        std::exit(1);
    }

    std::vector<double> lateness;
    QElapsedTimer clock;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    qint64 last = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        lateness.push_back(std::max(0.0, double(now - last) / 1e6 - kProbeMs));
        last = now;
    });
    long rssHalf = 0;
    QTimer::singleShot(int(seconds * 500), [&] { rssHalf = rssKb(); });

    const long rss0 = rssKb();
    const double cpu0 = cpuS();
    const double wall0 = nowS();
    clock.start();
    probe.start();
    if (write(go[1], "g", 1) != 1)
        std::exit(1);

    // Stream time, then the last bytes still on their way to the window.
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000) + 1500, &loop, &QEventLoop::quit);
    loop.exec();
    probe.stop();
    r.coreShare = (cpuS() - cpu0) / (nowS() - wall0);
    r.rssGrowthKb = rssKb() - rss0;
    r.rssSecondHalfKb = rssKb() - rssHalf;

    if (read(report[0], &r.sent, sizeof r.sent) != sizeof r.sent)
        r.sent = -1;
    waitpid(device, nullptr, 0);

    std::sort(lateness.begin(), lateness.end());
    if (!lateness.empty()) {
        r.worstMs = lateness.back();
        r.p99Ms = lateness[std::size_t(double(lateness.size() - 1) * 0.99)];
    }

    // What the window keeps is the newest part of what was sent, in order.
    const QString shown = memo->Text();
    const long long perByte = hex ? 2 : 1;
    r.shownChars = shown.size();
    r.windowFull = memo->blockCount() >= TReceiveMemo::kMaxLines;
    // Lines break where the view ends, so the oldest kept line may begin
    // with the second digit of a byte.
    const long long keptBytes = (r.shownChars + perByte - 1) / perByte;
    QByteArray tail;
    for (long long i = r.sent - keptBytes; i < r.sent; ++i)
        tail.append(char(hex ? hexStreamByte(i) : textStreamByte(i)));
    const QString expected = hex ? QString::fromLatin1(tail.toHex().toUpper()) : QString::fromLatin1(tail);
    r.inOrder = r.sent > 0 && keptBytes <= r.sent && expected.endsWith(shown)
                && expected.size() - shown.size() < perByte;

    // Closing while the line is still busy: a new stream, then "退出".
    const pid_t again = fork();
    if (again == 0) {
        streamDevice(pty.masterFd(), go[0], report[1], hex, rate, 5.0);
    }
    if (write(go[1], "g", 1) != 1)
        std::exit(1);
    QEventLoop busy;
    QTimer::singleShot(1000, &busy, &QEventLoop::quit);
    busy.exec();
    QElapsedTimer closing;
    closing.start();
    QTimer::singleShot(0, debugger,
                       [debugger] { debugger->findChild<QPushButton*>(QStringLiteral("Button7"))->click(); });
    while (debugger->isVisible())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    r.closeMs = double(closing.nsecsElapsed()) / 1e6;

    kill(again, SIGTERM);
    waitpid(again, nullptr, 0);
    delete debugger;
    Viewcom_form = nullptr;
    mainForm.reset();
    Main_form = nullptr;
    serialLink().ClosePort();
    for (int fd : {go[0], go[1], report[0], report[1]})
        close(fd);
    return r;
}

void print(const char* name, const Result& r, double seconds, bool hex)
{
    const double perByte = hex ? 2.0 : 1.0;
    std::printf("%-26s %5.0fs  worst %7.1f ms  p99 %6.1f ms  core %5.1f%%  rss +%6ld KB "
                "(2nd half %+6ld KB)  sent %9lld  shown %9.0f%s  in order %s  close %6.1f ms\n",
                name, seconds, r.worstMs, r.p99Ms, r.coreShare * 100, r.rssGrowthKb, r.rssSecondHalfKb,
                r.sent, double(r.shownChars) / perByte, r.windowFull ? " (newest, window full)" : "",
                r.inOrder ? "yes" : "NO", r.closeMs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const double rateSeconds = argc > 1 ? std::atof(argv[1]) : 60;
    const double fullSeconds = argc > 2 ? std::atof(argv[2]) : 15;
    signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("cores online: %ld; window keeps %d lines\n", cores, TReceiveMemo::kMaxLines);
    print("hex, 11520 bytes/s", run(true, kLineRate, rateSeconds), rateSeconds, true);
    print("text, 11520 bytes/s", run(false, kLineRate, rateSeconds), rateSeconds, false);
    print("hex, full speed", run(true, 0, fullSeconds), fullSeconds, true);
    print("text, full speed", run(false, 0, fullSeconds), fullSeconds, false);
    return 0;
}
