// CCommPort: the one serial port of the process, behind the fifteen exports
// of kestrin.h. The exports hold PortLock for their whole run; the methods
// here assume it is held and never take it themselves.
#ifndef KESTRIN_COMMPORT_H
#define KESTRIN_COMMPORT_H

#include "serial_link/posixserial.h"

#include <memory>
#include <mutex>
#include <string>

namespace kestrin {

// Frame layouts of SendOrder, chosen by FrameHead & 0xC0. The same layout
// sizes the request the caller built and the reply read back.
struct FrameLayout {
    int headerLen;    // head byte included
    int lengthOffset; // first byte of the length field
    bool wideLength;  // two bytes, big-endian
};

FrameLayout frameLayout(int frameHead);
// L, the number of bytes after the header, from a header in `layout`.
int frameBodyLength(const FrameLayout& layout, const unsigned char* header);

// Budgets and rates.
constexpr int kDllVersion = 20427;
constexpr int kDefaultBaud = 9600;
constexpr int kDefaultMsPerByte = 1;
constexpr int kDefaultFrameHead = 0x12;
constexpr int kMaxFrameHead = 256;
// SendOrder's driver read time-out per requested byte.
constexpr int kOrderReadMsPerByte = 20;
// Head hunt: each candidate byte must follow the previous one within 3 ms
// (on a UART; kAdapterDelayFloorMs below raises it for USB adapters).
constexpr int kHeadByteBudgetMs = 3;
constexpr int kHeadHuntBytes = 3;
// _CommWatch reads bytes already queued; 10 ms a byte is generous.
constexpr int kWatchMsPerByte = 10;
// The shortest wait for bytes inside a reply. A USB-serial adapter hands
// what it received to the host in packets: an FTDI after its latency timer
// (16 ms by default), a CH340 after a few quiet milliseconds, a CP2102 after
// about 1.5 ms; so one reply can reach the host in two bursts up to 17 ms
// apart, plus a USB frame or two. Every per-read budget (head hunt, header,
// body, a fixed-length reply such as a sync echo) is raised to this after it
// has been worked out; a longer one stays as it is. A frame, a terminated
// reply and a block first wait for one byte on the caller's time-out, which
// this never touches; a fixed-length reply has no such wait, so on a dead
// line it ends only after this floor (a 5 ms time-out waits 30 ms).
constexpr int kAdapterDelayFloorMs = 30;

} // namespace kestrin

class CCommPort {
public:
    CCommPort() = default;
    // Discards both queues and closes the port if it is open.
    ~CCommPort();
    CCommPort(const CCommPort&) = delete;
    CCommPort& operator=(const CCommPort&) = delete;

    // The open port; null while closed.
    std::unique_ptr<kestrin::SerialDevice> PortHandle;
    // The completion wait of writes and reads; made by OpenPort, dropped by
    // ClosePort, null exactly when PortHandle is.
    std::unique_ptr<kestrin::PortEvent> EventHandle;
    // 0 to 256; bits 0x40 and 0x80 pick SendOrder's frame layout, and a
    // reply is taken to begin at this byte.
    int FrameHead = kestrin::kDefaultFrameHead;
    std::string PortName = "COM1";
    // Applied by the next OpenPort.
    int Baud = kestrin::kDefaultBaud;
    // Time budget per byte of writes and frame reads. It starts at 1, not
    // at the 2 that 9600 baud gives, until a rate is set.
    int MsPerByte = kestrin::kDefaultMsPerByte;
    std::mutex PortLock;

    // The read time-out each exchange sets, as a total multiplier (ms per
    // requested byte, 0 = none). termios has no such time-out, so ReadBytes
    // applies it: a read ends at the earlier of its own budget and
    // multiplier x bytes requested.
    int ReadTotalMultiplier = 0;

    // Returns 0, 101 (missing or held by another process), 102 (already
    // open) or 200 (no completion wait).
    int OpenPort(int dataBits, int stopBits, int parity);
    void ClosePort();
    bool SetCommBaud(int rate);
    bool SetCommPort(int number);
    bool SetFrameHead(int head);
    // Opaque and non-null while open; never the descriptor itself, which may be 0.
    void* GetCommHandle() const;
    int SetDTR();
    int ClrDTR();
    int SetRTS();
    int ClrRTS();

    int SendOrder(const unsigned char* frame, unsigned char* reply, int timeoutMs, int replyCapacity);
    int SendData(const unsigned char* data, unsigned char* reply, int len, int timeoutMs, int replyLen,
                 char terminator, bool wantReply, int replyCapacity);
    int ReadBlock(unsigned char* buf, int len, int timeoutMs);
    int CommWatch(int* count, unsigned char* buf, int capacity);

    bool isOpen() const { return PortHandle != nullptr; }

private:
    void PurgeQueues();
    void SetReadTimeouts(long long multiplier);
    int WriteBytes(const unsigned char* data, int n, long long budgetMs);
    int ReadBytes(unsigned char* buf, int n, long long budgetMs);
    int WaitForData(int timeoutMs);
    int ReceiveFrame(unsigned char* reply, int timeoutMs, int capacity);
    int ReadFixedReply(unsigned char* reply, int replyLen, int timeoutMs, int capacity);
    int ReadUntilTerminator(unsigned char* reply, int timeoutMs, char terminator, int capacity);
    int ModemLine(kestrin::ModemLine line, bool raise);
};

#endif
