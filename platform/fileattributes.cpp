#include "platform/fileattributes.h"

#include "platform/savesteps.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace filesave {
namespace {

// Gives a file just made the owner and group of `old`; false when the system
// does not let this user hand them on.
bool KeepOwner(int fd, const struct stat& old)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return false;
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid)
        return true;
    return Step(SaveStep::Own, fd) && ::fchown(fd, old.st_uid, old.st_gid) == 0;
}

// The names of the extended attributes of a file (by name or, with `fd`,
// open); an empty list where the file system keeps none. False when they
// cannot be listed.
bool AttributeNames(const QByteArray& path, int fd, std::vector<QByteArray>& names)
{
    names.clear();
    for (;;) {
        const ssize_t need =
            fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::llistxattr(path.constData(), nullptr, 0);
        if (need < 0)
            return errno == ENOTSUP;
        QByteArray list(need, '\0');
        const ssize_t n = fd >= 0 ? ::flistxattr(fd, list.data(), list.size())
                                  : ::llistxattr(path.constData(), list.data(), list.size());
        if (n < 0 && errno == ERANGE)
            continue; // it grew meanwhile
        if (n < 0)
            return false;
        for (const QByteArray& name : list.left(n).split('\0')) {
            if (!name.isEmpty())
                names.push_back(name);
        }
        return true;
    }
}

bool AttributeValue(const QByteArray& path, int fd, const QByteArray& name, QByteArray& value)
{
    for (;;) {
        const ssize_t need = fd >= 0 ? ::fgetxattr(fd, name.constData(), nullptr, 0)
                                     : ::lgetxattr(path.constData(), name.constData(), nullptr, 0);
        if (need < 0)
            return false;
        value.resize(need);
        const ssize_t n = fd >= 0
                              ? ::fgetxattr(fd, name.constData(), value.data(), value.size())
                              : ::lgetxattr(path.constData(), name.constData(), value.data(), value.size());
        if (n < 0 && errno == ERANGE)
            continue;
        if (n < 0)
            return false;
        value.resize(n);
        return true;
    }
}

// Gives the file `fd` the extended attributes of `source` (its ACL, which
// the system keeps as "system.posix_acl_access", among them) and takes away
// those it has and `source` has not, such as an ACL handed down by the
// folder. False when one of them cannot be set or taken away.
bool CopyAttributes(const QByteArray& source, int fd)
{
    std::vector<QByteArray> wanted, had;
    if (!AttributeNames(source, -1, wanted) || !AttributeNames(QByteArray(), fd, had))
        return false;
    for (const QByteArray& name : had) {
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()
            && (!Step(SaveStep::Attributes, fd, name) || ::fremovexattr(fd, name.constData()) != 0))
            return false;
    }
    for (const QByteArray& name : wanted) {
        QByteArray value, present;
        if (!AttributeValue(source, -1, name, value))
            return false;
        if (AttributeValue(QByteArray(), fd, name, present) && present == value)
            continue;
        if (!Step(SaveStep::Attributes, fd, name)
            || ::fsetxattr(fd, name.constData(), value.constData(), value.size(), 0) != 0)
            return false;
    }
    return true;
}

} // namespace

// Makes the file just made at `fd` what the old file (`old`, named `source`)
// was, before its first byte goes in: owner and group, attributes, then the
// mode, which comes after the chown (it clears the set-ID bits) and after the
// ACL (which sets the group bits from its mask). False when any of them
// cannot be handed on.
bool TakeOver(int fd, const struct stat& old, const QByteArray& source)
{
    if (!KeepOwner(fd, old) || !CopyAttributes(source, fd))
        return false;
    if (Step(SaveStep::Mode, fd) && ::fchmod(fd, old.st_mode & 07777) == 0)
        return true;
    // The owner of a file may always set its mode, unless its file system
    // keeps none (FAT): the mode it gives then stands, if it is no wider.
    struct stat now {};
    return errno == EPERM && ::fstat(fd, &now) == 0 && (now.st_mode & 07777 & ~(old.st_mode & 07777)) == 0;
}

