// KestrinSession: the real library's port opened on a simulator's pty, the
// way the program opens it (COM1, 8 data bits, one stop bit, no parity, frame
// head 0x52), and closed again at the end of a test. The thread that makes it
// measures the library's time-outs from then on (RunAsMeasuringHost).
#ifndef ORVANE_SIM_KESTRINSESSION_H
#define ORVANE_SIM_KESTRINSESSION_H

#include "devicethread.h"
#include "serial_link/kestrin.h"

#include <cstdlib>
#include <string>

namespace sim {

class KestrinSession {
public:
    explicit KestrinSession(const std::string& devicePath, int baud = 57600)
    {
        RunAsMeasuringHost();
        ::setenv("KESTRIN_COM1", devicePath.c_str(), 1);
        ClosePort();
        SetCommPort(1);
        openResult_ = reopen(baud);
    }
    ~KestrinSession() { ClosePort(); }
    KestrinSession(const KestrinSession&) = delete;
    KestrinSession& operator=(const KestrinSession&) = delete;

    // Closes the port and opens it again at `baud`, as the program does to
    // change the rate. Returns OpenPort's result.
    static int reopen(int baud)
    {
        ClosePort();
        SetCommBaud(baud);
        const int r = OpenPort(8, 0, 0);
        SetFrameHead(0x52);
        return r;
    }

    int openResult() const { return openResult_; }

private:
    int openResult_;
};

} // namespace sim

#endif
