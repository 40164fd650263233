#include "debugger/comthreadfile.h"

#include "platform/encoding.h"
#include "protocol/isprecords.h"
#include "protocol/seriallink.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

namespace {

// The loop's pace between polls; an idle poll costs one queue query.
constexpr unsigned long kPollPauseMs = 1;

const int kReceiveBatchType = qRegisterMetaType<ReceiveBatch>("ReceiveBatch");

} // namespace

COMThread::COMThread(bool createSuspended, DebugFlags flags) : flags_(flags)
{
    (void)kReceiveBatchType;
    if (!createSuspended)
        start();
}

void COMThread::run()
{
    Execute();
}

void COMThread::Execute()
{
    while (flags_.threadRun.load()) {
        QThread::msleep(kPollPauseMs);
        if (flags_.clearRequest.load()) {
            HandOver(nullptr, 0, true);
            flags_.clearRequest.store(false);
        }
        // Set before the receive flag is read: a send that clears the flag
        // and then sees no poll under way knows none will start.
        polling_.store(true);
        if (flags_.receiveOn.load() && !HandOverFull()) {
            count_ = 0;
            const int rc = serialLink().CommWatch(&count_, buffer_, kReceiveBufferSize);
            // The library never delivers more than the buffer holds; the
            // bound stays here too, since a wrong count would read past it.
            if (rc == 0 && count_ > 0 && count_ <= kReceiveBufferSize)
                HandOver(buffer_, count_, false);
            count_ = 0;
        }
        polling_.store(false);
    }
}

bool COMThread::HandOverFull() const
{
    QMutexLocker lock(&handOverMutex_);
    return handOver_.size() >= kHandOverLimit;
}

void COMThread::HandOver(const unsigned char* bytes, int n, bool clear)
{
    bool wake = false;
    {
        QMutexLocker lock(&handOverMutex_);
        if (clear) {
            handOverClear_ = true;
            handOverClearAt_ = int(handOver_.size());
        } else {
            handOver_.append(reinterpret_cast<const char*>(bytes), n);
        }
        wake = !signalled_;
        signalled_ = true;
    }
    if (wake)
        emit receivedWaiting();
}

ReceiveBatch COMThread::TakeReceived()
{
    QMutexLocker lock(&handOverMutex_);
    ReceiveBatch batch;
    batch.clear = handOverClear_;
    batch.clearAt = handOverClearAt_;
    batch.bytes.swap(handOver_);
    handOverClear_ = false;
    handOverClearAt_ = 0;
    signalled_ = false;
    return batch;
}

bool COMThread::WaitForPollToEnd(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (polling_.load()) {
        if (deadline.hasExpired())
            return false;
        QThread::usleep(100);
    }
    return true;
}

ReceiveTextDecoder::ReceiveTextDecoder() : decoder_("GBK", QStringDecoder::Flag::Stateless)
{
}

void ReceiveTextDecoder::reset()
{
    pending_ = false;
    lead_ = 0;
}

void ReceiveTextDecoder::appendUnit(QString& out, const char* unit, int n)
{
    QString text = decoder_.isValid() ? decoder_.decode(QByteArrayView(unit, n))
                                      : fromSystemCodePage(QByteArray(unit, n));
    // A lead byte followed by 0x00 must not put a NUL into the memo.
    text.remove(QChar(0));
    out += text;
}

QString ReceiveTextDecoder::decode(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (pending_) {
            const char pair[2] = {static_cast<char>(lead_), c};
            appendUnit(out, pair, 2);
            pending_ = false;
        } else if (b == 0x00) {
            continue;
        } else if (b < 0x80) {
            out += QChar(b);
        } else if (b == 0x80) {
            appendUnit(out, &c, 1);
        } else {
            lead_ = b;
            pending_ = true;
        }
    }
    return out;
}

QString ReceiveHexText(const QByteArray& bytes)
{
    QByteArray digits(bytes.size() * 2, '\0');
    protocol::BytesToHexText(reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()),
                             digits.data());
    return QString::fromLatin1(digits);
}
