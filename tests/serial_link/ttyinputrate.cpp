// termios2 reads the input rate as a number; its kernel header cannot share
// a translation unit with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

int ttyInputRate(int fd)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) {
        return -1;
    }
    return static_cast<int>(t.c_ispeed);
}
