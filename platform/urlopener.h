// Help files and web links are handed to the desktop through one seam; the
// result is not examined, as the shell's answer never was.
#ifndef ORVANE_PLATFORM_URLOPENER_H
#define ORVANE_PLATFORM_URLOPENER_H

#include <QUrl>

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void open(const QUrl& url) = 0;
};

UrlOpener& urlOpener();
UrlOpener* setUrlOpener(UrlOpener* opener);

// A file beside the program, e.g. the help file.
QUrl programFileUrl(const QString& fileName);

class ScopedUrlOpener {
public:
    explicit ScopedUrlOpener(UrlOpener& o) : previous_(setUrlOpener(&o)) {}
    ~ScopedUrlOpener() { setUrlOpener(previous_); }
    ScopedUrlOpener(const ScopedUrlOpener&) = delete;
    ScopedUrlOpener& operator=(const ScopedUrlOpener&) = delete;

private:
    UrlOpener* previous_;
};

#endif
