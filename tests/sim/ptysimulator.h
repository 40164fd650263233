// PtySimulator: the part every simulated device shares. It owns the master
// side of a pseudo-terminal and serves it on a thread of its own; the slave
// path is what a test or a user puts in KESTRIN_COM1. It keeps the device's
// memory image, a log of the requests it received, scheduled faults, and it
// can pace every character at the line rate the host set, so that a
// benchmark sees real line time.
//
// The line is modelled in both directions: a character the host writes has
// crossed it 10 bit times after the previous one (or after it was written,
// when the line was idle). Paced, the device hears each character at that
// moment and its answers leave one character time apart, on a schedule of
// deadlines. A late wake-up of this thread sends at once what has fallen
// due and keeps the schedule: it never opens a gap inside a frame that the
// device would not. An adapter model between the device and the host hands
// the characters on in packets, as USB-serial adapters do.
//
// Threading: the serving thread calls the device's byte handler with the
// state lock held; every public member may be called from any thread.
#ifndef ORVANE_SIM_PTYSIMULATOR_H
#define ORVANE_SIM_PTYSIMULATOR_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sim {

using SimClock = std::chrono::steady_clock;

// What a scheduled fault does to the answer of one request. Kinds that make
// no sense for a device are ignored by it (the board has no echo, the chip
// announces no length).
enum class FaultKind {
    Silence,         // no answer at all (a board still carries out the command)
    Noise,           // `param` junk bytes (default 2) before the answer
    BadChecksum,     // board: reply checksum wrong; chip: answers 'X' as for a bad record
    Refuse,          // board: status `param` (default 0xA2); chip: status char `param` (default 'R')
    ShortReply,      // the last `param` bytes (default 1) of the answer are not sent
    OversizedLength, // board: the length field announces `param` (default 0xFFFF)
    DropEcho,        // chip: the echo of record position `param` (default 1) is left out
    BadEcho,         // chip: the echo of record position `param` (default 1) is wrong
    Delay,           // the whole answer starts `param` ms late
};

struct Fault {
    FaultKind kind;
    int param = -1; // -1: the kind's default
};

// What stands between the device's UART and the host: a plain serial port,
// or a USB-serial adapter, which hands the characters it received to the
// host in packets.
enum class AdapterKind {
    Plain,  // each character as it arrives
    Ftdi,   // FT232R: 62 bytes, or what it holds when its latency timer runs out
    Ch340,  // 32 bytes, or what it holds once the line has been quiet a few ms
    Cp2102, // 64 bytes, or what it holds once the line has been quiet ~1.5 ms
};

struct Adapter {
    AdapterKind kind = AdapterKind::Plain;
    int latencyMs = 16; // FTDI's latency timer; 16 ms is Linux's default
};

// "plain", "ftdi-16ms", "ch340", "cp2102".
std::string adapterName(const Adapter& adapter);

// One request as the device received it, with the line rate it came at.
struct Request {
    std::vector<std::uint8_t> bytes;
    int baud = 0;

    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

class PtySimulator {
public:
    virtual ~PtySimulator();
    PtySimulator(const PtySimulator&) = delete;
    PtySimulator& operator=(const PtySimulator&) = delete;

    // The slave side: open it as the serial port.
    const std::string& devicePath() const { return path_; }

    // Line rate currently set on the pty by the host (0 when unknown).
    int lineBaud() const;
    // Characters that arrive while the line runs at another rate than `baud`
    // are garbled, so the device does not see them. 0 answers at any rate.
    void setAnswerBaud(int baud);
    // Every character, in and out, takes the time of 10 bits at the line rate.
    // Unpaced, the device hears and answers at once.
    void setPacing(bool on);
    // The device's output reaches the host through `adapter`.
    void setAdapter(const Adapter& adapter);
    // Each answer starts after a pause drawn anew between minMs and maxMs
    // (the same sequence in every run).
    void setAnswerDelay(int minMs, int maxMs);
    // Paced: how much later than the line (and adapter) would have handed
    // them on, the host got characters because this thread woke late. A
    // late wake-up sends at once every character whose time has passed, as
    // a device's FIFO does, so only what the host got last counts: that much
    // of any time measured against the device is the simulator's.
    SimClock::duration lateTime() const;
    // Paced: wake-ups later than a character time, each one sending at once
    // the characters that had fallen due.
    std::uint64_t lateWakeups() const;
    // Holds the serving thread back for `time`, as a busy machine does.
    void holdBack(SimClock::duration time);
    // The time `chars` characters take on the line at `baud`, 10 bits each.
    static SimClock::duration lineTime(int baud, std::size_t chars);

    // Faults for the next `count` requests, after `skip` requests that are
    // answered normally. Requests are counted as they begin. Schedules add
    // up; a later one for the same request wins.
    void scheduleFault(Fault fault, int count = 1, int skip = 0);
    void clearFaults();
    // While set the device hears nothing and says nothing.
    void setSilent(bool on);

    std::vector<Request> requests() const;
    std::size_t requestCount() const;
    void clearRequests();

    // The memory image. Addresses beyond the memory are ignored on writes.
    std::size_t memorySize() const;
    std::vector<std::uint8_t> image() const;
    std::vector<std::uint8_t> bytesAt(std::size_t address, std::size_t count) const;
    void setBytes(std::size_t address, const std::vector<std::uint8_t>& bytes);
    void fill(std::uint8_t value);
    // Counts every change of the image, by the host or through the setters.
    std::uint64_t imageGeneration() const;

protected:
    explicit PtySimulator(std::size_t memorySize);

