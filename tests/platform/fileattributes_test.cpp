// A save keeps a file's ACL and extended attributes as they were, its mode
// with them, and no file the save makes on the way is open to anyone the
// old file was closed to.
#include "platform/fileattributes.h"
#include "platform/inifile.h"
#include "platform/regularfile.h"

#include "tests/support/filetext.h"
#include "tests/support/hostilefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// A POSIX ACL as the system keeps it in "system.posix_acl_access" (and
// "_default"): a version word 2, then {tag, perm, id} entries sorted by tag
// and id, all little-endian.
enum AclTag : std::uint16_t {
    kAclUserObj = 0x01,
    kAclUser = 0x02,
    kAclGroupObj = 0x04,
    kAclGroup = 0x08,
    kAclMask = 0x10,
    kAclOther = 0x20,
};
constexpr std::uint32_t kUnnamed = 0xFFFFFFFF;

struct AclEntry {
    std::uint16_t tag;
    std::uint16_t perm; // 4 read, 2 write, 1 execute
    std::uint32_t id;
};

void PutLittleEndian(QByteArray& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t GetLittleEndian(const QByteArray& in, int at, int bytes)
{
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(in[at + i]);
    return value;
}

QByteArray AclBytes(std::vector<AclEntry> entries)
{
    std::sort(entries.begin(), entries.end(), [](const AclEntry& a, const AclEntry& b) {
        return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
    });
    QByteArray bytes;
    PutLittleEndian(bytes, 2, 4);
    for (const AclEntry& e : entries) {
        PutLittleEndian(bytes, e.tag, 2);
        PutLittleEndian(bytes, e.perm, 2);
        PutLittleEndian(bytes, e.id, 4);
    }
    return bytes;
}

std::vector<AclEntry> AclEntries(const QByteArray& bytes)
{
    std::vector<AclEntry> entries;
    for (int at = 4; at + 8 <= bytes.size(); at += 8)
        entries.push_back({static_cast<std::uint16_t>(GetLittleEndian(bytes, at, 2)),
                           static_cast<std::uint16_t>(GetLittleEndian(bytes, at + 2, 2)),
                           GetLittleEndian(bytes, at + 4, 4)});
    return entries;
}

const char* const kAccessAcl = "system.posix_acl_access";
const char* const kDefaultAcl = "system.posix_acl_default";
const char* const kNote = "user.note";

// An attribute of an open file, or of a name (not followed), if it has one.
std::optional<QByteArray> AttributeOf(int fd, const std::string& path, const char* name)
{
    char value[4096];
    const ssize_t n = fd >= 0 ? ::fgetxattr(fd, name, value, sizeof value)
                              : ::lgetxattr(path.c_str(), name, value, sizeof value);
    if (n < 0)
        return std::nullopt;
    return QByteArray(value, static_cast<int>(n));
}

std::string Shown(const std::optional<QByteArray>& value)
{
    return value ? value->toHex().toStdString() : std::string("<none>");
}

// Who may do what with a file: what the kernel looks at.
struct FileState {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::optional<QByteArray> acl;
};

FileState StateOf(const struct stat& st, const std::optional<QByteArray>& acl)
{
    return {st.st_uid, st.st_gid, st.st_mode & 07777, acl};
}

struct Principal {
    uid_t uid;
    std::vector<gid_t> groups;
};

bool InGroup(const Principal& p, gid_t gid)
{
    return std::find(p.groups.begin(), p.groups.end(), gid) != p.groups.end();
}

// The read, write and execute bits the system's check grants `p` on a file
// in `state` (each bit asked for alone).
int Rights(const FileState& state, const Principal& p)
{
    if (!state.acl) {
        if (p.uid == state.uid)
            return (state.mode >> 6) & 7;
        if (InGroup(p, state.gid))
            return (state.mode >> 3) & 7;
        return state.mode & 7;
    }
    const std::vector<AclEntry> entries = AclEntries(*state.acl);
    int mask = 7;
    for (const AclEntry& e : entries) {
        if (e.tag == kAclMask)
            mask = e.perm;
    }
    for (const AclEntry& e : entries) {
        if (e.tag == kAclUserObj && p.uid == state.uid)
            return e.perm;
    }
    for (const AclEntry& e : entries) {
        if (e.tag == kAclUser && e.id == p.uid)
            return e.perm & mask;
    }
    bool inAGroup = false;
    int rights = 0;
    for (const AclEntry& e : entries) {
        if ((e.tag == kAclGroupObj && InGroup(p, state.gid)) || (e.tag == kAclGroup && InGroup(p, e.id))) {
            inAGroup = true;
            rights |= e.perm & mask;
        }
    }
    if (inAGroup)
        return rights;
    for (const AclEntry& e : entries) {
        if (e.tag == kAclOther)
            return e.perm;
    }
    return 0;
}

// Everyone the two files treat apart: their owners, a member of each owning
// group, every user and group an ACL names, nobody and a stranger. Root is
// left out: no bit binds it.
std::vector<Principal> PrincipalsOf(const FileState& a, const FileState& b)
{
    constexpr uid_t kGroupMember = 4901;
    constexpr uid_t kStranger = 4903;
    std::vector<Principal> all{{kStranger, {kStranger}}, {hostile::kNobody, {hostile::kNobody}}};
    for (const FileState* s : {&a, &b}) {
        all.push_back({s->uid, {s->gid}});
        all.push_back({kGroupMember, {s->gid}});
        if (s->acl) {
            for (const AclEntry& e : AclEntries(*s->acl)) {
                if (e.tag == kAclUser)
                    all.push_back({e.id, {}});
                if (e.tag == kAclGroup)
                    all.push_back({kGroupMember, {e.id}});
            }
        }
    }
    std::vector<Principal> distinct;
    for (const Principal& p : all) {
        const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](const Principal& q) {
            return q.uid == p.uid && q.groups == p.groups;
        });
        if (p.uid != 0 && !seen)
            distinct.push_back(p);
    }
    return distinct;
}

