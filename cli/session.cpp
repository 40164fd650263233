#include "cli/session.h"

#include "protocol/seriallink.h"
#include "protocol/targetlink.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace cli {

namespace {

std::atomic<bool> cancelAsked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set inside a signal handler");

void OnCancelSignal(int)
{
    cancelAsked.store(true);
}

// Why the library could not open `device`: it keeps no reason, so the
// device is tried once more here, the same way, only to name one.
std::string WhyNotOpened(const std::string& device)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == EBUSY)
            return "another program holds it";
        if (e == ENOENT)
            return "no such device";
        if (e == EACCES || e == EPERM)
            return "permission denied (is the user in the device's group, e.g. dialout?)";
        return std::strerror(e);
    }
    std::string why = "it cannot be set up as a serial port";
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        why = "another program holds it";
    ::close(fd);
    return why;
}

} // namespace

void InstallCancelHandlers()
{
    struct sigaction action {};
    action.sa_handler = OnCancelSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool CancelAsked()
{
    return cancelAsked.load();
}

bool CliHost::AbortRequested() const
{
    return CancelAsked() || protocol::SnapshotHost::AbortRequested();
}

bool ParsePortName(const std::string& text, PortName& port)
{
    const auto& items = protocol::PortListItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (text == items[i]) {
            port.text = text;
            port.index = int(i);
            const std::string variable = "KESTRIN_" + text;
            const char* path = std::getenv(variable.c_str());
            port.device = path && *path ? path : "/dev/ttyS" + std::to_string(i);
            return true;
        }
    }
    if (text.empty() || text[0] != '/')
        return false;
    // A device path stands in for COM1 in this process alone.
    if (::setenv("KESTRIN_COM1", text.c_str(), 1) != 0)
        return false;
    port.text = text;
    port.index = 0;
    port.device = text;
    return true;
}

std::string OpenPort(const PortName& port, int baud)
{
    protocol::PortOpening how;
    how.baud = baud;
    how.portIndex = port.index;
    const std::string refused = protocol::OpenTargetPort(how);
    if (refused.empty())
        return std::string();
    serialLink().ClosePort();
    std::string name = port.text;
    if (port.device != port.text)
        name += " (" + port.device + ")";
    return "cannot open port " + name + ": " + WhyNotOpened(port.device);
}

void ClosePort()
{
    serialLink().ClosePort();
}

} // namespace cli