namespace {

// The entries of the ACL of `source` ("system.posix_acl_access": a version of
// 4 bytes, then 8 bytes an entry: tag and rights of 16 bits, an id of 32,
// little-endian); false when it has none.
struct AclEntry {
    unsigned tag;
    unsigned rights;
    unsigned id;
};
constexpr unsigned kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10, kAclOther = 0x20;

constexpr unsigned kAclUserObj = 0x01;
constexpr unsigned kRead = 0x04, kWrite = 0x02;
const char* const kAccessAcl = "system.posix_acl_access";

// As AclOf, of the open file `fd` where it is not -1.
bool AclOf(const QByteArray& source, std::vector<AclEntry>& entries, int fd = -1)
{
    QByteArray acl;
    if (!AttributeValue(source, fd, kAccessAcl, acl) || acl.size() < 4)
        return false;
    const auto u16 = [&](qsizetype at) {
        return unsigned(static_cast<unsigned char>(acl[at]))
               | unsigned(static_cast<unsigned char>(acl[at + 1])) << 8;
    };
    entries.clear();
    for (qsizetype at = 4; at + 8 <= acl.size(); at += 8)
        entries.push_back({u16(at), u16(at + 2), u16(at + 4) | u16(at + 6) << 16});
    return true;
}

// The groups of the user `uid` as the system's user database gives them.
std::vector<gid_t> GroupsOf(uid_t uid)
{
    std::vector<gid_t> groups;
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return groups;
    int count = 64;
    for (int attempt = 0; attempt < 4; ++attempt) {
        groups.resize(count);
        int n = count;
        if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) >= 0) {
            groups.resize(n);
            return groups;
        }
        count = std::max(n, count * 2);
    }
    groups.assign(1, pw.pw_gid);
    return groups;
}

} // namespace

bool MayWrite(uid_t uid, const struct stat& st, const QByteArray& source)
{
    if (uid == 0)
        return true;
    if (uid == st.st_uid)
        return (st.st_mode & S_IWUSR) != 0;
    const std::vector<gid_t> groups = GroupsOf(uid);
    const auto inGroup = [&](gid_t gid) {
        return std::find(groups.begin(), groups.end(), gid) != groups.end();
    };
    std::vector<AclEntry> entries;
    if (!AclOf(source, entries)) {
        if (inGroup(st.st_gid))
            return (st.st_mode & S_IWGRP) != 0;
        return (st.st_mode & S_IWOTH) != 0;
    }
    unsigned mask = 07, other = 0;
    bool userEntry = false, userWrites = false, groupMatched = false, groupWrites = false;
    for (const AclEntry& e : entries) {
        if (e.tag == kAclMask)
            mask = e.rights;
        else if (e.tag == kAclOther)
            other = e.rights;
        else if (e.tag == kAclUser && e.id == uid) {
            userEntry = true;
            userWrites = (e.rights & kWrite) != 0;
        } else if ((e.tag == kAclGroupObj && inGroup(st.st_gid)) || (e.tag == kAclGroup && inGroup(e.id))) {
            groupMatched = true;
            groupWrites = groupWrites || (e.rights & kWrite) != 0;
        }
    }
    if (userEntry)
        return userWrites && (mask & kWrite);
    if (groupMatched)
        return groupWrites && (mask & kWrite);
    return (other & kWrite) != 0;
}

namespace {

// True when every member of the group `gid` may write the file `file`
// (`source`, with the ACL `entries` when `hasAcl`).
bool GroupMayWrite(gid_t gid, const struct stat& file, bool hasAcl, const std::vector<AclEntry>& entries)
{
    if (file.st_mode & S_IWOTH)
        return true;
    if (!hasAcl)
        return gid == file.st_gid && (file.st_mode & S_IWGRP);
    unsigned mask = 07;
    bool writes = false;
    for (const AclEntry& e : entries) {
        if (e.tag == kAclMask)
            mask = e.rights;
        else if ((e.tag == kAclGroupObj && gid == file.st_gid) || (e.tag == kAclGroup && e.id == gid))
            writes = writes || (e.rights & kWrite);
    }
    return writes && (mask & kWrite);
}

void Put16(QByteArray& out, unsigned value)
{
    out += char(value & 0xff);
    out += char((value >> 8) & 0xff);
}

// An access ACL as the system keeps it: version 2, then each entry.
QByteArray AclBytes(const std::vector<AclEntry>& entries)
{
    QByteArray out;
    Put16(out, 2);
    Put16(out, 0);
    for (const AclEntry& e : entries) {
        Put16(out, e.tag);
        Put16(out, e.rights);
        Put16(out, e.id & 0xffff);
        Put16(out, e.id >> 16);
    }
    return out;
}

} // namespace

