#include "platform/recoverycopy.h"

#include "platform/fileattributes.h"
#include "platform/folderlock.h"
#include "platform/regularfile.h"
#include "platform/savesteps.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <map>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace filesave {
namespace {

const QByteArray kOwn = ".orvane-";
const QByteArray kMark = ".orvane-saving";
const QByteArray kCopyHead = ".orvane-recovery-";
const QByteArray kRecordEnd = ".record";
const QByteArray kTempEnd = ".tmp";
const QByteArray kRecordHead = "orvane-recovery 2";
constexpr int kDigits = 16;
constexpr qsizetype kMaxHeader = 256;

// One place for the copies of a file: beside it, or in the recovery folder.
struct Place {
    QByteArray folder;
    QByteArray digits;

    QByteArray copy() const { return folder + '/' + kCopyHead + digits; }
    QByteArray record() const { return copy() + kRecordEnd; }
};

Place Beside(const QByteArray& file, const QByteArray& identity)
{
    return {FolderOf(file), Hash16(identity)};
}

// The place in the recovery folder, made when `make` and missing; false when
// there is none. The digits there stand for the file's folder too.
bool Away(const QByteArray& file, const QByteArray& identity, bool make, Place& place)
{
    const QString away = RecoveryFolder(make);
    if (away.isEmpty())
        return false;
    place = {QFile::encodeName(away), Hash16(FolderOf(file) + '\n' + identity)};
    return true;
}

QList<Place> PlacesOf(const QByteArray& file, const QByteArray& identity)
{
    QList<Place> places{Beside(file, identity)};
    Place away;
    if (Away(file, identity, false, away))
        places << away;
    return places;
}

QByteArray Digest(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

bool Exists(const QByteArray& name)
{
    struct stat st {};
    return ::lstat(name.constData(), &st) == 0;
}

// The record's head line: "orvane-recovery 2 INO STAMP OLDSIZE OLDDIGEST
// NEWSIZE FOLDER", then the new content.
struct Head {
    QByteArray identity; // INO STAMP
    quint64 oldSize = 0;
    QByteArray oldDigest;
    quint64 newSize = 0;
    QByteArray folder; // a digest of the file's folder
    qint64 bytes = 0;  // the line's length, its end included
};

QByteArray RecordOf(const QByteArray& file, const QByteArray& identity, const QByteArray& old,
                    const char* data, qint64 size)
{
    return kRecordHead + ' ' + identity + ' ' + QByteArray::number(old.size()) + ' ' + Digest(old) + ' '
           + QByteArray::number(size) + ' ' + Hash16(FolderOf(file)) + '\n' + QByteArray(data, size);
}

bool ParseNumber(const QByteArray& text, quint64& value)
{
    if (text.isEmpty() || text.size() > 19
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    bool ok = false;
    value = text.toULongLong(&ok);
    return ok;
}

// The head of the record open at `fd`, of `size` bytes in all; false unless
// it is whole and the record is just as long as it says.
bool ReadHead(int fd, qint64 size, Head& head)
{
    char buffer[kMaxHeader];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
        return false;
    const QByteArray start(buffer, n);
    const qsizetype end = start.indexOf('\n');
    if (end < 0)
        return false;
    const QList<QByteArray> fields = start.left(end).split(' ');
    if (fields.size() != 8 || fields[0] + ' ' + fields[1] != kRecordHead
        || !ParseNumber(fields[4], head.oldSize) || !ParseNumber(fields[6], head.newSize)
        || head.oldSize > quint64(kMaxKept) || head.newSize > quint64(kMaxKept))
        return false;
    head.identity = fields[2] + ' ' + fields[3];
    head.oldDigest = fields[5];
    head.folder = fields[7];
    head.bytes = end + 1;
    return quint64(size) == quint64(head.bytes) + head.newSize;
}

// Opens `name` for reading when it is a regular file of one link (never a
// link, never a node that an open would act on) that nobody who may not
// write the file `file` (`fileSt`) could have written; `st` is its status.
int OpenTrusted(const QByteArray& name, const struct stat& fileSt, const QByteArray& file, struct stat& st)
{
    struct stat seen {};
    if (::lstat(name.constData(), &seen) != 0 || !S_ISREG(seen.st_mode))
        return -1;
    Fd fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino
        || !S_ISREG(st.st_mode) || st.st_nlink != 1 || !WritableOnlyByWriters(fd.get(), st, fileSt, file))
        return -1;
    return fd.release();
}

// The copy and the record in `place`, when they make a recovery of the file
// `st` (`file`, `identity`). Their sizes are looked at before either is read.
bool ReadRecovery(const Place& place, const QByteArray& file, const struct stat& fileSt,
                  const QByteArray& identity, Recovery& r)
{
    r = {place.copy(), place.record(), QByteArray(), QByteArray(), QByteArray()};
    struct stat recordSt {};
    struct stat copySt {};
    Fd record(OpenTrusted(r.record, fileSt, file, recordSt));
    Head head;
    if (!record.ok() || !ReadHead(record.get(), recordSt.st_size, head) || head.identity != identity
        || head.folder != Hash16(FolderOf(file)))
        return false;
    Fd copy(OpenTrusted(r.copy, fileSt, file, copySt));
    if (!copy.ok() || quint64(copySt.st_size) != head.oldSize
        || ReadOpenFile(copy.get(), copySt.st_size, qint64(head.oldSize), r.old) != FileRead::Done
        || Digest(r.old) != head.oldDigest)
        return false;
    return ::lseek(record.get(), head.bytes, SEEK_SET) == head.bytes
           && ReadOpenFile(record.get(), qint64(head.newSize), qint64(head.newSize), r.fresh)
                  == FileRead::Done
           && quint64(r.fresh.size()) == head.newSize;
}

bool HexDigits(const QByteArray& digits)
{
    return digits.size() == kDigits && std::all_of(digits.begin(), digits.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The digits of `name` when it is one of the names a save makes: a copy, a
// record, or a temporary (of either, of a new content, of a backup).
bool DigitsOf(const QByteArray& name, QByteArray& digits, bool& temporary)
{
    const bool copy = name.startsWith(kCopyHead);
    const QByteArray head = copy ? kCopyHead : kOwn;
    if (!name.startsWith(head))
        return false;
    digits = name.mid(head.size(), kDigits);
    if (!HexDigits(digits))
        return false;
    const QByteArray rest = name.mid(head.size() + kDigits);
    if (!copy) {
        temporary = true;
        return rest == kTempEnd || rest == ".bak" + kTempEnd || rest == ".link" + kTempEnd;
    }
    temporary = rest == kTempEnd || rest == kRecordEnd + kTempEnd;
    return rest.isEmpty() || rest == kRecordEnd || temporary;
}

// True when this user may list `folder`.
bool Listable(const QByteArray& folder)
{
    return ::faccessat(AT_FDCWD, folder.constData(), R_OK | X_OK, AT_EACCESS) == 0;
}

// The regular files of `folder` by inode, with their names; false when it
// cannot be listed.
bool FilesByInode(const QByteArray& folder, std::multimap<ino_t, QByteArray>& files)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(kOwn) && name != "." && name != "..")
            files.emplace(entry->d_ino, folder + '/' + name);
    }
    ::closedir(dir);
    return true;
}

// True when the file the record `head` names is still in `folder` (listed
// as `files`): a file there of that identity.
bool StillThere(const Head& head, const std::multimap<ino_t, QByteArray>& files)
{
    quint64 ino = 0;
    if (!ParseNumber(head.identity.left(head.identity.indexOf(' ')), ino))
        return false;
    const auto range = files.equal_range(ino_t(ino));
    for (auto it = range.first; it != range.second; ++it) {
        struct stat st {};
        if (IdentityOfName(it->second, st) == head.identity)
            return true;
    }
    return false;
}

// The recovery the family `digits` in `place` makes of the regular file
// `name`, when that file holds a mix it could leave: on a file system that
// gives a file no more identity than its inode number, which it need not
// keep over a remount (FAT), the file is still found by what it holds.
bool TornMixOf(const QByteArray& place, const QByteArray& digits, const Head& head, const QByteArray& name,
               Recovery& r)
{
    if (!head.identity.endsWith(" -"))
        return false;
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const quint64 size = quint64(st.st_size);
    if (size != head.oldSize && size != head.newSize && size != std::max(head.oldSize, head.newSize))
        return false;
    Fd fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    QByteArray now;
    return fd.ok() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)
           && ReadOpenFile(fd.get(), st.st_size, qint64(size), now) == FileRead::Done
           && ReadRecovery({place, digits}, name, st, head.identity, r) && Judge(r, now) == Standing::Torn;
}

