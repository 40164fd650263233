// COMThread: the serial debugger's receive loop. It polls the port's receive
// queue and adds what it reads to a hand-over buffer that the user-interface
// thread empties, merged, once per repaint; it never waits for the window
// and never touches a widget. While the buffer is full it leaves bytes in the
// port's queue, so the window is never handed more than it can show. The display side (text with GB2312
// double-byte characters kept whole across batches, or hex digits) lives
// here too but runs on the user-interface thread only.
#ifndef ORVANE_DEBUGGER_COMTHREADFILE_H
#define ORVANE_DEBUGGER_COMTHREADFILE_H

#include <QByteArray>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QStringDecoder>
#include <QThread>

#include <atomic>

// One hand-over from the receive thread: the bytes of every poll since the
// last hand-over. With `clear`, the window is cleared after the first
// `clearAt` of them, which only carry the text display's state over.
struct ReceiveBatch {
    bool clear = false;
    QByteArray bytes;
    int clearAt = 0;
};
Q_DECLARE_METATYPE(ReceiveBatch)

// The main window's flags that steer the loop; the user-interface thread
// sets them, the loop reads them and clears the clear request.
struct DebugFlags {
    std::atomic<bool>& threadRun;
    std::atomic<bool>& receiveOn;
    std::atomic<bool>& clearRequest;
};

class COMThread : public QThread {
    Q_OBJECT

public:
    static constexpr int kReceiveBufferSize = 4096;
    // Polls pause while this much waits for the window.
    static constexpr int kHandOverLimit = 16 * 1024;

    // The thread is made suspended when `createSuspended`; otherwise it
    // starts at once.
    COMThread(bool createSuspended, DebugFlags flags);

    // User-interface thread: everything handed over since the last call.
    ReceiveBatch TakeReceived();
    // User-interface thread, after clearing the receive flag: waits until
    // a poll already under way has handed over its bytes; false on timeout.
    bool WaitForPollToEnd(int timeoutMs);

signals:
    // Queued to the window when the empty hand-over buffer gets something;
    // no further signal until the window has taken it.
    void receivedWaiting();

protected:
    void run() override;
    void Execute();

private:
    void HandOver(const unsigned char* bytes, int n, bool clear);
    bool HandOverFull() const;

    DebugFlags flags_;
    unsigned char buffer_[kReceiveBufferSize];
    int count_ = 0;
    mutable QMutex handOverMutex_;
    QByteArray handOver_;
    bool handOverClear_ = false;
    int handOverClearAt_ = 0;
    bool signalled_ = false;
    std::atomic<bool> polling_{false};
};

// Text display of received bytes, byte by byte: a pending lead byte (0x81 to
// 0xFF) joins the next byte into one double-byte character, bytes up to 0x80
// are single characters, 0x00 adds nothing. The carry survives from one
// batch to the next, so a character split across two polls shows whole.
class ReceiveTextDecoder {
public:
    ReceiveTextDecoder();
    QString decode(const QByteArray& bytes);
    void reset();
    bool pending() const { return pending_; }

private:
    void appendUnit(QString& out, const char* unit, int n);

    bool pending_ = false;
    unsigned char lead_ = 0;
    QStringDecoder decoder_;
};

// Each byte as two upper-case hex digits, no separator.
QString ReceiveHexText(const QByteArray& bytes);

#endif
