#include "serial_link/commport.h"

#include "serial_link/kestrin.h"

#include <algorithm>
#include <climits>
#include <new>

using namespace kestrin;

namespace kestrin {

FrameLayout frameLayout(int frameHead)
{
    switch (frameHead & 0xC0) {
    case 0x40:
        return {4, 2, true};
    case 0x80:
        return {4, 3, false};
    case 0xC0:
        return {5, 3, true};
    default:
        return {3, 2, false};
    }
}

int frameBodyLength(const FrameLayout& layout, const unsigned char* header)
{
    const unsigned char* field = header + layout.lengthOffset;
    return layout.wideLength ? field[0] * 256 + field[1] : field[0];
}

} // namespace kestrin

namespace {

const int kRates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200};

int msPerByteAt(int rate)
{
    return 10000 / rate + 1;
}

// Clamps a budget product so that int arithmetic can never overflow.
long long product(long long a, long long b)
{
    return std::min(a * b, static_cast<long long>(INT_MAX));
}

} // namespace

CCommPort::~CCommPort()
{
    if (isOpen()) {
        PurgeQueues();
        ClosePort();
    }
}

int CCommPort::OpenPort(int dataBits, int stopBits, int parity)
{
    if (isOpen()) {
        return KESTRIN_NOT_OPEN;
    }
    std::unique_ptr<SerialDevice> device = SerialDevice::open(devicePath(PortName));
    if (!device) {
        return KESTRIN_CANNOT_OPEN;
    }
    std::unique_ptr<PortEvent> event(new (std::nothrow) PortEvent(*device));
    if (!event) {
        return KESTRIN_NO_EVENT;
    }
    // The tty driver's queues have fixed sizes (4 KB and more), so there is
    // no queue-size request to refuse here.
    if (dataBits < 5 || dataBits > 8) {
        dataBits = 8;
    }
    // A refused setting is not reported; the port opens with the previous one.
    device->applyLine({Baud, dataBits, stopBits, parity});
    // Reads wait for every requested byte; only their budgets end them.
    ReadTotalMultiplier = 0;
    PortHandle = std::move(device);
    EventHandle = std::move(event);
    return KESTRIN_OK;
}

void CCommPort::ClosePort()
{
    EventHandle.reset();
    PortHandle.reset();
}

bool CCommPort::SetCommBaud(int rate)
{
    if (std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates)) {
        Baud = rate;
        MsPerByte = msPerByteAt(rate);
        return true;
    }
    // The refused rate falls back to 9600; its budget goes with it, or a
    // port left at 1 ms a byte would time out every longer write at 9600.
    Baud = kDefaultBaud;
    MsPerByte = msPerByteAt(kDefaultBaud);
    return false;
}

bool CCommPort::SetCommPort(int number)
{
    if (number >= 1 && number <= 4) {
        PortName = "COM" + std::to_string(number);
        return true;
    }
    PortName = "COM1";
    return false;
}

bool CCommPort::SetFrameHead(int head)
{
    if (head < 0 || head > kMaxFrameHead) {
        return false;
    }
    FrameHead = head;
    return true;
}

void* CCommPort::GetCommHandle() const
{
    return PortHandle.get();
}

int CCommPort::ModemLine(kestrin::ModemLine line, bool raise)
{
    if (!isOpen()) {
        return 0;
    }
    return PortHandle->setModemLine(line, raise) ? 1 : 0;
}

int CCommPort::SetDTR()
{
    return ModemLine(kestrin::ModemLine::Dtr, true);
}
int CCommPort::ClrDTR()
{
    return ModemLine(kestrin::ModemLine::Dtr, false);
}
int CCommPort::SetRTS()
{
    return ModemLine(kestrin::ModemLine::Rts, true);
}
int CCommPort::ClrRTS()
{
    return ModemLine(kestrin::ModemLine::Rts, false);
}

void CCommPort::PurgeQueues()
{
    if (isOpen()) {
        PortHandle->purge();
    }
}

void CCommPort::SetReadTimeouts(long long multiplier)
{
    ReadTotalMultiplier = static_cast<int>(std::clamp<long long>(multiplier, 0, INT_MAX));
}