// What `seen` lets anyone do that `old` does not, in words; empty when nothing.
std::string Wider(const FileState& seen, const FileState& old)
{
    std::string found;
    if (seen.mode & 07000 & ~old.mode)
        found += " set-ID or sticky bits " + std::to_string(seen.mode & 07000);
    for (const Principal& p : PrincipalsOf(seen, old)) {
        const int gained = Rights(seen, p) & ~Rights(old, p);
        if (gained != 0) {
            found += " uid " + std::to_string(p.uid)
                     + (p.groups.empty() ? "" : " in group " + std::to_string(p.groups[0])) + " gains "
                     + std::to_string(gained) + ";";
        }
    }
    return found;
}

// What the system itself lets `p` do with `path`: 4 read, 2 write.
int KernelRights(const std::string& path, const Principal& p)
{
    return hostile::RunInChild({}, [&] {
        const gid_t gid = p.groups.empty() ? p.uid : p.groups[0];
        if (::setgroups(p.groups.size(), p.groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(p.uid) != 0)
            return hostile::kCannotStart;
        return (::access(path.c_str(), R_OK) == 0 ? 4 : 0) | (::access(path.c_str(), W_OK) == 0 ? 2 : 0);
    });
}

// What the save's step watch checks every file the save acts on against.
FileState oldState;
bool failAttributeSteps = false;
std::string wideningsSeen;
std::string foreignAclsSeen;

const char* StepName(SaveStep::Kind kind)
{
    static const char* const names[] = {"Create", "Own",        "Attributes", "Mode",   "Reserve",  "Write",
                                        "Sync",   "SyncFolder", "Link",       "Rename", "Truncate", "Remove"};
    return names[kind];
}

// An ACL that names nobody the old file's rights do not name: its users and
// groups, its owner and its group. A copy another user makes carries the
// owner's entry so that the owner may read it; a folder's handed-down entry
// names someone else.
bool NamesOnlyTheOldFilesPeople(const FileState& state)
{
    if (!state.acl)
        return true;
    const std::vector<AclEntry> old = oldState.acl ? AclEntries(*oldState.acl) : std::vector<AclEntry>();
    for (const AclEntry& e : AclEntries(*state.acl)) {
        if (e.tag != kAclUser && e.tag != kAclGroup)
            continue;
        const bool named = std::any_of(old.begin(), old.end(),
                                       [&](const AclEntry& o) { return o.tag == e.tag && o.id == e.id; });
        const bool own = e.tag == kAclUser ? e.id == oldState.uid : e.id == oldState.gid;
        if (!named && !own)
            return false;
    }
    return true;
}

// Just before each step: the file it acts on is no wider than the old file
// was, and when content goes in, the file carries the old file's ACL, none,
// or one naming only the old file's people (never one the folder handed down).
int WatchRights(const SaveStep& step)
{
    struct stat st {};
    if (step.fd >= 0 && ::fstat(step.fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const FileState seen = StateOf(st, AttributeOf(step.fd, std::string(), kAccessAcl));
        const std::string wider = Wider(seen, oldState);
        if (!wider.empty())
            wideningsSeen += std::string(" at ") + StepName(step.kind) + ":" + wider;
        if (step.kind == SaveStep::Write && seen.acl && seen.acl != oldState.acl
            && !NamesOnlyTheOldFilesPeople(seen))
            foreignAclsSeen += " " + Shown(seen.acl);
    }
    return failAttributeSteps && step.kind == SaveStep::Attributes ? EPERM : 0;
}

const QByteArray kOldImage = ":0300000002003EBB\r\n:00000001FF\r\n";
const QByteArray kNewImage = ":03000000020100FA\r\n:00000001FF\r\n";
const QByteArray kOldIni = "[ComboBox_sort]\r\nItemIndex=0\r\n";
const QByteArray kNewIni = "[ComboBox_sort]\r\nItemIndex=1\r\n";

constexpr uid_t kOwner = 4001;      // the file's owner, not the saver
constexpr uid_t kNamed = 4002;      // a user the file's ACL lets write
constexpr uid_t kHandedDown = 4003; // a user a folder's default ACL lets in
constexpr uid_t kOtherUser = 4242;  // the owner of a file nobody saves
constexpr uid_t kShutOut = 4004;    // a user an ACL shuts out (its id's low bits read 4)

const std::vector<AclEntry> kRootsUsersAcl = {
    {kAclUserObj, 6, kUnnamed}, {kAclUser, 6, kNamed},    {kAclGroupObj, 4, kUnnamed},
    {kAclMask, 6, kUnnamed},    {kAclOther, 4, kUnnamed},
};
const std::vector<AclEntry> kNobodyWritesAcl = {
    {kAclUserObj, 6, kUnnamed}, {kAclUser, 6, hostile::kNobody}, {kAclGroupObj, 4, kUnnamed},
    {kAclMask, 6, kUnnamed},    {kAclOther, 4, kUnnamed},
};
// Others may read; the owning group and one named user may not.
const std::vector<AclEntry> kSomeShutOutAcl = {
    {kAclUserObj, 6, kUnnamed},  {kAclUser, 0, kHandedDown}, {kAclUser, 6, hostile::kNobody},
    {kAclGroupObj, 0, kUnnamed}, {kAclMask, 6, kUnnamed},    {kAclOther, 4, kUnnamed},
};
// Everyone may read but the owning group.
const std::vector<AclEntry> kGroupShutOutAcl = {
    {kAclUserObj, 6, kUnnamed}, {kAclUser, 6, hostile::kNobody}, {kAclGroupObj, 0, kUnnamed},
    {kAclMask, 6, kUnnamed},    {kAclOther, 4, kUnnamed},
};
// Everyone may read but one named user.
const std::vector<AclEntry> kUserShutOutAcl = {
    {kAclUserObj, 6, kUnnamed},  {kAclUser, 0, kShutOut}, {kAclUser, 6, hostile::kNobody},
    {kAclGroupObj, 4, kUnnamed}, {kAclMask, 6, kUnnamed}, {kAclOther, 4, kUnnamed},
};
const std::vector<AclEntry> kHandedDownAcl = {
    {kAclUserObj, 7, kUnnamed}, {kAclUser, 7, kHandedDown}, {kAclGroupObj, 5, kUnnamed},
    {kAclMask, 7, kUnnamed},    {kAclOther, 5, kUnnamed},
};

TEST(FileAttributes, AFileKeepsItsAclAndAttributesAndIsNeverOpenToMoreUsers)
{
    if (!hostile::CanPlayNobody())
        GTEST_SKIP() << "needs root to play the other users";
    enum class Save { Hex, HexWithBackup, Ini };
    enum class Folder { Plain, HandsDownAnAcl, StickyHandsDownAnAcl }; // sticky: 1777
    enum class Path { Rename, InPlace };
    struct Row {
        const char* name;
        Save save;
        const std::vector<AclEntry>* acl; // null: the old file has none
        mode_t mode;                      // without an ACL
        uid_t owner;                      // and group
        bool secondLink;
        Folder folder;
        bool byNobody; // else by root
        // Every Attributes step fails with EPERM: a step tells neither which
        // attribute it sets nor whether it removes one.
        bool attributesFail;
        Path path;
        int group = -1; // the file's group; -1: its owner's id
    };
    const Row rows[] = {
        {"root saves a user's HEX file with the backup rule", Save::HexWithBackup, &kRootsUsersAcl, 0, kOwner,
         false, Folder::Plain, false, false, Path::Rename},
        {"root saves a user's settings file", Save::Ini, &kRootsUsersAcl, 0, kOwner, false, Folder::Plain,
         false, false, Path::Rename},
        {"a file with a second link", Save::HexWithBackup, &kRootsUsersAcl, 0, kOwner, true, Folder::Plain,
         false, false, Path::InPlace},
        {"a file without an ACL in a folder that hands one down", Save::HexWithBackup, nullptr, 0640, kOwner,
         false, Folder::HandsDownAnAcl, false, false, Path::Rename},
        // The owner cannot be handed on: the file is rewritten in place, and
        // the copy of its old content is nobody's.
        {"nobody saves another user's file the ACL lets it write", Save::HexWithBackup, &kNobodyWritesAcl, 0,
         kOtherUser, false, Folder::StickyHandsDownAnAcl, true, false, Path::InPlace},
        {"nobody saves a file whose ACL shuts out its group and a user", Save::HexWithBackup,
         &kSomeShutOutAcl, 0, kOtherUser, false, Folder::StickyHandsDownAnAcl, true, false, Path::InPlace},
        {"nobody saves a file whose ACL shuts out only its group", Save::HexWithBackup, &kGroupShutOutAcl, 0,
         kOtherUser, false, Folder::StickyHandsDownAnAcl, true, false, Path::InPlace},
        {"nobody saves a file whose ACL shuts out only one user", Save::HexWithBackup, &kUserShutOutAcl, 0,
         kOtherUser, false, Folder::StickyHandsDownAnAcl, true, false, Path::InPlace},
        {"no attribute can go over", Save::Hex, &kRootsUsersAcl, 0, kOwner, false, Folder::Plain, false, true,
         Path::InPlace},
        {"root saves its own file of another group", Save::HexWithBackup, nullptr, 0660, 0, false,
         Folder::Plain, false, false, Path::Rename, static_cast<int>(kOtherUser)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir top;
        ASSERT_TRUE(top.isValid());
        ASSERT_EQ(::chmod(native(top.path()).c_str(), 0711), 0);
        const std::string cache = hostile::NobodysFolder(native(top.filePath("cache")));
        const QString folder = top.filePath("work");
        ASSERT_TRUE(QDir().mkdir(folder));
        ASSERT_EQ(::chmod(native(folder).c_str(), row.folder == Folder::StickyHandsDownAnAcl ? 01777 : 0755),
                  0);
        const bool ini = row.save == Save::Ini;
        const QString target = folder + (ini ? "/orvane.INI" : "/image.hex");
        const QString link = folder + "/other name";
        const QByteArray oldBytes = ini ? kOldIni : kOldImage;
        const QByteArray newBytes = ini ? kNewIni : kNewImage;
        writeAll(target, oldBytes);
        const std::string file = native(target);
        ASSERT_EQ(::chown(file.c_str(), row.owner, row.group < 0 ? row.owner : static_cast<gid_t>(row.group)),
                  0);
        ASSERT_EQ(::chmod(file.c_str(), row.mode), 0);
        if (row.acl) {
            const QByteArray acl = AclBytes(*row.acl);
            if (::setxattr(file.c_str(), kAccessAcl, acl.constData(), acl.size(), 0) != 0)
                GTEST_SKIP() << "this file system keeps no ACL: " << std::strerror(errno);
            ASSERT_EQ(AttributeOf(-1, file, kAccessAcl), acl) << "the ACL is not kept as written";
        }
        if (::setxattr(file.c_str(), kNote, "kept", 4, 0) != 0)
            GTEST_SKIP() << "this file system keeps no user attributes: " << std::strerror(errno);
        if (row.secondLink) {
            ASSERT_EQ(::link(file.c_str(), native(link).c_str()), 0);
        }
        if (row.folder != Folder::Plain) {
            const QByteArray acl = AclBytes(kHandedDownAcl);
            ASSERT_EQ(::setxattr(native(folder).c_str(), kDefaultAcl, acl.constData(), acl.size(), 0), 0);
        }
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        oldState = StateOf(before, AttributeOf(-1, file, kAccessAcl));
        std::vector<int> rightsBefore;
        const std::vector<Principal> principals = PrincipalsOf(oldState, oldState);
        for (const Principal& p : principals) {
            rightsBefore.push_back(KernelRights(file, p));
            ASSERT_GE(rightsBefore.back(), 0) << "cannot act as uid " << p.uid;
            // The watch judges the files of the save as the system would.
            ASSERT_EQ(Rights(oldState, p) & 6, rightsBefore.back()) << "uid " << p.uid;
        }

        const int result = hostile::RunInChild({row.byNobody, -1, cache}, [&] {
            failAttributeSteps = row.attributesFail;
            WatchSaveSteps(WatchRights);
            const bool saved = ini ? TIniFile(target).WriteInteger("ComboBox_sort", "ItemIndex", 1)
                                   : WriteRegularFile(target, newBytes, row.save == Save::HexWithBackup);
            if (!wideningsSeen.empty())
                std::fprintf(stderr, "wider than the old file:%s\n", wideningsSeen.c_str());
            if (!foreignAclsSeen.empty())
                std::fprintf(stderr, "content went into a file with the ACL%s\n", foreignAclsSeen.c_str());
            return (saved ? 1 : 0) | (wideningsSeen.empty() ? 0 : 2) | (foreignAclsSeen.empty() ? 0 : 4);
        });
        ASSERT_GE(result, 0);
        EXPECT_EQ(result & 1, 1) << "the save failed";
        EXPECT_EQ(result & 2, 0) << "a file the save made was open to more users than the old file";
        EXPECT_EQ(result & 4, 0) << "the new content went into a file with an ACL the old file has not";

        EXPECT_EQ(readAll(target).toStdString(), newBytes.toStdString());
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, row.path == Path::InPlace)
            << (row.path == Path::InPlace ? "not rewritten in place" : "not replaced by a new file");
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        EXPECT_EQ(Shown(AttributeOf(-1, file, kAccessAcl)), Shown(oldState.acl));
        EXPECT_EQ(Shown(AttributeOf(-1, file, kNote)), Shown(QByteArray("kept")));
        for (size_t i = 0; i < principals.size(); ++i) {
            EXPECT_EQ(KernelRights(file, principals[i]), rightsBefore[i])
                << "uid " << principals[i].uid << (principals[i].groups.empty() ? "" : " in group ")
                << (principals[i].groups.empty() ? "" : std::to_string(principals[i].groups[0]))
                << " has other rights on the file now";
        }
        if (row.save == Save::HexWithBackup) {
            const std::string bak = file + ".bak";
            EXPECT_EQ(readAll(target + ".bak").toStdString(), oldBytes.toStdString());
            struct stat bakSt {};
            ASSERT_EQ(::lstat(bak.c_str(), &bakSt), 0);
            const FileState bakState = StateOf(bakSt, AttributeOf(-1, bak, kAccessAcl));
            EXPECT_EQ(Wider(bakState, oldState), "") << "the backup is open to more users";
            // A backup another user makes may add the owner's entry, so that
            // the owner may read it; any other ACL of its own is a fault.
            if (bakState.acl && !row.byNobody) {
                EXPECT_EQ(Shown(bakState.acl), Shown(oldState.acl)) << "the backup has an ACL of its own";
            }
            EXPECT_TRUE(NamesOnlyTheOldFilesPeople(bakState)) << "the backup's ACL names someone new";
        }
        QStringList expected{QFileInfo(target).fileName()};
        if (row.save == Save::HexWithBackup)
            expected << QFileInfo(target).fileName() + ".bak";
        if (row.secondLink)
            expected << "other name";
        expected.sort();
        QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        left.sort();
        EXPECT_EQ(left.join(" ").toStdString(), expected.join(" ").toStdString())
            << "a temporary or a recovery copy is left";
        EXPECT_TRUE(QDir(QString::fromStdString(cache) + "/orvane/recovery")
                        .entryList(QDir::Files | QDir::Hidden)
                        .isEmpty())
            << "a recovery copy is left in the cache";
    }
}

// Who may write a file, as a copy's maker is judged: the user database and
// the file's ACL as the system reads them. The user under test is in the
// user database of a mount namespace of the test's own, with a group of its
// own and one more it is listed in (the test's own group, so that an ACL
// naming it reads the same inside a user namespace).
TEST(FileAttributes, WhoMayWriteSeesTheMaskNamedGroupsAndSupplementaryGroups)
{
    constexpr uid_t kPlayer = 4242;
    constexpr gid_t kPlayersGroup = 4242;
    constexpr gid_t kStrangers = 4444;
    constexpr uid_t kFileOwner = 4001;
    const gid_t team = ::getegid();
    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    const std::string folder = native(top.path());
    const std::string passwd = "player:x:4242:4242::/nonexistent:/usr/sbin/nologin\n";
    const std::string group =
        "player:x:4242:\nteam:x:" + std::to_string(team) + ":player\nstrangers:x:4444:\n";
    if (!hostile::Probe([&] { return hostile::OwnUserDatabase(folder, passwd, group); }))
        GTEST_SKIP() << "no mount namespace for a user database of the test's own";

    const std::string plain = folder + "/plain";
    const std::string withAcl = folder + "/with an ACL";
    writeAll(QString::fromStdString(plain), "image");
    writeAll(QString::fromStdString(withAcl), "image");
    const std::vector<AclEntry> probeAcl = {{kAclUserObj, 6, kUnnamed},
                                            {kAclGroupObj, 4, kUnnamed},
                                            {kAclGroup, 6, team},
                                            {kAclMask, 6, kUnnamed},
                                            {kAclOther, 4, kUnnamed}};
    const QByteArray probeBytes = AclBytes(probeAcl);
    if (::setxattr(withAcl.c_str(), kAccessAcl, probeBytes.constData(), probeBytes.size(), 0) != 0)
        GTEST_SKIP() << "this file system keeps no ACL: " << std::strerror(errno);

    struct Row {
        const char* name;
        gid_t fileGroup;
        mode_t mode;
        std::vector<AclEntry> acl; // none when empty
        bool mayWrite;
    };
    const Row rows[] = {
        {"the file's group is the user's own and may write", kPlayersGroup, 0664, {}, true},
        {"the file's group is one the user is listed in, and may write", team, 0664, {}, true},
        {"the file's group is one the user is listed in, and may not write", team, 0646, {}, false},
        {"the file's group is none of the user's; others may not write", kStrangers, 0664, {}, false},
        {"the file's group is none of the user's; others may write", kStrangers, 0646, {}, true},
        {"a named group of the user's may write",
         kStrangers,
         0664,
         {{kAclUserObj, 6, kUnnamed},
          {kAclGroupObj, 4, kUnnamed},
          {kAclGroup, 6, team},
          {kAclMask, 6, kUnnamed},
          {kAclOther, 4, kUnnamed}},
         true},
        {"a named group of the user's may not write, though others may",
         kStrangers,
         0666,
         {{kAclUserObj, 6, kUnnamed},
          {kAclGroupObj, 6, kUnnamed},
          {kAclGroup, 4, team},
          {kAclMask, 6, kUnnamed},
          {kAclOther, 6, kUnnamed}},
         false},
        {"the mask takes writing away from a named group of the user's",
         kStrangers,
         0644,
         {{kAclUserObj, 6, kUnnamed},
          {kAclGroupObj, 4, kUnnamed},
          {kAclGroup, 6, team},
          {kAclMask, 4, kUnnamed},
          {kAclOther, 4, kUnnamed}},
         false},
        {"the mask takes writing away from the file's group, one the user is listed in",
         team,
         0644,
         {{kAclUserObj, 6, kUnnamed},
          {kAclGroupObj, 6, kUnnamed},
          {kAclGroup, 4, kStrangers},
          {kAclMask, 4, kUnnamed},
          {kAclOther, 4, kUnnamed}},
         false},
        {"a named group the user is not in lets nobody else write",
         kStrangers,
         0664,
         {{kAclUserObj, 6, kUnnamed},
          {kAclGroupObj, 4, kUnnamed},
          {kAclGroup, 6, kStrangers},
          {kAclMask, 6, kUnnamed},
          {kAclOther, 4, kUnnamed}},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string source = row.acl.empty() ? plain : withAcl;
        if (!row.acl.empty()) {
            const QByteArray bytes = AclBytes(row.acl);
            ASSERT_EQ(::setxattr(source.c_str(), kAccessAcl, bytes.constData(), bytes.size(), 0), 0)
                << std::strerror(errno);
        }
        struct stat st {};
        st.st_uid = kFileOwner;
        st.st_gid = row.fileGroup;
        st.st_mode = S_IFREG | row.mode;
        const int result = hostile::RunInChild({}, [&] {
            if (!hostile::OwnUserDatabase(folder, passwd, group))
                return hostile::kCannotStart;
            return filesave::MayWrite(kPlayer, st, QByteArray::fromStdString(source)) ? 1 : 0;
        });
        EXPECT_EQ(result, row.mayWrite ? 1 : 0);
    }
}

} // namespace
