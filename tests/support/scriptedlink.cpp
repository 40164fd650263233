/*
 * Plays the device behind the serial link interface: it records the calls made on it and answers
 * them from a script. Exchanges get their reply through next(), which prefers a queued reply to a
 * responder and falls back to silence, while setting calls draw their results from public queues
 * through take(). When a reply leaves its result open, the code is worked out from the bytes, the
 * length asked for and the buffer's capacity. open_ gates the exchanges. Helpers such as record(),
 * take() and isOpen() lock mutex_ themselves, so they must not be called with it held: std::mutex
 * is not recursive.
 */
#include "tests/support/scriptedlink.h"

#include "serial_link/kestrin.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kSendOrderHeader = 4; // head, status, two length bytes (head 0x52)
constexpr unsigned char kHead = 0x52;
constexpr int kHeadHuntBytes = 3;
constexpr int kNoData = KESTRIN_NO_DATA;
constexpr int kReadFailed = KESTRIN_READ_FAILED;
constexpr int kReadTimeout = KESTRIN_READ_TIMEOUT;

// SendOrder's reading of the bytes a board sent, as the library reads the
// line: up to two bytes before the head are skipped (the third stands in
// for a head that does not come), the header's length decides how much
// follows, and a reply that stops short is a read that timed out.
int ReceiveFrame(const std::vector<unsigned char>& line, unsigned char* reply, int capacity)
{
    const int size = static_cast<int>(line.size());
    if (size == 0)
        return kNoData;
    int at = 0;
    unsigned char candidate = 0;
    for (int read = 0; candidate != kHead && read < kHeadHuntBytes; ++read) {
        // The line ran out during the hunt: one or two bytes came and none of them was the head.
        if (at >= size)
            return KESTRIN_EVENT_FAILED;
        candidate = line[at++];
    }
    if (capacity < kSendOrderHeader)
        return kReadFailed;
    reply[0] = candidate;
    // Whatever part of the header arrived is copied before the length is judged, so a read that
    // times out can still leave a partial frame in reply.
    const int header = std::min(kSendOrderHeader - 1, size - at);
    std::memcpy(reply + 1, line.data() + at, static_cast<std::size_t>(header));
    at += header;
    if (header < kSendOrderHeader - 1)
        return kReadTimeout;
    // The high byte comes first: 01 02 announces 258 bytes.
    const int body = reply[2] << 8 | reply[3];
    // Has to precede the body copy, which it keeps inside reply. With capacity 10 a body of 6
    // bytes fits and one of 7 is refused, with the four header bytes already stored.
    if (body > capacity - kSendOrderHeader)
        return kReadFailed;
    const int got = std::min(body, size - at);
    std::memcpy(reply + kSendOrderHeader, line.data() + at, static_cast<std::size_t>(got));
    return got < body ? kReadTimeout : 0;
}

} // namespace

template <typename T>
T ScriptedLink::take(std::deque<T>& queue, T otherwise)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue.empty())
        return otherwise;
    T value = queue.front();
    queue.pop_front();
    return value;
}

ScriptedReply ScriptedReply::bytesOf(std::vector<unsigned char> b, int result)
{
    ScriptedReply r;
    r.result = result;
    r.bytes = std::move(b);
    return r;
}

// Only the characters of s become bytes; no terminating zero is added.
ScriptedReply ScriptedReply::text(const std::string& s, int result)
{
    return bytesOf(std::vector<unsigned char>(s.begin(), s.end()), result);
}

ScriptedReply ScriptedReply::silent(int result)
{
    return bytesOf({}, result);
}

void ScriptedLink::queueOrder(ScriptedReply r)
{
    std::lock_guard<std::mutex> lock(mutex_);
    orders_.push_back(std::move(r));
}

void ScriptedLink::queueData(ScriptedReply r)
{
    std::lock_guard<std::mutex> lock(mutex_);
    datas_.push_back(std::move(r));
}

void ScriptedLink::queueBlock(ScriptedReply r)
{
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(std::move(r));
}

void ScriptedLink::note(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    trace.push_back(text);
}

std::vector<LinkCall> ScriptedLink::callsOf(const std::string& op) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LinkCall> out;
    for (const LinkCall& c : calls) {
        if (c.op == op)
            out.push_back(c);
    }
    return out;
}