// In a folder marked as one a save may have left something in: removes the
// temporaries, and the copies and records of files no longer in the folder
// of `file` (or half made); the mark goes with the last of them. A folder
// that cannot be listed keeps no mark. True when anything went.
bool Sweep(const QByteArray& place, const QByteArray& file)
{
    const QByteArray mark = place + '/' + kMark;
    if (!Exists(mark))
        return false;
    // The recovery folder serves saves of other folders too: their copies
    // are made under its own lock.
    FolderLock lock;
    if (place != FolderOf(file) && !lock.lock(QFile::decodeName(place), FolderLock::Mode::Exclusive))
        return false;
    DIR* dir = Listable(place) ? ::opendir(place.constData()) : nullptr;
    if (!dir)
        return Remove(mark);
    const QByteArray folder = FolderOf(file);
    std::map<QByteArray, std::vector<QByteArray>> families;
    std::vector<QByteArray> temporaries;
    // The file's own folder is listed once, for both.
    std::multimap<ino_t, QByteArray> files;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        QByteArray digits;
        bool temporary = false;
        if (place == folder && !name.startsWith(kOwn) && name != "." && name != "..")
            files.emplace(entry->d_ino, place + '/' + name);
        if (!DigitsOf(name, digits, temporary))
            continue;
        if (temporary)
            temporaries.push_back(place + '/' + name);
        else
            families[digits].push_back(place + '/' + name);
    }
    ::closedir(dir);
    bool removed = false;
    for (const QByteArray& name : temporaries)
        removed = Remove(name) || removed;
    size_t left = 0;
    const bool listed = place == folder || FilesByInode(folder, files);
    for (const auto& family : families) {
        const QByteArray record = place + '/' + kCopyHead + family.first + kRecordEnd;
        Head head;
        struct stat st {};
        Fd fd(::lstat(record.constData(), &st) == 0 && S_ISREG(st.st_mode)
                  ? ::open(record.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                  : -1);
        const bool whole = fd.ok() && ::fstat(fd.get(), &st) == 0 && ReadHead(fd.get(), st.st_size, head)
                           && family.second.size() == 2;
        // A copy of a file in another folder is that folder's to judge.
        const bool ours = whole && head.folder == Hash16(folder);
        bool torn = false;
        for (auto it = files.begin(); ours && listed && !torn && it != files.end(); ++it) {
            Recovery r;
            torn = TornMixOf(place, family.first, head, it->second, r);
        }
        if (whole && (!ours || !listed || torn || StillThere(head, files))) {
            left += family.second.size();
            continue;
        }
        for (const QByteArray& name : family.second) {
            if (Remove(name))
                removed = true;
            else
                ++left;
        }
    }
    if (left == 0 && Remove(mark))
        removed = true;
    return removed;
}

} // namespace

