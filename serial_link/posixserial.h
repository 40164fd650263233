// The port as Linux sees it. Every termios, poll, ioctl and flock call of the
// library is made in posixserial.cpp; the one exception is the termios2 call
// for rates that have no Bxxx constant (custombaud.cpp), whose kernel header
// cannot share a translation unit with <termios.h>.
#ifndef KESTRIN_POSIXSERIAL_H
#define KESTRIN_POSIXSERIAL_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace kestrin {

using Deadline = std::chrono::steady_clock::time_point;

// The monotonic instant `ms` milliseconds from now (0 or less: now).
Deadline deadlineAfter(long long ms);

// "COMn" names the device $KESTRIN_COMn when that is set, else /dev/ttyS<n-1>:
// this is how a user points COM1 at /dev/ttyUSB0 and how tests point it at a
// pseudo-terminal.
std::string devicePath(const std::string& portName);

// Line settings as the caller codes them: stop bits 0 = 1, 1 = 1.5, 2 = 2;
// parity 0 none, 1 odd, 2 even, 3 mark, 4 space.
struct LineSettings {
    int baud;
    int dataBits;
    int stopBits;
    int parity;
};

enum class IoStatus { Done, TimedOut, Failed };

enum class ModemLine { Dtr, Rts };

class SerialDevice;

// The driver request that raises or lowers a modem line (TIOCMBIS or
// TIOCMBIC). A pty has no modem lines, so tests put a recorder in its place
// to see which line moves which way; true when the driver accepts.
using ModemLineRequest = bool (*)(int fd, ModemLine line, bool raise);
// Installs `request` (nullptr: the driver's own) and returns the one it replaces.
ModemLineRequest replaceModemLineRequest(ModemLineRequest request);

// The completion wait of the port's writes and reads: poll() on the port
// against a monotonic deadline.
class PortEvent {
public:
    explicit PortEvent(const SerialDevice& device);
    // Waits until the port is ready for `events` (POLLIN/POLLOUT) or the
    // deadline passes; Failed on a poll error or a hung-up line.
    IoStatus wait(short events, Deadline deadline) const;

private:
    int fd_;
};

class SerialDevice {
public:
    // Opens the device for reading and writing, non-blocking, and locks it
    // against every other process (flock and the tty's exclusive mode, given
    // up again when the device is closed, and the exclusive mode also when a
    // signal ends the program or it crashes). nullptr when it is missing,
    // held or no terminal.
    static std::unique_ptr<SerialDevice> open(const std::string& path);
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    int fd() const { return fd_; }

    // Puts the line in raw mode (no echo, no line editing, no signals, no
    // flow control, reads never block in the driver) and applies `line`.
    // A setting the driver cannot express (1.5 stop bits with 6 to 8 data
    // bits, 2 with 5, an unknown code) is refused: raw mode is still set and
    // the previous rate and frame stay. Returns false when refused.
    bool applyLine(const LineSettings& line);

    // Discards both queues of the driver.
    void purge();
    // Discards what waits to be sent (a write that ran out of time).
    void cancelOutput();
    // Bytes waiting in the receive queue.
    int queuedInput() const;

    // Writes all n bytes and waits until they have left the driver's output
    // queue, both by the deadline.
    IoStatus write(const unsigned char* data, std::size_t n, const PortEvent& event, Deadline deadline);
    // Reads exactly n bytes by the deadline; *got counts what was stored.
    // Never reads more than n: later bytes stay queued.
    IoStatus read(unsigned char* buf, std::size_t n, const PortEvent& event, Deadline deadline,
                  std::size_t* got);
    // Waits for at least one byte in the receive queue.
    IoStatus waitForInput(const PortEvent& event, Deadline deadline) const;

    // Raises or lowers DTR or RTS; false when the driver refuses (a pty has
    // no modem lines).
    bool setModemLine(ModemLine line, bool raise);

private:
    explicit SerialDevice(int fd) : fd_(fd) {}
    int fd_;
};

// custombaud.cpp: applies the given termios flags with an arbitrary rate
// through termios2/BOTHER. The flag words are those of <termios.h>, which
// match the kernel's; `cc` holds at least `ccCount` control characters.
bool applyFlagsAtRate(int fd, unsigned iflag, unsigned oflag, unsigned cflag, unsigned lflag,
                      const unsigned char* cc, std::size_t ccCount, unsigned rate);

} // namespace kestrin

#endif