int ScriptedLink::countOf(const std::string& op) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const LinkCall& c) { return c.op == op; }));
}

// Forgets the recorded calls and the trace only. Queued replies, setting results, responders,
// capacityViolations and the open state carry over.
void ScriptedLink::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls.clear();
    trace.clear();
}

ScriptedReply ScriptedLink::next(std::deque<ScriptedReply>& queue,
                                 const std::function<ScriptedReply(const LinkCall&)>& responder,
                                 const LinkCall& call)
{
    // Copied under the lock and called after its release, so a responder may itself queue replies
    // or call note() without a deadlock.
    std::function<ScriptedReply(const LinkCall&)> answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!queue.empty()) {
            ScriptedReply r = std::move(queue.front());
            queue.pop_front();
            return r;
        }
        answer = responder;
    }
    if (answer)
        return answer(call);
    return ScriptedReply::silent();
}

void ScriptedLink::record(LinkCall call, const std::string& traceText)
{
    // Both lists grow under one lock, so a call and its trace entry keep the same relative order
    // when several threads use the link.
    std::lock_guard<std::mutex> lock(mutex_);
    calls.push_back(std::move(call));
    trace.push_back(traceText);
}

bool ScriptedLink::isOpen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

void ScriptedLink::ClosePort()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    LinkCall c;
    c.op = "ClosePort";
    record(c, "ClosePort");
}

int ScriptedLink::OpenPort(int dataBits, int stopBits, int parity)
{
    LinkCall c;
    c.op = "OpenPort";
    // Only the data bits go into the LinkCall; stop bits and parity can be checked through the
    // trace text alone.
    c.arg = dataBits;
    record(c, "OpenPort " + std::to_string(dataBits) + " " + std::to_string(stopBits) + " "
                  + std::to_string(parity));
    const int result = take(openResults, 0);
    std::lock_guard<std::mutex> lock(mutex_);
    // Any result other than 0 leaves the port closed, even if it was open before.
    open_ = result == 0;
    return result;
}

// Settings do not look at open_: they are recorded and answered in the same way while the port is
// closed.
bool ScriptedLink::setting(const char* op, int value, std::deque<bool>& results)
{
    LinkCall c;
    c.op = op;
    c.arg = value;
    record(c, std::string(op) + " " + std::to_string(value));
    return take(results, true);
}

bool ScriptedLink::SetCommBaud(int rate)
{
    return setting("SetCommBaud", rate, baudResults);
}

bool ScriptedLink::SetCommPort(int port)
{
    return setting("SetCommPort", port, portResults);
}

bool ScriptedLink::SetFrameHead(int head)
{
    return setting("SetFrameHead", head, headResults);
}

int ScriptedLink::SendOrder(const unsigned char* frame, unsigned char* reply, int timeoutMs,
                            int replyCapacity)
{
    LinkCall c;
    c.op = "SendOrder";
    c.timeoutMs = timeoutMs;
    c.replyCapacity = replyCapacity;
    // Head 0x52 layout: four header bytes and L after them.
    const int length = kSendOrderHeader + (frame[2] << 8 | frame[3]);
    c.data.assign(frame, frame + length);
    record(c, "SendOrder");
    // A call on a closed port is on record by now but uses up no scripted reply, so the queue is
    // unchanged when the port opens again.
    if (!isOpen())
        return KESTRIN_NOT_OPEN;

    ScriptedReply r = next(orders_, orderResponder, c);
    if (r.result == kDeriveResult)
        return ReceiveFrame(r.bytes, reply, replyCapacity);
    // With a result given, the bytes skip the frame reading and are merely cut to the capacity; a
    // negative capacity counts as 0.
    const int copied = std::min(static_cast<int>(r.bytes.size()), std::max(replyCapacity, 0));
    if (copied > 0)
        std::memcpy(reply, r.bytes.data(), static_cast<std::size_t>(copied));
    return r.result;
}

