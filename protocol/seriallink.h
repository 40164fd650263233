// ISerialLink: the protocol's view of the Kestrin library. The real link
// forwards to the exports; tests put a scripted, recording fake in its place.
#ifndef ORVANE_PROTOCOL_SERIALLINK_H
#define ORVANE_PROTOCOL_SERIALLINK_H

class ISerialLink {
public:
    virtual ~ISerialLink() = default;

    virtual void ClosePort() = 0;
    virtual int OpenPort(int dataBits, int stopBits, int parity) = 0;
    virtual bool SetCommBaud(int rate) = 0;
    virtual bool SetCommPort(int port) = 0;
    virtual int SendOrder(const unsigned char* frame, unsigned char* reply, int timeoutMs,
                          int replyCapacity) = 0;
    virtual int SendData(const unsigned char* data, unsigned char* reply, int len, int timeoutMs,
                         int replyLen, char terminator, bool wantReply, int replyCapacity) = 0;
    virtual bool SetFrameHead(int head) = 0;
    virtual void* GetCommHandle() = 0;
    virtual int ReadBlock(unsigned char* buf, int len, int timeoutMs) = 0;
    virtual int SetDTR() = 0;
    virtual int ClrDTR() = 0;
    virtual int SetRTS() = 0;
    virtual int ClrRTS() = 0;
    virtual int CommWatch(int* count, unsigned char* buf, int capacity) = 0;
};

// The link in force for the whole program: the one that forwards to
// libkestrin unless a test installed another. Everything that talks to the
// port goes through it.
ISerialLink& serialLink();
// Installs `link` (nullptr restores the libkestrin one). Returns the previous one.
ISerialLink* setSerialLink(ISerialLink* link);

#endif