QByteArray IdentityOf(int fd, const struct stat& st)
{
    const QByteArray inode = QByteArray::number(quint64(st.st_ino)) + ' ';
    // The kernel puts an int there.
    unsigned int generation[2] = {0, 0};
    if (::ioctl(fd, FS_IOC_GETVERSION, generation) == 0)
        return inode + 'g' + QByteArray::number(generation[0]);
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        return inode + 'b' + QByteArray::number(qint64(sx.stx_btime.tv_sec)) + '.'
               + QByteArray::number(sx.stx_btime.tv_nsec);
    return inode + '-';
}

QByteArray IdentityOfName(const QByteArray& file, struct stat& st)
{
    if (::lstat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QByteArray();
    int opened = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0)
        opened = ::open(file.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    Fd fd(opened);
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return QByteArray();
    return IdentityOf(fd.get(), st);
}

std::vector<Recovery> FindRecoveries(const QByteArray& file, const struct stat& st,
                                     const QByteArray& identity)
{
    std::vector<Recovery> found;
    if (identity.isEmpty())
        return found;
    for (const Place& place : PlacesOf(file, identity)) {
        Recovery r;
        if (ReadRecovery(place, file, st, identity, r))
            found.push_back(r);
    }
    return found;
}

std::vector<Recovery> FindRecoveriesByContent(const QByteArray& file, const QByteArray& identity)
{
    std::vector<Recovery> found;
    std::multimap<ino_t, QByteArray> files;
    bool listed = false;
    for (const Place& place : PlacesOf(file, identity)) {
        if (!Exists(place.folder + '/' + kMark) || !Listable(place.folder))
            continue;
        if (!listed && !FilesByInode(FolderOf(file), files))
            return found;
        listed = true;
        DIR* dir = ::opendir(place.folder.constData());
        if (!dir)
            continue;
        std::vector<QByteArray> digitsFound;
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            QByteArray digits;
            bool temporary = false;
            if (DigitsOf(name, digits, temporary) && !temporary && name.endsWith(kRecordEnd))
                digitsFound.push_back(digits);
        }
        ::closedir(dir);
        for (const QByteArray& digits : digitsFound) {
            const QByteArray record = place.folder + '/' + kCopyHead + digits + kRecordEnd;
            struct stat st {};
            Head head;
            Fd fd(::lstat(record.constData(), &st) == 0 && S_ISREG(st.st_mode)
                      ? ::open(record.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                      : -1);
            // Only a copy whose own file is no longer there by its identity.
            Recovery r;
            if (fd.ok() && ::fstat(fd.get(), &st) == 0 && ReadHead(fd.get(), st.st_size, head)
                && head.folder == Hash16(FolderOf(file)) && !StillThere(head, files)
                && TornMixOf(place.folder, digits, head, file, r))
                found.push_back(r);
        }
    }
    return found;
}

Standing Judge(const Recovery& recovery, const QByteArray& now)
{
    const QByteArray& o = recovery.old;
    const QByteArray& n = recovery.fresh;
    if (now == o || now == n)
        return Standing::Whole;
    // The save reserves the room of the longer content (read as zeros until
    // written), writes the new bytes from the start, cuts the old tail; a
    // failed save writes the old bytes back and cuts to their length. Each
    // byte is then the old one or the new one, at one of those lengths.
    const qsizetype longer = std::max(o.size(), n.size());
    if (now.size() != o.size() && now.size() != n.size() && now.size() != longer)
        return Standing::Foreign;
    for (qsizetype i = 0; i < now.size(); ++i) {
        const char before = i < o.size() ? o[i] : '\0';
        const char after = i < n.size() ? n[i] : before;
        if (now[i] != before && now[i] != after)
            return Standing::Foreign;
    }
    return Standing::Torn;
}

bool MakeRecovery(const QByteArray& file, const struct stat& st, const QByteArray& identity,
                  const QByteArray& old, const char* data, qint64 size, Recovery& made)
{
    const QByteArray record = RecordOf(file, identity, old, data, size);
    // The recovery folder is made only when the file's own folder takes no copy.
    Place place = Beside(file, identity);
    FolderLock awayLock;
    for (int tries = 0; tries < 2; ++tries) {
        // The recovery folder serves saves of other folders too: a copy is
        // made there under its own lock.
        if (tries == 1
            && (!Away(file, identity, true, place)
                || !awayLock.lock(QFile::decodeName(place.folder), FolderLock::Mode::Exclusive)))
            break;
        made = {place.copy(), place.record(), QByteArray(), QByteArray(), QByteArray()};
        // The mark first: a folder holding a copy is marked as long as it does.
        if (!MarkFolder(place.folder, made.mark))
            continue;
        // The record next: a copy without its record never stands in.
        if (WriteCopy(made.record, made.record + kTempEnd, record, st, file, false)) {
            if (WriteCopy(made.copy, made.copy + kTempEnd, old, st, file, false)) {
                made.old = old;
                made.fresh = QByteArray(data, size);
                return true;
            }
            Remove(made.record);
        }
        if (!made.mark.isEmpty())
            Remove(made.mark);
        SyncFolder(place.folder);
    }
    return false;
}

bool DropRecovery(const Recovery& recovery)
{
    // One that stays (another user's in a sticky folder, a node that is no
    // file) stands in for nothing the file holds now.
    bool removed = false;
    for (const QByteArray& name : {recovery.copy, recovery.record, recovery.mark}) {
        if (!name.isEmpty() && Exists(name))
            removed = Remove(name) || removed;
    }
    return !removed || SyncFolder(FolderOf(recovery.copy));
}

bool RemoveLeftovers(const QByteArray& file, const QByteArray& identity)
{
    bool synced = true;
    for (const Place& place : PlacesOf(file, identity)) {
        bool removed = false;
        if (!identity.isEmpty()) {
            for (const QByteArray& name :
                 {place.copy(), place.record(), place.copy() + kTempEnd, place.record() + kTempEnd}) {
                if (Exists(name))
                    removed = Remove(name) || removed;
            }
        }
        removed = Sweep(place.folder, file) || removed;
        if (removed)
            synced = SyncFolder(place.folder) && synced;
    }
    if (!identity.isEmpty()) {
        for (const char* kind : {"", "bak", "link"}) {
            const QByteArray temp = TemporaryOf(file, identity, kind);
            if (Exists(temp))
                Remove(temp);
        }
    }
    const QByteArray fresh = TemporaryOf(file, QByteArray(), "");
    if (Exists(fresh))
        Remove(fresh);
    return synced;
}

bool MarkFolder(const QByteArray& folder, QByteArray& made)
{
    made.clear();
    const QByteArray mark = folder + '/' + kMark;
    if (Exists(mark) || !Listable(folder))
        return true;
    Fd fd(Create(mark, 0644));
    if (!fd.ok())
        return errno == EEXIST;
    made = mark;
    return true;
}

void Unmark(const QByteArray& made)
{
    if (!made.isEmpty() && Exists(made))
        Remove(made);
}

QByteArray TemporaryOf(const QByteArray& file, const QByteArray& identity, const char* kind)
{
    const QByteArray digits = identity.isEmpty() ? Hash16("new\n" + FileNameOf(file)) : Hash16(identity);
    const QByteArray end = *kind ? '.' + QByteArray(kind) + kTempEnd : kTempEnd;
    return FolderOf(file) + "/.orvane-" + digits + end;
}

} // namespace filesave
