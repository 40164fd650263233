// ScriptedLink: an ISerialLink that plays the device from a script and
// records every call, so protocol routines run in tests without a port.
// TracingClock: a FakeClock whose pauses land in the same trace, so the
// order of line changes and waits can be checked.
#ifndef ORVANE_TESTS_SUPPORT_SCRIPTEDLINK_H
#define ORVANE_TESTS_SUPPORT_SCRIPTEDLINK_H

#include "protocol/seriallink.h"
#include "tests/support/fakeclock.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Derive the result from the bytes as the library does: SendData 0 when
// replyLen bytes came, else 1033, 1032 when replyLen exceeds the caller's
// buffer, 333 for a time-out of 0 or less; SendOrder 0 for a whole frame,
// 209 when nothing came, 1 when no head byte could be read, 1033 when the
// frame stops short of its length, 1032 when it does not fit the caller's
// buffer; ReadBlock 0, 209 when nothing came, 1033 when fewer than len
// bytes came. With the port closed every exchange answers 102.
constexpr int kDeriveResult = -1;

struct ScriptedReply {
    int result = kDeriveResult;
    // The bytes the device sends. SendOrder reads them as the library reads
    // a frame (head hunt, header, announced length); the others store them
    // from position 0. With a result given, they land in the reply buffer
    // from position 0 as they are.
    std::vector<unsigned char> bytes;

    static ScriptedReply bytesOf(std::vector<unsigned char> b, int result = kDeriveResult);
    static ScriptedReply text(const std::string& s, int result = kDeriveResult);
    static ScriptedReply silent(int result = kDeriveResult);
};

struct LinkCall {
    std::string op;
    std::vector<unsigned char> data; // SendOrder: the frame as written; SendData: the len bytes
    int timeoutMs = 0;
    int replyLen = 0;
    int replyCapacity = 0;
    int arg = 0; // port, rate, data bits, frame head, ReadBlock length
    char terminator = 0;
    bool wantReply = false;

    std::string dataText() const { return std::string(data.begin(), data.end()); }
};

class ScriptedLink : public ISerialLink {
public:
    // Replies are taken in order; when a queue is empty the responder answers,
    // and without a responder the device is silent.
    void queueOrder(ScriptedReply r);
    void queueData(ScriptedReply r);
    void queueBlock(ScriptedReply r);
    std::function<ScriptedReply(const LinkCall&)> orderResponder;
    std::function<ScriptedReply(const LinkCall&)> dataResponder;

    // Results of the setting calls, taken in order; empty means success.
    std::deque<int> openResults;
    std::deque<bool> portResults;
    std::deque<bool> baudResults;
    std::deque<bool> headResults;

    // Everything called, in order. The link may be called from a worker
    // thread; read these once it has finished.
    std::vector<LinkCall> calls;
    // Short form of the calls ("SetDTR", "SetCommBaud 9600", "SendData") and,
    // through a TracingClock, the pauses ("Sleep 20").
    std::vector<std::string> trace;
    // Reply lengths asked for beyond the capacity the caller declared.
    int capacityViolations = 0;

    std::vector<LinkCall> callsOf(const std::string& op) const;
    int countOf(const std::string& op) const;
    void clear();
    // Appends to the trace (TracingClock's pauses).
    void note(const std::string& text);

    void ClosePort() override;
    int OpenPort(int dataBits, int stopBits, int parity) override;
    bool SetCommBaud(int rate) override;
    bool SetCommPort(int port) override;
    int SendOrder(const unsigned char* frame, unsigned char* reply, int timeoutMs,
                  int replyCapacity) override;
    int SendData(const unsigned char* data, unsigned char* reply, int len, int timeoutMs, int replyLen,
                 char terminator, bool wantReply, int replyCapacity) override;
    bool SetFrameHead(int head) override;
    void* GetCommHandle() override;
    int ReadBlock(unsigned char* buf, int len, int timeoutMs) override;
    int SetDTR() override;
    int ClrDTR() override;
    int SetRTS() override;
    int ClrRTS() override;
    int CommWatch(int* count, unsigned char* buf, int capacity) override;

private:
    ScriptedReply next(std::deque<ScriptedReply>& queue,
                       const std::function<ScriptedReply(const LinkCall&)>& responder, const LinkCall& call);
    void record(LinkCall call, const std::string& traceText);
    // A setter's call: recorded, answered from its queue (true when empty).
    bool setting(const char* op, int value, std::deque<bool>& results);
    template <typename T>
    T take(std::deque<T>& queue, T otherwise);
    // Closed by ClosePort or a failed OpenPort: exchanges then answer 102 and
    // the device hears nothing.
    bool isOpen() const;

    std::deque<ScriptedReply> orders_;
    std::deque<ScriptedReply> datas_;
    std::deque<ScriptedReply> blocks_;
    bool open_ = true;
    mutable std::mutex mutex_; // responders run outside it
};

class TracingClock : public FakeClock {
public:
    explicit TracingClock(ScriptedLink& link) : link_(link) {}
    void sleep(int ms) override;

private:
    ScriptedLink& link_;
};

// Installs a link for the lifetime of the guard.
class ScopedLink {
public:
    explicit ScopedLink(ISerialLink& link) : previous_(setSerialLink(&link)) {}
    ~ScopedLink() { setSerialLink(previous_); }
    ScopedLink(const ScopedLink&) = delete;
    ScopedLink& operator=(const ScopedLink&) = delete;

private:
    ISerialLink* previous_;
};

#endif
