// Open and save dialogs with the properties the program sets on them
// (filter, filter index, initial folder, file name), run through one seam so
// tests answer them without a modal window.
#ifndef ORVANE_PLATFORM_FILEDIALOG_H
#define ORVANE_PLATFORM_FILEDIALOG_H

#include <QString>

#include <optional>

class QWidget;

struct FileRequest {
    bool save = false;
    // "description|pattern|description|pattern", index 1 is the first pair.
    QString filter;
    int filterIndex = 1;
    QString initialDir;
    QString fileName;
};

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // The chosen file's full name, or nothing when the user cancelled.
    virtual std::optional<QString> choose(QWidget* parent, const FileRequest& request) = 0;
};

FileChooser& fileChooser();
FileChooser* setFileChooser(FileChooser* chooser);

// "a|*.x|b|*.*" as Qt's "a (*.x);;b (*.*)".
QString qtFilterFromPairs(const QString& pairs);

class TFileDialog {
public:
    explicit TFileDialog(bool save) : save_(save) {}

    QString Filter;
    int FilterIndex = 1;
    QString InitialDir;
    // The chosen name after a successful Execute; offered again next time.
    QString FileName;

    bool Execute(QWidget* parent);

private:
    bool save_;
};

class ScopedFileChooser {
public:
    explicit ScopedFileChooser(FileChooser& c) : previous_(setFileChooser(&c)) {}
    ~ScopedFileChooser() { setFileChooser(previous_); }
    ScopedFileChooser(const ScopedFileChooser&) = delete;
    ScopedFileChooser& operator=(const ScopedFileChooser&) = delete;

private:
    FileChooser* previous_;
};

#endif
