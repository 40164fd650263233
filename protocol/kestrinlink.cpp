/*
 * Connects the ISerialLink interface to the library's global functions and holds the pointer to
 * the link in force. Callers fetch that link through serialLink(), so a replacement takes effect
 * at their next fetch, while a reference already held keeps naming the old object.
 */
#include "protocol/seriallink.h"

#include "serial_link/kestrin.h"

#include <atomic>

namespace {

// The leading :: in each body is essential: without it the name would find the member itself and
// the call would recurse.
class KestrinLink : public ISerialLink {
public:
    void ClosePort() override { ::ClosePort(); }
    int OpenPort(int dataBits, int stopBits, int parity) override
    {
        return ::OpenPort(dataBits, stopBits, parity);
    }
    bool SetCommBaud(int rate) override { return ::SetCommBaud(rate); }
    bool SetCommPort(int port) override { return ::SetCommPort(port); }
    int SendOrder(const unsigned char* frame, unsigned char* reply, int timeoutMs, int replyCapacity) override
    {
        return ::SendOrder(frame, reply, timeoutMs, replyCapacity);
    }
    int SendData(const unsigned char* data, unsigned char* reply, int len, int timeoutMs, int replyLen,
                 char terminator, bool wantReply, int replyCapacity) override
    {
        return ::SendData(data, reply, len, timeoutMs, replyLen, terminator, wantReply, replyCapacity);
    }
    bool SetFrameHead(int head) override { return ::SetFrameHead(head); }
    void* GetCommHandle() override { return ::GetCommHandle(); }
    int ReadBlock(unsigned char* buf, int len, int timeoutMs) override
    {
        return ::ReadBlock(buf, len, timeoutMs);
    }
    int SetDTR() override { return ::SetDTR(); }
    int ClrDTR() override { return ::ClrDTR(); }
    int SetRTS() override { return ::SetRTS(); }
    int ClrRTS() override { return ::ClrRTS(); }
    int CommWatch(int* count, unsigned char* buf, int capacity) override
    {
        return ::_CommWatch(count, buf, capacity);
    }
};

KestrinLink realLink;
// The pointer is atomic, but it does not own its target: an installed link must outlive its use.
std::atomic<ISerialLink*> current{&realLink};

} // namespace

ISerialLink& serialLink()
{
    return *current.load();
}

// Null is turned into realLink before the exchange, so serialLink() can dereference without a
// check.
ISerialLink* setSerialLink(ISerialLink* link)
{
    return current.exchange(link ? link : &realLink);
}
