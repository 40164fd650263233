// termios2 reads the rate as a number; its kernel header cannot share a
// translation unit with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

int ttyOutputRate(int fd)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) {
        return -1;
    }
    return static_cast<int>(t.c_ospeed);
}
