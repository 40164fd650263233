// The fifteen exports of libkestrin.so (ordinals in kestrin.h). Each works
// on the one CCommPort of the process under its PortLock, so calls from the
// user-interface thread, the erase and blank-check workers and the debugger's
// receive thread run one after another. No exception leaves the library.
#include "serial_link/kestrin.h"

#include "serial_link/commport.h"

#include <mutex>

namespace {

// Made when the library is loaded and never destroyed: a thread may still be
// inside an export while the process ends, and the kernel closes the port.
CCommPort& thePort = *new CCommPort;

template <typename Result, typename Call>
Result underLock(Result onFailure, Call call) noexcept
{
    try {
        std::lock_guard<std::mutex> lock(thePort.PortLock);
        return call(thePort);
    } catch (...) {
        return onFailure;
    }
}

} // namespace

extern "C" {

void ClosePort(void)
{
    underLock(0, [](CCommPort& port) {
        port.ClosePort();
        return 0;
    });
}

int OpenPort(int dataBits, int stopBits, int parity)
{
    return underLock<int>(KESTRIN_CANNOT_OPEN,
                          [&](CCommPort& port) { return port.OpenPort(dataBits, stopBits, parity); });
}

bool SetCommBaud(int rate)
{
    return underLock(false, [&](CCommPort& port) { return port.SetCommBaud(rate); });
}

bool SetCommPort(int port)
{
    return underLock(false, [&](CCommPort& p) { return p.SetCommPort(port); });
}

int SendOrder(const unsigned char* frame, unsigned char* reply, int timeoutMs, int replyCapacity)
{
    return underLock<int>(KESTRIN_READ_FAILED, [&](CCommPort& port) {
        return port.SendOrder(frame, reply, timeoutMs, replyCapacity);
    });
}

int SendData(const unsigned char* data, unsigned char* reply, int len, int timeoutMs, int replyLen,
             char terminator, bool wantReply, int replyCapacity)
{
    return underLock<int>(KESTRIN_READ_FAILED, [&](CCommPort& port) {
        return port.SendData(data, reply, len, timeoutMs, replyLen, terminator, wantReply, replyCapacity);
    });
}

bool SetFrameHead(int head)
{
    return underLock(false, [&](CCommPort& port) { return port.SetFrameHead(head); });
}

int GetDllVersion(void)
{
    return KESTRIN_DLL_VERSION;
}

void* GetCommHandle(void)
{
    return underLock<void*>(nullptr, [](CCommPort& port) { return port.GetCommHandle(); });
}

int ReadBlock(unsigned char* buf, int len, int timeoutMs)
{
    return underLock<int>(KESTRIN_READ_FAILED,
                          [&](CCommPort& port) { return port.ReadBlock(buf, len, timeoutMs); });
}

int SetDTR(void)
{
    return underLock(0, [](CCommPort& port) { return port.SetDTR(); });
}

int ClrDTR(void)
{
    return underLock(0, [](CCommPort& port) { return port.ClrDTR(); });
}

int SetRTS(void)
{
    return underLock(0, [](CCommPort& port) { return port.SetRTS(); });
}

int ClrRTS(void)
{
    return underLock(0, [](CCommPort& port) { return port.ClrRTS(); });
}

int _CommWatch(int* count, unsigned char* buf, int capacity)
{
    return underLock<int>(KESTRIN_READ_FAILED,
                          [&](CCommPort& port) { return port.CommWatch(count, buf, capacity); });
}

} // extern "C"
