// Kestrin: the serial-link library. One serial port per process, plain C ABI.
//
// The original library was bound by ordinal; ELF has none, so the table is
// kept here for reference. Orvane imports all but GetDllVersion.
//    1 ClosePort      6 SendData        11 SetDTR
//    2 OpenPort       7 SetFrameHead    12 ClrDTR
//    3 SetCommBaud    8 GetDllVersion   13 SetRTS
//    4 SetCommPort    9 GetCommHandle   14 ClrRTS
//    5 SendOrder     10 ReadBlock       15 _CommWatch
//
// Reply capacity: the device decides how long a reply is, so every export
// that stores a reply takes the capacity of the caller's buffer (in bytes) as
// its last argument. A reply that would not fit is a failed read
// (KESTRIN_READ_FAILED) and nothing is written past the buffer:
//   SendOrder     the header plus the length the device announces;
//   SendData      replyLen bytes, or in terminator mode (replyLen <= 0) every
//                 byte up to and including the terminator; bytes after the
//                 capacity stay queued;
//   _CommWatch    takes at most `capacity` queued bytes; the rest stays
//                 queued for the next call (not a failure).
// ReadBlock reads exactly `len` bytes into a buffer the caller sized for them.
//
// A read that ends short of the bytes it asked for is a failure
// (KESTRIN_READ_TIMEOUT), never a success with stale bytes in the buffer.
//
// Every export but GetDllVersion holds the port's lock for its whole run:
// calls from several threads run one after another. No exception leaves the
// library.
#ifndef KESTRIN_H
#define KESTRIN_H

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

#define KESTRIN_API __attribute__((visibility("default")))

// Result codes.
enum {
    KESTRIN_OK = 0,
    KESTRIN_EVENT_FAILED = 1, // wait event not made; head hunt read failed
    KESTRIN_CANNOT_OPEN = 101,
    KESTRIN_NOT_OPEN = 102, // also: OpenPort while already open
    KESTRIN_WRITE_FAILED = 104,
    KESTRIN_NO_EVENT = 200,
    KESTRIN_QUEUE_REFUSED = 205,
    KESTRIN_NO_DATA = 209,
    KESTRIN_BAD_TIMEOUT = 333,
    KESTRIN_READ_NOT_STARTED = 1031,
    KESTRIN_READ_FAILED = 1032,
    KESTRIN_READ_TIMEOUT = 1033,
    KESTRIN_READ_WAIT_FAILED = 1034,
};

#define KESTRIN_DLL_VERSION 20427

KESTRIN_API void ClosePort(void);
KESTRIN_API int OpenPort(int dataBits, int stopBits, int parity);
KESTRIN_API bool SetCommBaud(int rate);
KESTRIN_API bool SetCommPort(int port);
KESTRIN_API int SendOrder(const unsigned char* frame, unsigned char* reply, int timeoutMs, int replyCapacity);
KESTRIN_API int SendData(const unsigned char* data, unsigned char* reply, int len, int timeoutMs,
                         int replyLen, char terminator, bool wantReply, int replyCapacity);
KESTRIN_API bool SetFrameHead(int head);
KESTRIN_API int GetDllVersion(void);
// Opaque and non-null while the port is open, null while it is closed; not a
// file descriptor.
KESTRIN_API void* GetCommHandle(void);
KESTRIN_API int ReadBlock(unsigned char* buf, int len, int timeoutMs);
// The line-control calls answer 1 when the driver took the change, 0 when it
// refused (a pty has no modem lines) or the port is closed.
KESTRIN_API int SetDTR(void);
KESTRIN_API int ClrDTR(void);
KESTRIN_API int SetRTS(void);
KESTRIN_API int ClrRTS(void);
KESTRIN_API int _CommWatch(int* count, unsigned char* buf, int capacity);

#ifdef __cplusplus
}
#endif

#endif
