// PtyPair: a pseudo-terminal whose slave side the Kestrin library opens as
// "COMn" (through $KESTRIN_COMn) and whose master side the test plays as the
// device: it reads what the library wrote and answers at once, after a delay,
// in pieces, after noise, or not at all. Protocol and dialog tests put their
// simulated devices on masterFd().
//
// A pty carries no modem lines: SetDTR and friends answer 0 on it.
#ifndef ORVANE_TESTS_PTYPAIR_H
#define ORVANE_TESTS_PTYPAIR_H

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using Bytes = std::vector<unsigned char>;

// What a device needs before it answers. Kestrin discards its receive queue
// right after a SendOrder write (the echo and noise of the line); a peer that
// answers within microseconds of the write could lose its reply to that
// purge, which no device at a real line speed can do.
constexpr int kAnswerDelayMs = 5;

// One reply of a scripted device: Answer(bytes), shaped by after(),
// afterNoise() and inPieces(); Answer() stays silent.
struct Answer {
    Answer(Bytes bytes = {}) : reply(std::move(bytes)) {}
    Answer& after(int ms)
    {
        delayMs = ms;
        return *this;
    }
    Answer& afterNoise(Bytes bytes)
    {
        noise = std::move(bytes);
        return *this;
    }
    Answer& inPieces(std::size_t size, int gapMs)
    {
        pieceSize = size;
        pieceGapMs = gapMs;
        return *this;
    }

    Bytes reply; // empty: the device stays silent
    Bytes noise; // line noise sent before the reply
    int delayMs = kAnswerDelayMs;
    std::size_t pieceSize = 0; // 0: the reply in one write
    int pieceGapMs = 0;        // pause between pieces
};

class PtyPair {
public:
    // Opens a raw pty pair and points $KESTRIN_COM<comNumber> at its slave
    // (restored when the pair goes).
    explicit PtyPair(int comNumber = 1);
    // Waits for the device script, restores the variable, closes both sides.
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isOpen() const { return master_ >= 0 && slave_ >= 0; }
    const std::string& slavePath() const { return path_; }
    // The device side.
    int masterFd() const { return master_; }
    // A second handle on the library's tty, kept open so that the line stays
    // up across ClosePort/OpenPort as a real port does. Use it to look at the
    // line settings and the receive queue; never read from it.
    int slaveFd() const { return slave_; }

    // Device side: up to n bytes the library wrote, fewer when the time runs out.
    Bytes read(std::size_t n, int timeoutMs = 1000);
    // Device side: everything the library writes until the line is quiet for quietMs.
    Bytes readUntilQuiet(int quietMs = 20, int maxMs = 1000);
    // Device side: sends bytes to the library.
    bool write(const Bytes& bytes);
    // Bytes waiting in the library's receive queue.
    int queuedAtLibrary() const;
    // Waits until the library's receive queue holds at least n bytes.
    bool waitQueuedAtLibrary(int n, int timeoutMs = 1000) const;

    // Runs a device script on a thread of its own while the test thread is
    // inside a library call. One script at a time; join() waits for it.
    void play(std::function<void(PtyPair&)> script);
    void join();

    // Plays one exchange: reads a request of requestLen bytes, waits until
    // the calling thread waits for the reply (see waitUntilListening), then
    // sends the answer as shaped. request() gives what it read, after join().
    void answer(std::size_t requestLen, Answer shape);

    // The calling thread, as waitUntilListening takes it.
    static long currentThread();
    // Waits (up to timeoutMs) until `thread` sleeps in poll(), as the library
    // does once it waits for a reply. A pty completes the library's write at
    // once, and SendOrder discards its receive queue right after: an answer
    // sent while the library's thread is held back between the two would be
    // lost, which no answer that must first cross a line is.
    static bool waitUntilListening(long thread, int timeoutMs = 1000);
    Bytes request() const;

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::string variable_;
    bool hadPrevious_ = false;
    std::string previous_;
    std::thread device_;
    mutable std::mutex mutex_;
    Bytes request_;
};

// The output rate the tty's driver holds, in baud (termios2, so 14400 and
// 56000 show as such); -1 on failure.
int ttyOutputRate(int fd);

#endif