int CCommPort::WriteBytes(const unsigned char* data, int n, long long budgetMs)
{
    if (!isOpen()) {
        return KESTRIN_NOT_OPEN;
    }
    if (n <= 0) {
        return KESTRIN_OK;
    }
    if (!data) {
        return KESTRIN_WRITE_FAILED;
    }
    switch (PortHandle->write(data, static_cast<std::size_t>(n), *EventHandle, deadlineAfter(budgetMs))) {
    case IoStatus::Done:
        return KESTRIN_OK;
    case IoStatus::TimedOut:
        PortHandle->cancelOutput();
        return KESTRIN_WRITE_FAILED;
    default:
        return KESTRIN_WRITE_FAILED;
    }
}

int CCommPort::ReadBytes(unsigned char* buf, int n, long long budgetMs)
{
    if (!isOpen()) {
        return KESTRIN_NOT_OPEN;
    }
    if (n <= 0) {
        return KESTRIN_OK;
    }
    if (!buf) {
        return KESTRIN_READ_NOT_STARTED;
    }
    // The driver's total read time-out (multiplier x n) ends a read before
    // the budget does when it is shorter: SendOrder's 20 ms a byte against
    // MsPerByte 34 and 91 at 300 and 110 baud. A read that ends short of n
    // bytes, whichever limit ended it, has failed: the rest of the buffer
    // would hold stale bytes. No limit is shorter than an adapter's
    // delivery delay (kAdapterDelayFloorMs).
    long long limit = budgetMs;
    if (ReadTotalMultiplier > 0) {
        limit = std::min(limit, product(ReadTotalMultiplier, n));
    }
    limit = std::max<long long>(limit, kAdapterDelayFloorMs);
    std::size_t got = 0;
    switch (PortHandle->read(buf, static_cast<std::size_t>(n), *EventHandle, deadlineAfter(limit), &got)) {
    case IoStatus::Done:
        return KESTRIN_OK;
    case IoStatus::TimedOut:
        return KESTRIN_READ_TIMEOUT;
    default:
        return KESTRIN_READ_FAILED;
    }
}

int CCommPort::WaitForData(int timeoutMs)
{
    // Any byte in the receive queue ends the wait, also one that came before
    // it began: a reply that arrived during the write is still a reply. The
    // wait's own event is a poll() on the port, which cannot fail to be made.
    const PortEvent event(*PortHandle);
    return PortHandle->waitForInput(event, deadlineAfter(timeoutMs)) == IoStatus::Done ? KESTRIN_OK
                                                                                       : KESTRIN_NO_DATA;
}

int CCommPort::SendOrder(const unsigned char* frame, unsigned char* reply, int timeoutMs, int replyCapacity)
{
    SetReadTimeouts(kOrderReadMsPerByte);
    if (!isOpen()) {
        return KESTRIN_NOT_OPEN;
    }
    if (!frame) {
        return KESTRIN_WRITE_FAILED;
    }
    const FrameLayout layout = frameLayout(FrameHead);
    const int length = layout.headerLen + frameBodyLength(layout, frame);
    PurgeQueues();
    const int rc = WriteBytes(frame, length, product(MsPerByte, length));
    if (rc != KESTRIN_OK) {
        return rc;
    }
    return ReceiveFrame(reply, timeoutMs, replyCapacity);
}

int CCommPort::ReceiveFrame(unsigned char* reply, int timeoutMs, int capacity)
{
    // Whatever came during the write (an echo, line noise) is not the reply.
    PurgeQueues();
    int rc = WaitForData(timeoutMs);
    if (rc != KESTRIN_OK) {
        return rc;
    }
    // Head hunt: skip up to two noise bytes before the head; when the head
    // does not come, the third byte stands in for it and the caller's
    // checksum judges the reply.
    unsigned char candidate = 0;
    for (int read = 0; candidate != FrameHead && read < kHeadHuntBytes; ++read) {
        if (ReadBytes(&candidate, 1, kHeadByteBudgetMs) != KESTRIN_OK) {
            return KESTRIN_EVENT_FAILED;
        }
    }
    const FrameLayout layout = frameLayout(FrameHead);
    const int rest = layout.headerLen - 1;
    if (!reply || capacity < layout.headerLen) {
        return KESTRIN_READ_FAILED;
    }
    reply[0] = candidate;
    rc = ReadBytes(reply + 1, rest, product(MsPerByte, rest));
    if (rc != KESTRIN_OK) {
        return rc;
    }
    // The device announces the length: one that does not fit the caller's
    // buffer is a failed read, and nothing of it is stored.
    const int body = frameBodyLength(layout, reply);
    if (body > capacity - layout.headerLen) {
        return KESTRIN_READ_FAILED;
    }
    return ReadBytes(reply + layout.headerLen, body, product(MsPerByte, body));
}