int ScriptedLink::SendData(const unsigned char* data, unsigned char* reply, int len, int timeoutMs,
                           int replyLen, char terminator, bool wantReply, int replyCapacity)
{
    LinkCall c;
    c.op = "SendData";
    c.data.assign(data, data + len);
    c.timeoutMs = timeoutMs;
    c.replyLen = replyLen;
    c.replyCapacity = replyCapacity;
    c.terminator = terminator;
    c.wantReply = wantReply;
    record(c, "SendData");
    if (!isOpen())
        return KESTRIN_NOT_OPEN;
    // Returns before the timeout check and before the script is touched, so a send without a reply
    // must not have one queued for it: the next exchange would receive it.
    if (!wantReply)
        return 0;
    if (timeoutMs <= 0)
        return KESTRIN_BAD_TIMEOUT;
    const bool overCapacity = replyLen > replyCapacity;
    // Counted even when the script goes on to give an explicit result, so a test can catch the
    // oversized request either way.
    if (overCapacity) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++capacityViolations;
    }

    // Taken before the capacity test below, so a refused request still consumes its reply.
    ScriptedReply r = next(datas_, dataResponder, c);
    // The library reads nothing into a buffer too small for the reply.
    if (overCapacity && r.result == kDeriveResult)
        return kReadFailed;
    // With replyLen 8 and capacity 16, a 5-byte reply is stored whole and counts as a time-out,
    // while a 10-byte reply is cut to 8 and gives 0. The two extra bytes are dropped, not kept for
    // the next call.
    const int limit = std::max(0, std::min(replyLen, replyCapacity));
    const int copied = std::min(static_cast<int>(r.bytes.size()), limit);
    if (copied > 0)
        std::memcpy(reply, r.bytes.data(), static_cast<std::size_t>(copied));
    if (r.result != kDeriveResult)
        return r.result;
    return copied >= replyLen ? 0 : kReadTimeout;
}

void* ScriptedLink::GetCommHandle()
{
    LinkCall c;
    c.op = "GetCommHandle";
    record(c, "GetCommHandle");
    std::lock_guard<std::mutex> lock(mutex_);
    // The link's own address serves as a non-null token for an open port; it is not a system
    // handle.
    return open_ ? this : nullptr;
}

int ScriptedLink::ReadBlock(unsigned char* buf, int len, int timeoutMs)
{
    LinkCall c;
    c.op = "ReadBlock";
    c.arg = len;
    c.timeoutMs = timeoutMs;
    record(c, "ReadBlock");
    if (!isOpen())
        return KESTRIN_NOT_OPEN;
    // Block reads have no responder, so an empty queue means silence.
    ScriptedReply r = next(blocks_, nullptr, c);
    const int copied = std::min(static_cast<int>(r.bytes.size()), std::max(len, 0));
    if (copied > 0)
        std::memcpy(buf, r.bytes.data(), static_cast<std::size_t>(copied));
    if (r.result != kDeriveResult)
        return r.result;
    // Tested before the no-data case, so a len of 0 succeeds even when nothing came.
    if (copied >= len)
        return 0;
    return copied == 0 ? kNoData : kReadTimeout;
}

// Like the other three line calls, reports 1 whether or not the port is open; tests check the
// order through the trace.
int ScriptedLink::SetDTR()
{
    LinkCall c;
    c.op = "SetDTR";
    record(c, "SetDTR");
    return 1;
}

int ScriptedLink::ClrDTR()
{
    LinkCall c;
    c.op = "ClrDTR";
    record(c, "ClrDTR");
    return 1;
}

int ScriptedLink::SetRTS()
{
    LinkCall c;
    c.op = "SetRTS";
    record(c, "SetRTS");
    return 1;
}

int ScriptedLink::ClrRTS()
{
    LinkCall c;
    c.op = "ClrRTS";
    record(c, "ClrRTS");
    return 1;
}

// Reports that nothing is waiting and leaves the buffer untouched; count may be null.
int ScriptedLink::CommWatch(int* count, unsigned char*, int)
{
    LinkCall c;
    c.op = "CommWatch";
    record(c, "CommWatch");
    if (count)
        *count = 0;
    return 0;
}

void TracingClock::sleep(int ms)
{
    // The pause is noted once the base call returns. A pulse then reads "SetDTR", "Sleep 20",
    // "ClrDTR" in the trace. The link is held by reference and must outlive the clock.
    FakeClock::sleep(ms);
    link_.note("Sleep " + std::to_string(ms));
}