namespace {

// The file's ACL, or for a file without one the entries its mode stands for.
std::vector<AclEntry> FullAcl(const struct stat& st, const QByteArray& source)
{
    std::vector<AclEntry> entries;
    if (AclOf(source, entries))
        return entries;
    return {{kAclUserObj, unsigned(st.st_mode >> 6) & 07, 0},
            {kAclGroupObj, unsigned(st.st_mode >> 3) & 07, 0},
            {kAclOther, unsigned(st.st_mode) & 07, 0}};
}

// The rights `acl` gives the user `uid` (a member of `groups`) on a file of
// `owner` and `group`, as the system judges them.
unsigned RightsOf(const std::vector<AclEntry>& acl, uid_t owner, gid_t group, uid_t uid,
                  const std::vector<gid_t>& groups)
{
    unsigned mask = 07, other = 0;
    for (const AclEntry& e : acl) {
        if (e.tag == kAclMask)
            mask = e.rights;
        else if (e.tag == kAclOther)
            other = e.rights;
    }
    const auto member = [&](gid_t g) { return std::find(groups.begin(), groups.end(), g) != groups.end(); };
    bool matched = false;
    unsigned granted = 0;
    for (const AclEntry& e : acl) {
        if (e.tag == kAclUserObj && uid == owner)
            return e.rights;
        if (e.tag == kAclUser && e.id == uid && uid != owner)
            return e.rights & mask;
        if ((e.tag == kAclGroupObj && member(group)) || (e.tag == kAclGroup && member(e.id))) {
            matched = true;
            granted |= e.rights & mask;
        }
    }
    return matched ? granted : other;
}

} // namespace

