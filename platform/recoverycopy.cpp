#include "platform/recoverycopy.h"

#include "platform/fileattributes.h"
#include "platform/regularfile.h"
#include "platform/savesteps.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace filesave {
namespace {

const QByteArray kRecoveryMark = ".orvane-recovery-";
const QByteArray kRecordEnd = ".record";
const QByteArray kRecordHead = "orvane-recovery 1";

// The copies and the records of one file in one folder.
struct Families {
    QByteArray folder;
    NameFamily copies;
    NameFamily records;
    NameFamily temps;
};

Families FamiliesFor(const QByteArray& folder, const QByteArray& base)
{
    const QByteArray stem = FitName(base, kRecoveryMark.size() + NameFamily::kDigits + kRecordEnd.size());
    return {folder,
            {stem, kRecoveryMark, QByteArray()},
            {stem, kRecoveryMark, kRecordEnd},
            Temporaries(folder + '/' + stem)};
}

// Beside the file, and in the recovery folder (when there is one) under its
// name and a hash of its folder, so that files of one name in two folders
// stay apart.
Families Beside(const QByteArray& file)
{
    return FamiliesFor(FolderOf(file), FileNameOf(file));
}

// The place in the recovery folder, made when `make` and missing; false when
// there is none.
bool Away(const QByteArray& file, bool make, Families& place)
{
    const QString away = RecoveryFolder(make);
    if (away.isEmpty())
        return false;
    place = FamiliesFor(QFile::encodeName(away), FileNameOf(file) + '~' + Hash8(FolderOf(file)));
    return true;
}

QList<Families> PlacesOf(const QByteArray& file)
{
    QList<Families> places{Beside(file)};
    Families away;
    if (Away(file, false, away))
        places << away;
    return places;
}

QByteArray IdentityOf(const struct stat& st)
{
    return QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino));
}

