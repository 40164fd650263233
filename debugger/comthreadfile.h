// COMThread: the serial debugger's receive loop. It polls the port's receive
// queue and hands every batch of bytes to the user-interface thread without
// waiting; it never touches a widget. The display side (text with GB2312
// double-byte characters kept whole across batches, or hex digits) lives
// here too but runs on the user-interface thread only.
#ifndef ORVANE_DEBUGGER_COMTHREADFILE_H
#define ORVANE_DEBUGGER_COMTHREADFILE_H

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringDecoder>
#include <QThread>

#include <atomic>

// One hand-over from the receive thread: the bytes of one poll, or a
// request to clear the receive window.
struct ReceiveBatch {
    bool clear = false;
    QByteArray bytes;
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

    // The thread is made suspended when `createSuspended`; otherwise it
    // starts at once.
    COMThread(bool createSuspended, DebugFlags flags);

signals:
    // Queued to the window; batches keep their order.
    void batchReady(const ReceiveBatch& batch);

protected:
    void run() override;
    void Execute();

private:
    DebugFlags flags_;
    unsigned char buffer_[kReceiveBufferSize];
    int count_ = 0;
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
