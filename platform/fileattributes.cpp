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
    return KeepOwner(fd, old) && CopyAttributes(source, fd) && Step(SaveStep::Mode, fd)
           && ::fchmod(fd, old.st_mode & 07777) == 0;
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

bool AclOf(const QByteArray& source, std::vector<AclEntry>& entries)
{
    QByteArray acl;
    if (!AttributeValue(source, -1, "system.posix_acl_access", acl) || acl.size() < 4)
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

// The rights that every user but the owner of the old file `source` had on
// it: its owner's, its group's, the others' and, in its ACL, each named
// user's and group's.
mode_t LeastRights(const struct stat& old, const QByteArray& source)
{
    mode_t least = old.st_mode & (old.st_mode >> 3) & (old.st_mode >> 6) & 07;
    std::vector<AclEntry> entries;
    if (AclOf(source, entries)) {
        for (const AclEntry& e : entries) {
            if (e.tag == kAclUser || e.tag == kAclGroupObj || e.tag == kAclGroup)
                least &= e.rights & 07;
        }
    }
    return least;
}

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
    constexpr unsigned kWrite = 0x02;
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

// As TakeOver for a copy of the old content, which must be made even where
// the old file's owner or attributes cannot be handed on; the copy then
// gives no one more than the old file did. Kept by its owner, it is the
// owner's alone. Made by another user, it is that user's, and everyone else
// (the old owner among them) gets what the least of them had.
bool TakeOverAsCopy(int fd, const struct stat& old, const QByteArray& source)
{
    if (TakeOver(fd, old, source))
        return true;
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return false;
    mode_t mode = old.st_mode & 0700;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        const mode_t least = LeastRights(old, source);
        mode |= (least << 3) | least;
    }
    // An ACL handed down by the folder would give its users more.
    const char* const acl = "system.posix_acl_access";
    const bool noAcl = ::fgetxattr(fd, acl, nullptr, 0) < 0
                       || (Step(SaveStep::Attributes, fd, acl) && ::fremovexattr(fd, acl) == 0);
    return noAcl && Step(SaveStep::Mode, fd) && ::fchmod(fd, mode) == 0;
}

} // namespace filesave
