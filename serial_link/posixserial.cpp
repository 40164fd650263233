#include "serial_link/posixserial.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kestrin {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, rounded up so that a poll never
// returns a hair early; 0 once it has passed.
int msLeft(Deadline deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

bool speedConstant(int baud, speed_t* speed)
{
    switch (baud) {
    case 110:
        *speed = B110;
        return true;
    case 300:
        *speed = B300;
        return true;
    case 600:
        *speed = B600;
        return true;
    case 1200:
        *speed = B1200;
        return true;
    case 2400:
        *speed = B2400;
        return true;
    case 4800:
        *speed = B4800;
        return true;
    case 9600:
        *speed = B9600;
        return true;
    case 19200:
        *speed = B19200;
        return true;
    case 38400:
        *speed = B38400;
        return true;
    case 57600:
        *speed = B57600;
        return true;
    case 115200:
        *speed = B115200;
        return true;
    default:
        return false;
    }
}

constexpr tcflag_t kFrameBits = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

// The frame bits for the caller's codes, or false when termios (like the
// UART) has no such frame.
bool frameBits(const LineSettings& line, tcflag_t* bits)
{
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    if (line.dataBits < 5 || line.dataBits > 8) {
        return false;
    }
    tcflag_t b = sizes[line.dataBits - 5];
    switch (line.stopBits) {
    case 0:
        break;
    case 1: // 1.5 stop bits exist only with 5 data bits, where CSTOPB gives them
        if (line.dataBits != 5) {
            return false;
        }
        b |= CSTOPB;
        break;
    case 2: // with 5 data bits CSTOPB gives 1.5, not 2
        if (line.dataBits == 5) {
            return false;
        }
        b |= CSTOPB;
        break;
    default:
        return false;
    }
    switch (line.parity) {
    case 0:
        break;
    case 1:
        b |= PARENB | PARODD;
        break;
    case 2:
        b |= PARENB;
        break;
    case 3:
        b |= PARENB | CMSPAR | PARODD;
        break;
    case 4:
        b |= PARENB | CMSPAR;
        break;
    default:
        return false;
    }
    *bits = b;
    return true;
}

// The exclusive mode belongs to the tty and outlives the process: when the
// program dies while another process keeps the tty open (the other end of a
// pty, a console on the port), every later open fails with EBUSY until that
// process lets go. The signals that end a program, and the crashes, give
// the mode up on the way out.
constexpr int kReleaseSignals[] = {SIGTERM, SIGINT,  SIGHUP, SIGQUIT, SIGSEGV,
                                   SIGBUS,  SIGABRT, SIGFPE, SIGILL};

// The descriptor of the open port, or -1; the signal handler reads it.
std::atomic<int> exclusiveFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read inside a signal handler");

// What each signal did before the release handler took it; written once,
// before the handler is installed.
struct sigaction previousActions[NSIG];

bool isFault(int sig)
{
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
}

void releaseOnSignal(int sig, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    const int fd = exclusiveFd.load();
    if (fd >= 0) {
        ::ioctl(fd, TIOCNXCL);
    }
    // The signal then does what it did before: the default (end, with a core
    // dump where it makes one) or the handler that was there, such as a
    // sanitizer's. A fault comes back by itself when the faulting instruction
    // runs again, with its address; a signal that was sent is sent again and
    // arrives as soon as this handler returns.
    ::sigaction(sig, &previousActions[sig], nullptr);
    if (!isFault(sig) || info == nullptr || info->si_code <= 0) {
        ::raise(sig);
    }
    errno = savedErrno;
}

void installReleaseHandlers()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (const int sig : kReleaseSignals) {
            struct sigaction previous {};
            if (::sigaction(sig, nullptr, &previous) != 0) {
                continue;
            }
            // An ignored signal ends nothing; catching it would.
            if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) {
                continue;
            }
            previousActions[sig] = previous;
            struct sigaction action {};
            action.sa_sigaction = releaseOnSignal;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
            sigemptyset(&action.sa_mask);
            ::sigaction(sig, &action, nullptr);
        }
    });
}

void forgetExclusive(int fd)
{
    int expected = fd;
    exclusiveFd.compare_exchange_strong(expected, -1);
}

// Gives the mode up before the signal handler forgets the descriptor, so that
// a signal in between releases it a second time rather than not at all.
void releaseExclusive(int fd)
{
    ::ioctl(fd, TIOCNXCL);
    forgetExclusive(fd);
}

} // namespace

Deadline deadlineAfter(long long ms)
{
    return Clock::now() + std::chrono::milliseconds(std::max(0LL, ms));
}

std::string devicePath(const std::string& portName)
{
    const std::string variable = "KESTRIN_" + portName;
    if (const char* path = std::getenv(variable.c_str()); path && *path) {
        return path;
    }
    const int number = portName.size() > 3 ? std::atoi(portName.c_str() + 3) : 1;
    return "/dev/ttyS" + std::to_string(number - 1);
}

PortEvent::PortEvent(const SerialDevice& device) : fd_(device.fd())
{
}

IoStatus PortEvent::wait(short events, Deadline deadline) const
{
    for (;;) {
        pollfd p{fd_, events, 0};
        const int r = ::poll(&p, 1, msLeft(deadline));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return IoStatus::Failed;
        }
        if (r > 0) {
            if (p.revents & events) {
                return IoStatus::Done;
            }
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
                return IoStatus::Failed;
            }
        }
        if (Clock::now() >= deadline) {
            return IoStatus::TimedOut;
        }
    }
}