bool TakeOverAsCopy(int fd, const struct stat& old, const QByteArray& source)
{
    if (TakeOver(fd, old, source))
        return true;
    // Another user's file: the copy is this user's, in the file's group
    // where this user is a member of it.
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return false;
    if (now.st_gid != old.st_gid && Step(SaveStep::Own, fd) && ::fchown(fd, uid_t(-1), old.st_gid) == 0
        && ::fstat(fd, &now) != 0)
        return false;
    const bool sameGroup = now.st_gid == old.st_gid;
    // Who may read the old file, entry by entry; only the copy's maker may
    // write the copy.
    const std::vector<AclEntry> fileAcl = FullAcl(old, source);
    unsigned mask = 07, other = 0, group = 0;
    for (const AclEntry& e : fileAcl) {
        if (e.tag == kAclMask)
            mask = e.rights;
        else if (e.tag == kAclOther)
            other = e.rights & kRead;
    }
    std::vector<AclEntry> users, groups;
    for (const AclEntry& e : fileAcl) {
        if (e.tag == kAclGroupObj)
            group = e.rights & mask & kRead;
        else if (e.tag == kAclUser && e.id != now.st_uid)
            users.push_back({kAclUser, e.rights & mask & kRead, e.id});
        else if (e.tag == kAclGroup)
            groups.push_back({kAclGroup, e.rights & mask & kRead, e.id});
    }
    // The copy's own group reads as others do, where it is not the file's.
    const unsigned groupObj = sameGroup ? group : other;
    if (!sameGroup
        && std::none_of(groups.begin(), groups.end(), [&](const AclEntry& e) { return e.id == old.st_gid; }))
        groups.push_back({kAclGroup, group, old.st_gid});
    // Group entries that all give what others get change nothing.
    if (groupObj == other
        && std::all_of(groups.begin(), groups.end(), [&](const AclEntry& e) { return e.rights == other; }))
        groups.clear();
    const auto aclOf = [&](const std::vector<AclEntry>& named) {
        std::vector<AclEntry> acl{{kAclUserObj, kRead | kWrite, 0}};
        acl.insert(acl.end(), named.begin(), named.end());
        acl.push_back({kAclGroupObj, groupObj, 0});
        acl.insert(acl.end(), groups.begin(), groups.end());
        acl.push_back({kAclMask, kRead, 0});
        acl.push_back({kAclOther, other, 0});
        return acl;
    };
    // A user's entry that gives what its groups or the others' give goes.
    std::vector<AclEntry> kept;
    for (const AclEntry& u : users) {
        std::vector<AclEntry> without = kept;
        if (RightsOf(aclOf(without), now.st_uid, now.st_gid, u.id, GroupsOf(u.id)) != u.rights)
            kept.push_back(u);
    }
    // The old file's owner reads the copy as it read the file.
    if (old.st_uid != now.st_uid
        && std::none_of(kept.begin(), kept.end(), [&](const AclEntry& e) { return e.id == old.st_uid; })) {
        const unsigned ownerReads = (old.st_mode >> 6) & kRead;
        if (RightsOf(aclOf(kept), now.st_uid, now.st_gid, old.st_uid, GroupsOf(old.st_uid)) != ownerReads)
            kept.push_back({kAclUser, ownerReads, old.st_uid});
    }
    std::sort(kept.begin(), kept.end(), [](const AclEntry& a, const AclEntry& b) { return a.id < b.id; });
    std::sort(groups.begin(), groups.end(), [](const AclEntry& a, const AclEntry& b) { return a.id < b.id; });
    const bool named = !kept.empty() || !groups.empty();
    // The mode first, private where an ACL follows: setting it would change
    // the ACL's mask, and the ACL sets the mode.
    const mode_t mode = named ? 0600 : 0600 | (groupObj << 3) | other;
    if (!Step(SaveStep::Mode, fd) || ::fchmod(fd, mode) != 0)
        return false;
    if (!named) {
        // An ACL handed down by the folder would give its users more.
        return ::fgetxattr(fd, kAccessAcl, nullptr, 0) < 0
               || (Step(SaveStep::Attributes, fd, kAccessAcl) && ::fremovexattr(fd, kAccessAcl) == 0);
    }
    // Where the file system keeps no ACL, the copy cannot be what it must.
    const QByteArray bytes = AclBytes(aclOf(kept));
    return Step(SaveStep::Attributes, fd, kAccessAcl)
           && ::fsetxattr(fd, kAccessAcl, bytes.constData(), bytes.size(), 0) == 0;
}

bool WritableOnlyByWriters(int fd, const struct stat& st, const struct stat& file, const QByteArray& source)
{
    // The file's owner may give itself the right to write at any time.
    if (st.st_uid != 0 && st.st_uid != file.st_uid && !MayWrite(st.st_uid, file, source))
        return false;
    std::vector<AclEntry> fileAcl;
    const bool fileHasAcl = AclOf(source, fileAcl);
    const bool othersWriteFile = (file.st_mode & S_IWOTH) != 0;
    std::vector<AclEntry> own;
    if (!AclOf(QByteArray(), own, fd)) {
        if ((st.st_mode & S_IWGRP) && !GroupMayWrite(st.st_gid, file, fileHasAcl, fileAcl))
            return false;
        return !(st.st_mode & S_IWOTH) || othersWriteFile;
    }
    unsigned mask = 07;
    for (const AclEntry& e : own) {
        if (e.tag == kAclMask)
            mask = e.rights;
    }
    for (const AclEntry& e : own) {
        if (e.tag == kAclOther) {
            if ((e.rights & kWrite) && !othersWriteFile)
                return false;
            continue;
        }
        if (!(e.rights & mask & kWrite))
            continue;
        if ((e.tag == kAclUser && !MayWrite(e.id, file, source))
            || (e.tag == kAclGroupObj && !GroupMayWrite(st.st_gid, file, fileHasAcl, fileAcl))
            || (e.tag == kAclGroup && !GroupMayWrite(e.id, file, fileHasAcl, fileAcl)))
            return false;
    }
    return true;
}

} // namespace filesave