QByteArray Digest(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

Recovery NamesIn(const Families& place, const struct stat& st)
{
    const QByteArray digits = Hash8(IdentityOf(st));
    return {place.folder + '/' + place.copies.with(digits), place.folder + '/' + place.records.with(digits),
            QByteArray(), QByteArray()};
}

// What `name` holds when it is a regular file (never a link) of a user who
// may write the file `st` (`file`): a copy that user made holds nothing that
// user could not have put in the file itself.
bool ReadTrusted(const QByteArray& name, const struct stat& st, const QByteArray& file, QByteArray& bytes)
{
    struct stat seen {};
    if (::lstat(name.constData(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_size > kMaxKept
        || !MayWrite(seen.st_uid, st, file))
        return false;
    Fd fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    return fd.ok() && ::fstat(fd.get(), &opened) == 0 && opened.st_dev == seen.st_dev
           && opened.st_ino == seen.st_ino
           && ReadOpenFile(fd.get(), opened.st_size, kMaxKept, bytes) == FileRead::Done;
}

// The record: a head line "orvane-recovery 1 DEV INO OLDSIZE OLDDIGEST NEWSIZE",
// then the new content.
QByteArray RecordOf(const struct stat& st, const QByteArray& old, const char* data, qint64 size)
{
    return kRecordHead + ' ' + IdentityOf(st) + ' ' + QByteArray::number(old.size()) + ' ' + Digest(old) + ' '
           + QByteArray::number(size) + '\n' + QByteArray(data, size);
}

bool ParseNumber(const QByteArray& text, quint64& value)
{
    if (text.isEmpty() || text.size() > 20
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    bool ok = false;
    value = text.toULongLong(&ok);
    return ok;
}

// True when `record` is whole, names the file `st` and goes with the copy
// `old`; `fresh` is then the new content it holds.
bool ReadRecord(const QByteArray& record, const struct stat& st, const QByteArray& old, QByteArray& fresh)
{
    const qsizetype end = record.indexOf('\n');
    if (end < 0 || end > 256)
        return false;
    const QList<QByteArray> fields = record.left(end).split(' ');
    quint64 dev = 0, ino = 0, oldSize = 0, newSize = 0;
    if (fields.size() != 7 || fields[0] + ' ' + fields[1] != kRecordHead || !ParseNumber(fields[2], dev)
        || !ParseNumber(fields[3], ino) || !ParseNumber(fields[4], oldSize)
        || !ParseNumber(fields[6], newSize))
        return false;
    if (dev != quint64(st.st_dev) || ino != quint64(st.st_ino) || oldSize != quint64(old.size())
        || fields[5] != Digest(old) || newSize != quint64(record.size() - end - 1))
        return false;
    fresh = record.mid(end + 1);
    return true;
}

// The copy and the record under these names, when they make a recovery of
// the file `st` (`file`).
bool ReadRecovery(Recovery& r, const QByteArray& file, const struct stat& st)
{
    QByteArray record;
    return ReadTrusted(r.copy, st, file, r.old) && ReadTrusted(r.record, st, file, record)
           && ReadRecord(record, st, r.old, r.fresh);
}

// The copies beside `file` that a save through another of its names (in the
// same folder) left: their digits stand for the file, whatever the name.
void FindUnderOtherNames(const QByteArray& file, const struct stat& st, std::vector<Recovery>& found)
{
    const QByteArray folder = FolderOf(file);
    const QByteArray own = Beside(file).copies.with(Hash8(IdentityOf(st)));
    const QByteArray tail = kRecoveryMark + Hash8(IdentityOf(st));
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.endsWith(tail) && name.size() > tail.size() && name != own)
            names.push_back(name);
    }
    ::closedir(dir);
    for (const QByteArray& name : names) {
        Recovery r{folder + '/' + name, folder + '/' + name + kRecordEnd, QByteArray(), QByteArray()};
        if (ReadRecovery(r, file, st))
            found.push_back(r);
    }
}

} // namespace

std::vector<Recovery> FindRecoveries(const QByteArray& file, const struct stat& st)
{
    std::vector<Recovery> found;
    for (const Families& place : PlacesOf(file)) {
        Recovery r = NamesIn(place, st);
        if (ReadRecovery(r, file, st))
            found.push_back(r);
    }
    if (found.empty() && st.st_nlink > 1)
        FindUnderOtherNames(file, st, found);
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

bool MakeRecovery(const QByteArray& file, const struct stat& st, const QByteArray& old, const char* data,
                  qint64 size, Recovery& made)
{
    const QByteArray record = RecordOf(st, old, data, size);
    // The recovery folder is made only when the file's own folder takes no copy.
    Families place = Beside(file);
    for (int tries = 0; tries < 2; ++tries) {
        if (tries == 1 && !Away(file, true, place))
            break;
        made = NamesIn(place, st);
        // The record first: a copy without its record never stands in.
        if (!WriteCopy(made.record, place.temps, record, st, file, false))
            continue;
        if (WriteCopy(made.copy, place.temps, old, st, file, false)) {
            made.old = old;
            made.fresh = QByteArray(data, size);
            return true;
        }
        if (Remove(made.record))
            SyncFolder(place.folder);
    }
    return false;
}

bool DropRecovery(const Recovery& recovery)
{
    // One that stays (another user's in a sticky folder, a node that is no
    // file) stands in for nothing the file holds now.
    bool removed = false;
    for (const QByteArray& name : {recovery.copy, recovery.record}) {
        struct stat st {};
        if (::lstat(name.constData(), &st) == 0)
            removed = Remove(name) || removed;
    }
    return !removed || SyncFolder(FolderOf(recovery.copy));
}

bool DropRecoveriesOf(const QByteArray& file, const struct stat& st)
{
    bool dropped = true;
    for (const Families& place : PlacesOf(file))
        dropped = DropRecovery(NamesIn(place, st)) && dropped;
    return dropped;
}

bool RemoveLeftovers(const QByteArray& file)
{
    bool synced = true;
    for (const Families& place : PlacesOf(file)) {
        RemoveFamily(place.folder, place.temps);
        const bool copies = RemoveFamily(place.folder, place.copies);
        const bool records = RemoveFamily(place.folder, place.records);
        if (copies || records)
            synced = SyncFolder(place.folder) && synced;
    }
    RemoveFamily(FolderOf(file), Temporaries(file));
    return synced;
}

} // namespace filesave
