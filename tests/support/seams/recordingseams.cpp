/*
 * Replaces sounds, file dialogs, message boxes and URL opening with objects that record each
 * request and return at once. The file chooser and the message boxes answer from queues that the
 * test fills beforehand, first in, first out. Each object guards its state with its own mutex, and
 * the getters return copies, so a test can inspect them while another thread is still calling.
 */
#include "tests/support/seams/recordingseams.h"

void RecordingBeeper::beep(int frequencyHz, int durationMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    tones_.emplace_back(frequencyHz, durationMs);
}

std::vector<std::pair<int, int>> RecordingBeeper::tones() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tones_;
}

int RecordingBeeper::count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(tones_.size());
}

std::optional<QString> RecordingFileChooser::choose(QWidget*, const FileRequest& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the answer is looked up, so a request that ends without a choice is listed
    // too.
    requests_.push_back(request);
    if (answers_.empty())
        return std::nullopt;
    // No copy of the optional itself: GCC 12 warns that its QString may be
    // used uninitialized (-Wmaybe-uninitialized).
    const bool chosen = answers_.front().has_value();
    const QString path = chosen ? *answers_.front() : QString();
    // Popped only after the path is copied, because front() refers into the queue. A queued
    // nullopt is used up here as well and acts as a cancelled dialog.
    answers_.pop_front();
    if (!chosen)
        return std::nullopt;
    return path;
}

void RecordingFileChooser::queueAnswer(std::optional<QString> answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(std::move(answer));
}

std::vector<FileRequest> RecordingFileChooser::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

MsgReply RecordingMessageBoxes::show(QWidget*, const QString& text, const QString& caption,
                                     MsgButtons buttons, MsgIcon icon)
{
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back({text, caption, buttons, icon});
    if (!replies_.empty()) {
        const MsgReply r = replies_.front();
        replies_.pop_front();
        return r;
    }
    // Without a queued reply, a box with only an Ok button answers Ok, and other button sets get
    // fallback.
    return buttons == MsgButtons::Ok ? MsgReply::Ok : fallback;
}

void RecordingMessageBoxes::queueReply(MsgReply reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(reply);
}

std::vector<RecordingMessageBoxes::Shown> RecordingMessageBoxes::shown() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
}

QStringList RecordingMessageBoxes::texts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QStringList out;
    for (const Shown& s : shown_)
        out << s.text;
    return out;
}

// Drops unused replies along with the record, so they cannot answer a later box; fallback keeps
// its value.
void RecordingMessageBoxes::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.clear();
    replies_.clear();
}

void RecordingUrlOpener::open(const QUrl& url)
{
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.append(url);
}

QList<QUrl> RecordingUrlOpener::opened() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}