    // Each final device class calls start() at the end of its constructor and
    // stop() at the start of its destructor, so the thread never calls into a
    // half-built or half-destroyed device.
    void start();
    void stop();

    // Called on the serving thread with mutex_ held, for every character the
    // device hears, with the line rate it came at. `at` is when it was heard:
    // paced, when it finished crossing the line; unpaced, when it was read.
    virtual void onByte(std::uint8_t byte, SimClock::time_point at, int baud) = 0;
    // With mutex_ held: whether characters take their line time.
    bool paced() const { return pacing_; }

    // For the device, with mutex_ held: queue bytes to send. The queue is sent
    // in order; `notBefore` holds the bytes (and everything after them) back.
    // Paced, nothing leaves before the character being heard was heard.
    void emit(const std::vector<std::uint8_t>& bytes,
              SimClock::time_point notBefore = SimClock::time_point::min());
    void emit(const std::string& text, SimClock::time_point notBefore = SimClock::time_point::min());
    // emit() for an answer that a host in this process must first be ready
    // for (see hostReady): a pty hands the request over at once, so an answer
    // could otherwise come before the host's discard after its write, which
    // no answer that must cross a line does. A request the device hears
    // before the answer has begun drops it: the host, which discards what
    // came before each of its writes, has given up on it.
    void emitToListeningHost(const std::vector<std::uint8_t>& bytes, SimClock::time_point notBefore);
    // Counts a request and returns its scheduled fault. A device takes the
    // fault when a request begins (the chip echoes as it hears) and logs the
    // request once it is whole.
    std::optional<Fault> nextFault();
    void logRequest(std::vector<std::uint8_t> bytes, int baud);
    void touchImage() { ++generation_; }
    // With mutex_ held: the pause before the next answer (see setAnswerDelay).
    SimClock::duration answerDelay();

    mutable std::mutex mutex_;
    std::vector<std::uint8_t> memory_;

private:
    struct Pending {
        std::vector<std::uint8_t> bytes;
        SimClock::time_point notBefore;
        std::size_t sent = 0;
        bool forListener = false; // held until the host waits for it
        SimClock::time_point heldSince = SimClock::time_point::max();
    };
    // A character read from the pty on its way across the modelled line.
    struct Incoming {
        std::uint8_t byte;
        SimClock::time_point lineEnd;
        int baud;
    };

    // A character on its way through the adapter.
    struct Held {
        std::uint8_t byte;
        SimClock::time_point arrived;
    };

    void serve();
    void takeInput(SimClock::time_point now);
    // Hands the device what has crossed the line by `now`.
    void deliverDue(SimClock::time_point now);
    // Writes what is due by `now`; returns when the next byte is due
    // (time_point::max() when nothing waits).
    SimClock::time_point flushDue(SimClock::time_point now);
    bool writeAll(const std::uint8_t* data, std::size_t n);
    // Whether the host is ready for an answer: a thread of this process other
    // than the serving one waits in poll() for input on the slave through a
    // descriptor of its own, or none of them runs or sleeps inside a write or
    // an ioctl (a host that reads without waiting sleeps between its reads,
    // never between its write and its discard). True when
    // no such descriptor is open here: the host is another process.
    bool hostReady() const;
    // The adapter, with mutex_ held: takes a character that finished crossing
    // the line at `arrived`, after handing on what it released before then.
    void adapterTake(std::uint8_t byte, SimClock::time_point arrived, std::vector<std::uint8_t>& batch);
    // Hands on what the adapter released by `t`.
    void adapterRelease(SimClock::time_point t, std::vector<std::uint8_t>& batch);
    // When the adapter will release what it holds (max() when it holds nothing).
    SimClock::time_point adapterReleaseTime() const;
    void releaseHeld(SimClock::time_point at, std::vector<std::uint8_t>& batch);

    int master_ = -1;
    int slave_ = -1; // held open so that the master never sees a hang-up
    int wake_[2] = {-1, -1};
    std::string path_;
    std::thread thread_;

    int answerBaud_ = 0;
    bool pacing_ = false;
    bool silent_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t requestIndex_ = 0;
    std::map<std::uint64_t, Fault> faults_;
    std::vector<Request> log_;
    std::deque<Pending> out_;
    std::deque<Incoming> in_;                                    // serving thread only
    SimClock::time_point heardAt_ = SimClock::time_point::min(); // `at` of the char being heard
    SimClock::time_point inputFree_{};  // when the last input char finishes crossing the line
    SimClock::time_point outputFree_{}; // when the last output char finishes crossing the line
    SimClock::duration late_{};
    std::uint64_t lateWakeups_ = 0;
    Adapter adapter_;
    std::deque<Held> held_;
    SimClock::time_point lastRelease_ = SimClock::now(); // the FTDI timer runs from here
    SimClock::time_point newestRelease_{};               // of the batch being made
    int answerDelayMinUs_ = 0;
    int answerDelayMaxUs_ = 0;
    std::uint64_t answerRandom_ = 0x9E3779B97F4A7C15ULL;
};

// Two's complement of the 8-bit sum: the checksum of frames and records.
std::uint8_t checksum8(const std::uint8_t* data, std::size_t n);

} // namespace sim

#endif
