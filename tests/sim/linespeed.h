// The line rate the host set on a pty: the pty passes no bits, but it keeps
// the termios the host's library asked for, which is what the simulated
// device listens at.
#ifndef ORVANE_SIM_LINESPEED_H
#define ORVANE_SIM_LINESPEED_H

namespace sim {

// Bits per second set on the terminal of `fd` (either side of a pty), or 0
// when it cannot be read. Non-standard rates (14400, 56000) come through too.
int lineSpeedOf(int fd);

} // namespace sim

#endif