std::unique_ptr<SerialDevice> SerialDevice::open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    // The port is not shared: a second program on the same device would
    // steal reply bytes. flock keeps out programs that take the same lock
    // (another Orvane); TIOCEXCL makes the tty refuse every further open with
    // EBUSY, which also keeps out terminals that do not lock (root alone
    // passes it).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    installReleaseHandlers();
    exclusiveFd.store(fd);
    if (::ioctl(fd, TIOCEXCL) != 0) {
        forgetExclusive(fd);
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<SerialDevice> device(new (std::nothrow) SerialDevice(fd));
    if (!device) {
        releaseExclusive(fd);
        ::close(fd);
    }
    return device;
}

SerialDevice::~SerialDevice()
{
    // The exclusive mode belongs to the tty, not to this descriptor: a pty,
    // or a port another process still has open, would keep refusing opens.
    releaseExclusive(fd_);
    ::close(fd_);
}

bool SerialDevice::applyLine(const LineSettings& line)
{
    termios old{};
    if (::tcgetattr(fd_, &old) != 0) {
        return false; // not a tty: nothing to set
    }
    // A fresh tty is in cooked mode with echo; binary frames need raw bytes.
    termios t = old;
    ::cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    t.c_cflag &= ~(kFrameBits | CRTSCTS);
    t.c_cflag |= (old.c_cflag & kFrameBits) | CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (old.c_iflag & INPCK) {
        t.c_iflag |= INPCK;
    }

    tcflag_t bits = 0;
    speed_t speed = B0;
    const bool standardRate = speedConstant(line.baud, &speed);
    const bool expressible = frameBits(line, &bits) && line.baud > 0;
    if (!expressible) {
        ::tcsetattr(fd_, TCSANOW, &t);
        return false;
    }
    t.c_cflag = (t.c_cflag & ~kFrameBits) | bits;
    t.c_iflag &= ~INPCK;
    if (line.parity != 0) {
        t.c_iflag |= INPCK;
    }
    if (standardRate) {
        // After 14400 or 56000 the input speed field still holds BOTHER, which
        // cfsetispeed leaves alone; cleared, the input runs at the output rate.
        t.c_cflag &= ~CIBAUD;
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        return ::tcsetattr(fd_, TCSANOW, &t) == 0;
    }
    // 14400 and 56000 have no Bxxx constant.
    if (applyFlagsAtRate(fd_, t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag, t.c_cc, NCCS,
                         static_cast<unsigned>(line.baud))) {
        return true;
    }
    ::tcsetattr(fd_, TCSANOW, &old);
    return false;
}

void SerialDevice::purge()
{
    // The transmit queue holds what TIOCOUTQ counts: bytes of a write that
    // has not completed. Bytes a completed write handed on are on their way
    // and stay so; on a pty, flushing the output would take them out of the
    // peer's input, and a pty counts none.
    int unsent = 0;
    const bool transmitQueued = ::ioctl(fd_, TIOCOUTQ, &unsent) == 0 && unsent > 0;
    ::tcflush(fd_, transmitQueued ? TCIOFLUSH : TCIFLUSH);
}

void SerialDevice::cancelOutput()
{
    ::tcflush(fd_, TCOFLUSH);
}

int SerialDevice::queuedInput() const
{
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) {
        return 0;
    }
    return n;
}

IoStatus SerialDevice::write(const unsigned char* data, std::size_t n, const PortEvent& event,
                             Deadline deadline)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd_, data + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w < 0 && errno != EAGAIN) {
            return IoStatus::Failed;
        }
        const IoStatus s = event.wait(POLLOUT, deadline);
        if (s != IoStatus::Done) {
            return s;
        }
    }
    // The write is complete once the driver's output queue has drained, as
    // the UART then holds the last bytes. A pseudo-terminal hands the bytes
    // to its peer inside write() and reports 0 (some USB adapters refuse the
    // request): there the bytes that write() accepted are the whole write.
    for (;;) {
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) {
            return IoStatus::Done;
        }
        const int left = msLeft(deadline);
        if (left == 0) {
            return IoStatus::TimedOut;
        }
        const timespec pause{0, 500 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

IoStatus SerialDevice::read(unsigned char* buf, std::size_t n, const PortEvent& event, Deadline deadline,
                            std::size_t* got)
{
    *got = 0;
    bool pollSaidReady = false;
    while (*got < n) {
        const ssize_t r = ::read(fd_, buf + *got, n - *got);
        if (r > 0) {
            *got += static_cast<std::size_t>(r);
            pollSaidReady = false;
            continue;
        }
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0 && errno != EAGAIN) {
            return IoStatus::Failed;
        }
        // With VMIN = VTIME = 0 an empty queue reads as 0 bytes; right after
        // poll() reported input it means the line has hung up.
        if (r == 0 && pollSaidReady) {
            return IoStatus::Failed;
        }
        const IoStatus s = event.wait(POLLIN, deadline);
        if (s != IoStatus::Done) {
            return s;
        }
        pollSaidReady = true;
    }
    return IoStatus::Done;
}

IoStatus SerialDevice::waitForInput(const PortEvent& event, Deadline deadline) const
{
    return event.wait(POLLIN, deadline);
}

namespace {

bool driverModemLineRequest(int fd, ModemLine line, bool raise)
{
    int bits = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
    return ::ioctl(fd, raise ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

std::atomic<ModemLineRequest> modemLineRequest{driverModemLineRequest};

} // namespace

ModemLineRequest replaceModemLineRequest(ModemLineRequest request)
{
    return modemLineRequest.exchange(request ? request : driverModemLineRequest);
}

bool SerialDevice::setModemLine(ModemLine line, bool raise)
{
    return modemLineRequest.load()(fd_, line, raise);
}

} // namespace kestrin
