/*
 * Hands URLs to the desktop through a replaceable opener held in an atomic pointer. setUrlOpener
 * returns the opener it replaces, so a caller can put it back, and null restores the desktop one.
 */
#include "platform/urlopener.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>

#include <atomic>

namespace {

class DesktopUrlOpener : public UrlOpener {
public:
    void open(const QUrl& url) override { QDesktopServices::openUrl(url); }
};

DesktopUrlOpener desktopOpener;
std::atomic<UrlOpener*> current{&desktopOpener};

} // namespace

UrlOpener& urlOpener()
{
    return *current.load();
}

UrlOpener* setUrlOpener(UrlOpener* opener)
{
    return current.exchange(opener ? opener : &desktopOpener);
}

QUrl programFileUrl(const QString& fileName)
{
    return QUrl::fromLocalFile(QDir(QCoreApplication::applicationDirPath()).filePath(fileName));
}
