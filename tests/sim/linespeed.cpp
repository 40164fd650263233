// termios2 lives in <asm/termbits.h>, which clashes with <termios.h>: this
// file includes only the kernel header.
#include "linespeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace sim {

namespace {

int standardRate(unsigned code)
{
    switch (code) {
    case B50:
        return 50;
    case B75:
        return 75;
    case B110:
        return 110;
    case B134:
        return 134;
    case B150:
        return 150;
    case B200:
        return 200;
    case B300:
        return 300;
    case B600:
        return 600;
    case B1200:
        return 1200;
    case B1800:
        return 1800;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    case B460800:
        return 460800;
    case B921600:
        return 921600;
    default:
        return 0;
    }
}

} // namespace

int lineSpeedOf(int fd)
{
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    const unsigned code = t.c_cflag & CBAUD;
    if (code == BOTHER)
        return static_cast<int>(t.c_ospeed);
    return standardRate(code);
}

} // namespace sim
