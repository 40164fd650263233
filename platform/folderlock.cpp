#include "platform/folderlock.h"

#include "platform/clock.h"

#include <QCryptographicHash>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kRetryMs = 10;
std::atomic<void (*)()> pauseHook{nullptr};

// Makes `path` and the folders above it that are missing, each private to
// the user; true when it is a folder at the end.
bool MakeFolders(const QByteArray& path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const int slash = path.lastIndexOf('/');
    if (slash > 0 && !MakeFolders(path.left(slash)))
        return false;
    return ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

QString EnvFolder(const char* name)
{
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? QFile::decodeName(value) : QString();
}

QString HomeFolder()
{
    QString home = EnvFolder("HOME");
    if (home.isEmpty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
            home = QFile::decodeName(pw->pw_dir);
    }
    return home;
}

// The folder of the stand-in lock files; empty when there is none.
QString LockFileFolder()
{
    const QString runtime = EnvFolder("XDG_RUNTIME_DIR");
    const QString folder =
        runtime.isEmpty() ? ProgramCacheFolder() : runtime + QStringLiteral("/orvane-locks");
    return !folder.isEmpty() && MakeFolders(QFile::encodeName(folder)) ? folder : QString();
}

int OpenStandIn(const QString& folder)
{
    const QString locks = LockFileFolder();
    if (locks.isEmpty())
        return -1;
    const QByteArray key =
        QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha1).toHex().left(16);
    const QByteArray name = QFile::encodeName(locks) + '/' + key + ".lock";
    return ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace

QString ProgramCacheFolder(bool make)
{
    QString cache = EnvFolder("XDG_CACHE_HOME");
    if (cache.isEmpty()) {
        const QString home = HomeFolder();
        if (home.isEmpty())
            return QString();
        cache = home + QStringLiteral("/.cache");
    }
    const QString folder = cache + QStringLiteral("/orvane");
    return !make || MakeFolders(QFile::encodeName(folder)) ? folder : QString();
}

bool FolderLock::lock(const QString& folder, Mode mode)
{
    release();
    const int how = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool standIn = fd < 0;
    if (standIn)
        fd = OpenStandIn(folder);
    if (fd < 0)
        return false;
    const std::int64_t deadline = appClock().nowMs() + kWaitMs;
    for (;;) {
        if (::flock(fd, how) == 0) {
            fd_ = fd;
            return true;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            // The folder takes no lock of this kind: its stand-in does.
            ::close(fd);
            if (standIn || (fd = OpenStandIn(folder)) < 0)
                return false;
            standIn = true;
            continue;
        }
        if (appClock().nowMs() >= deadline)
            break;
        if (void (*pause)() = pauseHook.load())
            pause();
        appClock().sleep(kRetryMs);
    }
    ::close(fd);
    return false;
}

void FolderLock::SetPause(void (*pause)())
{
    pauseHook = pause;
}

void FolderLock::release()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}
