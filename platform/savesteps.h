// The steps of a save that change something on disk, each shown to the test
// seam (WatchSaveSteps) just before it is taken, so that tests can stop a
// save at any step or make the step fail.
#ifndef ORVANE_PLATFORM_SAVESTEPS_H
#define ORVANE_PLATFORM_SAVESTEPS_H

#include "platform/regularfile.h"

#include <QByteArray>

#include <sys/stat.h>
#include <sys/types.h>

namespace filesave {

// Shows `step` to the seam; false, with errno set, when the seam fails it.
bool Step(const SaveStep& step);
bool Step(SaveStep::Kind kind, int fd, const QByteArray& path = QByteArray());

// Closes on every road out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // A close can report a write the disk did not take.
    bool close();
    // Hands the descriptor over to the caller.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool Remove(const QByteArray& path);
// A file system that keeps no folder sync at all (EINVAL) syncs a folder's
// names with the files; any other failure is one. A folder the user may not
// read is synced with its whole file system.
bool SyncFolder(const QByteArray& folder);
bool Sync(int fd);
// Cuts the file to `size` bytes; a file of that size already is left as it
// is (some file systems refuse a cut to the same size).
bool Truncate(int fd, qint64 size);
// Gives `from` the second name `to`, which must be free.
bool Link(const QByteArray& from, const QByteArray& to);
// Renames `from` to `to`, over an existing `to` only with `replace`.
bool Rename(const QByteArray& from, const QByteArray& to, bool replace = true);
// Renames `from` to `to` unless `to` is taken, also where the file system
// has no such rename of its own.
bool MoveNoReplaceNative(const QByteArray& from, const QByteArray& to);
// Room for `size` bytes from `at` before the first of them is written. With
// `beyondTheEnd` (the end `at` of a file open to append) the file keeps its
// size meanwhile, since a size reserved would put the appended bytes behind
// it; a file system that reserves no room there takes the bytes as they come.
bool Reserve(int fd, qint64 at, qint64 size, bool beyondTheEnd = false);
// Writes `size` bytes at `at` (at the end, for a file open to `append`),
// failing at file offset `faultAfter` when a test asks for it.
bool WriteAll(int fd, const char* data, qint64 size, qint64 at, bool append, qint64 faultAfter = -1);
// A new file that nobody else can have opened.
int Create(const QByteArray& path, mode_t mode);

// A file rewritten in place keeps its old content in memory meanwhile, and
// neither a recovery copy nor its record is read past this.
constexpr qint64 kMaxKept = qint64(1) << 30;

// Reads what an open regular file of `expected` bytes holds, up to `maxBytes`.
FileRead ReadOpenFile(int fd, qint64 expected, qint64 maxBytes, QByteArray& contents);

// ---- The names of the files a save makes ----

QByteArray FolderOf(const QByteArray& path);
QByteArray FileNameOf(const QByteArray& path);
// Sixteen hex digits of a digest of `bytes`.
QByteArray Hash16(const QByteArray& bytes);

// A new file `path` that nobody else can have opened. A file already under
// that name is what a save cut short left (the folder is locked meanwhile):
// it goes, once.
int CreateFresh(const QByteArray& path, mode_t mode);

// A whole copy of `bytes` under `finalName`, never there part-made: written
// to `tempName` in the same folder, synced, only then given its name (over an
// existing one only with `replace`), and that name synced. The copy takes
// what the old file `old` (named `source`) was, as far as a copy can
// (TakeOverAsCopy).
bool WriteCopy(const QByteArray& finalName, const QByteArray& tempName, const QByteArray& bytes,
               const struct stat& old, const QByteArray& source, bool replace);

// While it lives, the folder of the file it is set to, where that folder
// cannot be opened to be synced, is synced through the file system of the
// file itself (syncfs on the file).
class SyncAnchor {
public:
    SyncAnchor();
    ~SyncAnchor();
    void set(const QByteArray& file);
    SyncAnchor(const SyncAnchor&) = delete;
    SyncAnchor& operator=(const SyncAnchor&) = delete;

private:
    QByteArray previous_;
};

} // namespace filesave

#endif
