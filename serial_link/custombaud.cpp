// termios2 lives in the kernel's headers, which clash with <termios.h>: this
// translation unit includes only them.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstddef>

namespace kestrin {

bool applyFlagsAtRate(int fd, unsigned iflag, unsigned oflag, unsigned cflag, unsigned lflag,
                      const unsigned char* cc, std::size_t ccCount, unsigned rate)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) {
        return false;
    }
    t.c_iflag = iflag;
    t.c_oflag = oflag;
    t.c_lflag = lflag;
    t.c_cflag = (cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | BOTHER | (BOTHER << IBSHIFT);
    std::copy(cc, cc + std::min<std::size_t>(ccCount, NCCS), t.c_cc);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

} // namespace kestrin