int CCommPort::SendData(const unsigned char* data, unsigned char* reply, int len, int timeoutMs, int replyLen,
                        char terminator, bool wantReply, int replyCapacity)
{
    if (!isOpen()) {
        return KESTRIN_NOT_OPEN;
    }
    PurgeQueues();
    // Slightly more per byte than the budget grants, so the budget ends a
    // late read. The terminator mode (replyLen 0 or less) reads byte by byte
    // under budgets of its own, so no driver time-out is set for it.
    SetReadTimeouts(replyLen > 0 ? static_cast<long long>(timeoutMs) / replyLen + 1 : 0);
    if (len < 0) {
        return KESTRIN_WRITE_FAILED;
    }
    const int rc = WriteBytes(data, len, product(MsPerByte, len));
    if (rc != KESTRIN_OK) {
        return rc;
    }
    if (!wantReply) {
        return KESTRIN_OK;
    }
    if (timeoutMs <= 0) {
        return KESTRIN_BAD_TIMEOUT;
    }
    // No purge between the write and the read: a reply that begins during
    // the write is part of the reply.
    if (replyLen > 0) {
        return ReadFixedReply(reply, replyLen, timeoutMs, replyCapacity);
    }
    return ReadUntilTerminator(reply, timeoutMs, terminator, replyCapacity);
}

int CCommPort::ReadFixedReply(unsigned char* reply, int replyLen, int timeoutMs, int capacity)
{
    if (!reply || replyLen > capacity) {
        return KESTRIN_READ_FAILED;
    }
    return ReadBytes(reply, replyLen, timeoutMs);
}

int CCommPort::ReadUntilTerminator(unsigned char* reply, int timeoutMs, char terminator, int capacity)
{
    int rc = WaitForData(timeoutMs);
    if (rc != KESTRIN_OK) {
        return rc;
    }
    if (terminator == 0) {
        return KESTRIN_OK;
    }
    // The first byte gets the whole time-out, later ones ever less: the
    // budget after byte i is the previous one / i + 10 ms.
    long long budget = timeoutMs;
    for (int i = 0;;) {
        // No terminator within the caller's buffer: a failed read; the rest
        // stays queued.
        if (!reply || i >= capacity) {
            return KESTRIN_READ_FAILED;
        }
        rc = ReadBytes(reply + i, 1, budget);
        if (rc != KESTRIN_OK) {
            return rc;
        }
        const unsigned char byte = reply[i];
        ++i;
        budget = budget / i + 10;
        if (byte == static_cast<unsigned char>(terminator)) {
            return KESTRIN_OK;
        }
    }
}

int CCommPort::ReadBlock(unsigned char* buf, int len, int timeoutMs)
{
    if (!isOpen()) {
        return KESTRIN_NOT_OPEN;
    }
    // Only the budget ends this read: the erase completion may take 90 s.
    SetReadTimeouts(0);
    if (len < 0 || (!buf && len > 0)) {
        return KESTRIN_READ_NOT_STARTED;
    }
    // A tty keeps no error state to clear before reading; the queue count is
    // all that the status read gives here.
    if (PortHandle->queuedInput() == 0) {
        const int rc = WaitForData(timeoutMs);
        if (rc != KESTRIN_OK) {
            return rc;
        }
    }
    return ReadBytes(buf, len, timeoutMs);
}

int CCommPort::CommWatch(int* count, unsigned char* buf, int capacity)
{
    if (!isOpen()) {
        if (count) {
            *count = 0;
        }
        return KESTRIN_NOT_OPEN;
    }
    if (!count) {
        return KESTRIN_READ_NOT_STARTED;
    }
    // Take what is queued, up to the caller's buffer; the rest waits for
    // the next call.
    const int n = buf ? std::min(PortHandle->queuedInput(), std::max(capacity, 0)) : 0;
    *count = n;
    if (n == 0) {
        return KESTRIN_OK;
    }
    return ReadBytes(buf, n, product(n, kWatchMsPerByte));
}
