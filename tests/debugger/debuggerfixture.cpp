#include "debuggerfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>

int QueueLink::CommWatch(int* count, unsigned char* buf, int capacity)
{
    std::unique_lock<std::mutex> lock(queueMutex_);
    ++polls_;
    if (hold_) {
        blocked_ = true;
        released_.wait(lock, [this] { return !hold_; });
        blocked_ = false;
    }
    const int n = std::min<int>(int(queue_.size()), capacity);
    std::copy(queue_.constData(), queue_.constData() + n, buf);
    queue_.remove(0, n);
    *count = n;
    if (n > 0 && holdAfterTaking_) {
        blocked_ = true;
        released_.wait(lock, [this] { return !holdAfterTaking_; });
        blocked_ = false;
    }
    if (n > 0)
        deliveries_.push_back(n);
    return 0;
}

int QueueLink::SendData(const unsigned char* data, unsigned char* reply, int len, int timeoutMs, int replyLen,
                        char terminator, bool wantReply, int replyCapacity)
{
    const int rc =
        ScriptedLink::SendData(data, reply, len, timeoutMs, replyLen, terminator, wantReply, replyCapacity);
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.clear();
    }
    if (onSend)
        onSend(QByteArray(reinterpret_cast<const char*>(data), len));
    const int index = sends_++;
    return failSendsFrom >= 0 && index >= failSendsFrom ? failResult : rc;
}

void QueueLink::feed(const QByteArray& bytes)
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_ += bytes;
}

void QueueLink::holdPolls()
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    hold_ = true;
}

void QueueLink::holdPollsThatTakeBytes()
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    holdAfterTaking_ = true;
}

void QueueLink::release()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        hold_ = false;
        holdAfterTaking_ = false;
    }
    released_.notify_all();
}

std::vector<int> QueueLink::deliveries() const
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    return deliveries_;
}

void StandInDebuggerHost::SetPortIndex(int index)
{
    portIndex = index;
    asked.push_back("SetPortIndex " + std::to_string(index));
}

void StandInDebuggerHost::SetRateIndex(int index)
{
    rateIndex = index;
    asked.push_back("SetRateIndex " + std::to_string(index));
}

void StandInDebuggerHost::ClickRunButton()
{
    running = false;
    asked.push_back("ClickRunButton");
}

DebuggerTest::DebuggerTest() : boxesGuard(boxes), beepGuard(beeps), chooserGuard(chooser)
{
    setIniFilePath(iniPath());
    previousHost = setDebuggerHost(&host);
    previousState = protocol::setSharedState(&state);
}

DebuggerTest::~DebuggerTest()
{
    delete debugger;
    debugger = nullptr;
    protocol::setSharedState(previousState);
    setDebuggerHost(previousHost);
    TViewcom_form::SetThreadStopWaitMs(0);
    setIniFilePath(QString());
}

TViewcom_form* DebuggerTest::openDebugger()
{
    debugger = new TViewcom_form(debuggerHost().window());
    Viewcom_form = debugger;
    debugger->show();
    return debugger;
}

void DebuggerTest::closeDebugger()
{
    click("Button7");
    delete debugger;
    debugger = nullptr;
}

void DebuggerTest::choose(const char* name, int index) const
{
    QComboBox* box = child<QComboBox>(name);
    box->setCurrentIndex(index);
    emit box->activated(index);
}

void DebuggerTest::writeIni(const QByteArray& text) const
{
    QFile f(iniPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}
