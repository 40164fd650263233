// Recording stand-ins for the platform seams: tests install them (with the
// Scoped* guards beside each seam) so that no box, tone, file dialog or
// browser window appears, and check afterwards what would have been shown.
#ifndef ORVANE_TESTS_SUPPORT_SEAMS_RECORDINGSEAMS_H
#define ORVANE_TESTS_SUPPORT_SEAMS_RECORDINGSEAMS_H

#include "platform/beep.h"
#include "platform/filedialog.h"
#include "platform/messagebox.h"
#include "platform/urlopener.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// Records every tone; takes no time.
class RecordingBeeper : public Beeper {
public:
    void beep(int frequencyHz, int durationMs) override;
    std::vector<std::pair<int, int>> tones() const;
    int count() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<int, int>> tones_;
};

// Records every request and answers from a queue; an empty queue cancels.
class RecordingFileChooser : public FileChooser {
public:
    std::optional<QString> choose(QWidget* parent, const FileRequest& request) override;
    void queueAnswer(std::optional<QString> answer);
    std::vector<FileRequest> requests() const;

private:
    mutable std::mutex mutex_;
    std::vector<FileRequest> requests_;
    std::deque<std::optional<QString>> answers_;
};

// Test stand-in: records every box and answers from a queue of replies; when
// the queue is empty it answers Ok for OK boxes and `fallback` otherwise.
class RecordingMessageBoxes : public MessageBoxes {
public:
    struct Shown {
        QString text;
        QString caption;
        MsgButtons buttons;
        MsgIcon icon;
    };

    MsgReply show(QWidget* parent, const QString& text, const QString& caption, MsgButtons buttons,
                  MsgIcon icon) override;

    void queueReply(MsgReply reply);
    std::vector<Shown> shown() const;
    QStringList texts() const;
    void clear();
    MsgReply fallback = MsgReply::No;

private:
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
    std::deque<MsgReply> replies_;
};

// Records every link handed to the desktop; opens nothing.
class RecordingUrlOpener : public UrlOpener {
public:
    void open(const QUrl& url) override;
    QList<QUrl> opened() const;

private:
    mutable std::mutex mutex_;
    QList<QUrl> opened_;
};

#endif
