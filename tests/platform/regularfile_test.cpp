// Reads and writes of the user's files: only regular files, never a wait on
// a FIFO or a read without end, and a failed write leaves the old bytes whole.
#include "platform/filemove.h"
#include "platform/inifile.h"
#include "platform/recoverycopy.h"
#include "platform/regularfile.h"

#include "tests/support/cutsave.h"
#include "tests/support/filetext.h"
#include "tests/support/hostilefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <functional>
#include <utility>
#include <vector>

static void PrintTo(const QString& text, std::ostream* os)
{
    *os << text.toStdString();
}

namespace {

mode_t modeOf(const QString& name)
{
    struct stat st {};
    return ::lstat(native(name).c_str(), &st) == 0 ? st.st_mode : 0;
}

// One kind of node under the chosen name; `make` builds it in `dir`.
struct Kind {
    const char* name;
    std::function<bool(const QString& path, const QTemporaryDir& dir)> make;
};

const std::vector<Kind>& otherKinds()
{
    static const std::vector<Kind> kinds = {
        {"FIFO", [](const QString& p, const QTemporaryDir&) { return hostile::MakeFifo(native(p)); }},
        {"character device",
         [](const QString& p, const QTemporaryDir&) { return hostile::MakeZeroDevice(native(p)); }},
        {"directory", [](const QString& p, const QTemporaryDir&) { return QDir().mkdir(p); }},
        {"link to a FIFO",
         [](const QString& p, const QTemporaryDir& d) {
             const QString fifo = d.filePath("real.fifo");
             return hostile::MakeFifo(native(fifo)) && QFile::link(fifo, p);
         }},
        {"link to a directory",
         [](const QString& p, const QTemporaryDir& d) {
             return QDir().mkdir(d.filePath("realdir")) && QFile::link(d.filePath("realdir"), p);
         }},
    };
    return kinds;
}

// The FIFO the name leads to, if any, watched from its other end.
std::unique_ptr<hostile::FifoWatch> watchIfFifo(const QString& path)
{
    const std::string p =
        native(QFileInfo(path).canonicalFilePath().isEmpty() ? path : QFileInfo(path).canonicalFilePath());
    return hostile::IsFifo(p) ? std::make_unique<hostile::FifoWatch>(p) : nullptr;
}

TEST(RegularFile, ReadsRefuseEveryOtherKindWithoutOpeningIt)
{
    for (const Kind& kind : otherKinds()) {
        SCOPED_TRACE(kind.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("image.hex");
        ASSERT_TRUE(kind.make(path, dir));
        const auto watch = watchIfFifo(path);
        QByteArray contents = "before";
        EXPECT_EQ(ReadRegularFile(path, 1 << 20, contents), FileRead::NotRegular);
        EXPECT_EQ(contents, "before");
        if (watch) {
            EXPECT_FALSE(watch->opened()) << "the FIFO was opened";
        }
    }
    // /dev/zero itself: an endless read is never begun.
    QByteArray contents;
    EXPECT_EQ(ReadRegularFile("/dev/zero", 1 << 20, contents), FileRead::NotRegular);
}

TEST(RegularFile, ReadsAWholeRegularFileWithinItsBound)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.bin");
    writeAll(path, QByteArray("\x00\x01\xFF", 3));
    QFile::link(path, dir.filePath("link.bin"));
    struct Case {
        const char* name;
        QString path;
        qint64 bound;
        FileRead result;
        QByteArray contents;
    };
    const Case cases[] = {
        {"regular file", path, 3, FileRead::Done, QByteArray("\x00\x01\xFF", 3)},
        {"link to a regular file", dir.filePath("link.bin"), 3, FileRead::Done,
         QByteArray("\x00\x01\xFF", 3)},
        {"one byte over the bound", path, 2, FileRead::TooLarge, "untouched"},
        {"missing", dir.filePath("none.bin"), 3, FileRead::Missing, "untouched"},
        {"missing folder", dir.filePath("no/none.bin"), 3, FileRead::Missing, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray contents = "untouched";
        EXPECT_EQ(ReadRegularFile(c.path, c.bound, contents), c.result);
        EXPECT_EQ(contents, c.contents);
    }
}

TEST(RegularFile, WritesRefuseEveryOtherKindAndLeaveItAsItWas)
{
    for (const Kind& kind : otherKinds()) {
        SCOPED_TRACE(kind.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("out.hex");
        ASSERT_TRUE(kind.make(path, dir));
        const mode_t before = modeOf(path);
        const auto watch = watchIfFifo(path);
        EXPECT_FALSE(WriteRegularFile(path, QByteArray("new"), false));
        EXPECT_FALSE(WriteRegularFile(path, QByteArray("new"), true));
        EXPECT_FALSE(AppendRegularFile(path, "new", 3));
        EXPECT_EQ(modeOf(path), before) << "the node keeps its kind";
        EXPECT_FALSE(QFileInfo::exists(path + ".bak"));
        if (watch) {
            EXPECT_FALSE(watch->opened()) << "the FIFO was opened";
        }
    }
}

TEST(RegularFile, AWriteThroughALinkReplacesTheLinkedFile)
{
    QTemporaryDir dir;
    const QString real = dir.filePath("real.hex");
    const QString link = dir.filePath("link.hex");
    writeAll(real, "old");
    ASSERT_TRUE(QFile::link(real, link));
    ASSERT_TRUE(WriteRegularFile(link, QByteArray("new")));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(real), "new");
    // A dangling link leads nowhere the user chose.
    ASSERT_TRUE(QFile::link(dir.filePath("gone.hex"), dir.filePath("dangling.hex")));
    EXPECT_FALSE(WriteRegularFile(dir.filePath("dangling.hex"), QByteArray("new")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("gone.hex")));
}

TEST(RegularFile, BackupRule)
{
    struct Case {
        const char* name;
        QByteArray target; // "" when missing
        QByteArray bak;    // "" when missing
        QByteArray targetAfter;
        QByteArray bakAfter;
    };
    const Case cases[] = {
        {"an existing file becomes the backup", "old", "", "new", "old"},
        {"an older backup is never replaced", "second", "oldest", "new", "oldest"},
        {"no file, no backup", "", "", "new", "<missing>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString target = dir.filePath("image.hex");
        if (!c.target.isEmpty())
            writeAll(target, c.target);
        if (!c.bak.isEmpty())
            writeAll(target + ".bak", c.bak);
        ASSERT_TRUE(WriteRegularFile(target, QByteArray("new"), true));
        EXPECT_EQ(readAll(target), c.targetAfter);
        EXPECT_EQ(readAll(target + ".bak"), c.bakAfter);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(),
                  c.bakAfter == "<missing>" ? 1 : 2)
            << "no temporary file is left";
    }
}

TEST(RegularFile, AFileWithoutWriteBitsIsProtectedForRootToo)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("image.hex");
    writeAll(target, "keep");
    QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    EXPECT_TRUE(WriteProtected(target));
    EXPECT_FALSE(WriteRegularFile(target, QByteArray("new"), true));
    EXPECT_FALSE(AppendRegularFile(target, "new", 3));
    EXPECT_EQ(readAll(target), "keep");
    EXPECT_FALSE(QFileInfo::exists(target + ".bak")) << "a refused save moves nothing";
}

TEST(RegularFile, AnotherUsersFileIsNotReplacedThroughTheFolder)
{
    // A writable folder lets a rename replace any file in it; a file the
    // user may not write is refused all the same.
    if (!hostile::CanPlayNobody())
        GTEST_SKIP() << "needs root to play two users";
    QTemporaryDir dir;
    const QString folder = dir.filePath("shared");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString target = folder + "/image.hex";
    writeAll(target, "theirs");
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    QFile::setPermissions(folder, QFile::permissions(folder) | QFile::WriteOther | QFile::ExeOther);
    QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther);
    const int result =
        hostile::RunInChild({true, -1}, [&] { return WriteRegularFile(target, QByteArray("mine")) ? 1 : 0; });
    ASSERT_GE(result, 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readAll(target), "theirs");
}

// What the watch saw of the files a save made or filled, at each step that
// acts on one, and at each write of content.
std::vector<struct stat> seenByWatch;
std::vector<struct stat> seenAtWrites;

int See(const SaveStep& step)
{
    struct stat st {};
    if (step.fd >= 0 && ::fstat(step.fd, &st) == 0 && S_ISREG(st.st_mode)) {
        seenByWatch.push_back(st);
        if (step.kind == SaveStep::Write)
            seenAtWrites.push_back(st);
    }
    return 0;
}

// A save keeps the file what it was: its owner and group (a root save of a
// user's file included), its mode (never wider while the bytes go in, and
// set-ID bits only with their owner), every name it has, its place where a
// rename is refused, and any name the file system takes.
TEST(RegularFile, ASaveKeepsTheFileWhatItWas)
{
    const bool playsOthers = hostile::CanPlayNobody();
    // Whether a child may mount a file over itself, tried on a file of its own.
    QTemporaryDir probeDir;
    const std::string probeFile = native(probeDir.filePath("probe"));
    writeAll(probeDir.filePath("probe"), "probe");
    const bool canMount = hostile::Probe([&] { return hostile::MountOverItself(probeFile); });
    constexpr uid_t kOther = 4242; // a user who is neither root nor nobody
    constexpr uid_t kNobody = hostile::kNobody;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t newFileMode = 0666 & ~mask;
    // 83 three-byte characters and ".hex": 253 bytes, under the 255 of a name.
    const QString longName = QString(83, QChar(0x70E7)) + ".hex";
    ASSERT_EQ(QFile::encodeName(longName).size(), 253);
    const QByteArray kOldImage = ":0300000002003EBB\r\n:00000001FF\r\n";
    const QByteArray kNewImage = ":03000000020100FA\r\n:00000001FF\r\n";

    enum class Save { Ini, Hex, HexWithBackup };
    struct Case {
        const char* name;
        QString file;
        bool sticky; // in a root folder of mode 1777, as /tmp
        bool exists;
        uid_t uid; // the old file's owner and group; 0: the saver's own
        mode_t mode;
        bool secondName;    // a hard link beside it
        bool mountedOver;   // bind-mounted over itself
        bool savedByNobody; // else by root
        Save save;
        uid_t uidAfter; // owner and group
        mode_t modeAfter;
        QByteArray bakAfter; // "<missing>": no backup
        mode_t bakMode;      // 0: not looked at
    };
    const Case cases[] = {
        {"root saves a user's settings", "orvane.INI", false, true, kNobody, 0644, false, false, false,
         Save::Ini, kNobody, 0644, "<missing>", 0},
        {"root saves a user's private image", "image.hex", false, true, kNobody, 0600, false, false, false,
         Save::HexWithBackup, kNobody, 0600, kOldImage, 0600},
        {"root saves a user's set-user-ID file", "image.hex", false, true, kNobody, 04755, false, false,
         false, Save::Hex, kNobody, 04755, "<missing>", 0},
        {"a file with a second name", "image.hex", false, true, 0, 0640, true, false, false,
         Save::HexWithBackup, 0, 0640, kOldImage, 0640},
        // The backup is nobody's copy: everyone who may read the file may read
        // it, and only nobody may write it.
        {"nobody saves another user's file in a sticky folder", "image.hex", true, true, kOther, 0666, false,
         false, true, Save::HexWithBackup, kOther, 0666, kOldImage, 0644},
        // Written by another user, the file loses its set-user-ID bit (the
        // system clears it on the write); the backup copy, nobody's, never has it.
        {"nobody saves another user's set-user-ID file in a sticky folder", "image.hex", true, true, kOther,
         04777, false, false, true, Save::HexWithBackup, kOther, 0777, kOldImage, 0644},
        {"a file mounted over itself", "orvane.INI", false, true, kNobody, 0600, false, true, false,
         Save::Ini, kNobody, 0600, "<missing>", 0},
        {"a new file with a 253-byte name", longName, false, false, 0, 0, false, false, false,
         Save::HexWithBackup, 0, newFileMode, "<missing>", 0},
        {"an existing file with a 253-byte name", longName, false, true, kNobody, 0644, false, false, false,
         Save::HexWithBackup, kNobody, 0644, "<missing>", 0},
    };
    for (const Case& c : cases) {
        if (!playsOthers && (c.uid != 0 || c.uidAfter != 0 || c.savedByNobody || c.mountedOver)) {
            hostile::RowNotRun(c.name, "needs root to play the other users");
            continue;
        }
        if (c.mountedOver && !canMount) {
            hostile::RowNotRun(c.name, "no mount namespace here");
            continue;
        }
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QString folder = dir.path();
        if (c.sticky) {
            folder = dir.filePath("sticky");
            ASSERT_TRUE(QDir().mkdir(folder));
            ASSERT_EQ(::chmod(native(folder).c_str(), 01777), 0);
        }
        if (c.savedByNobody) {
            ASSERT_EQ(::chmod(native(dir.path()).c_str(), 0711), 0);
        }
        const QString target = folder + "/" + c.file;
        const QString otherName = folder + "/other name.hex";
        const bool ini = c.save == Save::Ini;
        const QByteArray oldBytes = ini ? QByteArray("[ComboBox_sort]\r\nItemIndex=0\r\n") : kOldImage;
        const QByteArray newBytes = ini ? QByteArray("[ComboBox_sort]\r\nItemIndex=1\r\n") : kNewImage;
        const uid_t uid = c.uid == 0 ? ::geteuid() : c.uid;
        const gid_t gid = c.uid == 0 ? ::getegid() : c.uid;
        const uid_t uidAfter = c.uidAfter == 0 ? ::geteuid() : c.uidAfter;
        const gid_t gidAfter = c.uidAfter == 0 ? ::getegid() : c.uidAfter;
        struct stat before {};
        if (c.exists) {
            writeAll(target, oldBytes);
            ASSERT_EQ(::chown(native(target).c_str(), uid, gid), 0);
            ASSERT_EQ(::chmod(native(target).c_str(), c.mode), 0);
            if (c.secondName) {
                ASSERT_EQ(::link(native(target).c_str(), native(otherName).c_str()), 0);
            }
            ASSERT_EQ(::stat(native(target).c_str(), &before), 0);
        }

        const int result = hostile::RunInChild({c.savedByNobody, -1}, [&] {
            if (c.mountedOver && !hostile::MountOverItself(native(target)))
                return hostile::kCannotStart;
            WatchSaveSteps(See);
            const bool saved = ini ? TIniFile(target).WriteInteger("ComboBox_sort", "ItemIndex", 1)
                                   : WriteRegularFile(target, newBytes, c.save == Save::HexWithBackup);
            // Any mode a file had from its making on; the owner it had when
            // the content went in.
            bool wider = false;
            for (const struct stat& seen : seenByWatch)
                wider = wider || (c.exists && (seen.st_mode & 07777 & ~before.st_mode) != 0);
            const bool otherOwner = c.exists
                                    && (seenAtWrites.empty() || seenAtWrites.back().st_uid != uid
                                        || seenAtWrites.back().st_gid != gid);
            return (saved ? 1 : 0) | (wider ? 2 : 0) | (otherOwner ? 4 : 0);
        });
        ASSERT_GE(result, 0);
        EXPECT_EQ(result & 1, 1) << "the save failed";
        EXPECT_EQ(result & 2, 0) << "the new content was open to more users while written";
        EXPECT_EQ(result & 4, 0) << "the new content belonged to another user while written";
        EXPECT_EQ(readAll(target), newBytes);
        struct stat after {};
        ASSERT_EQ(::stat(native(target).c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, uidAfter);
        EXPECT_EQ(after.st_gid, gidAfter);
        EXPECT_EQ(after.st_mode & 07777, c.modeAfter);
        if (c.secondName) {
            EXPECT_EQ(readAll(otherName), newBytes) << "the second name kept the old bytes";
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        EXPECT_EQ(readAll(target + ".bak"), c.bakAfter);
        if (c.bakMode != 0) {
            EXPECT_EQ(modeOf(target + ".bak") & 07777, c.bakMode);
        }
        EXPECT_TRUE(QDir(folder).entryList({".*"}, QDir::Files | QDir::Hidden).isEmpty())
            << "a temporary file is left";
    }
}

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // A folder that takes no new file, holding `name` with `old` in it,
    // owned by the unprivileged user the writes then run as; empty when it
    // could not be made.
    QString closedFolderFile(const char* name, const QByteArray& old)
    {
        const QString folder = dir.filePath("closed");
        EXPECT_TRUE(QDir().mkdir(folder));
        const QString file = folder + "/" + name;
        writeAll(file, old);
        closed = std::make_unique<hostile::ClosedFolder>(native(dir.path()), native(folder),
                                                         std::initializer_list<std::string>{native(file)});
        return closed->made() ? file : QString();
    }
    QTemporaryDir dir;
    std::unique_ptr<hostile::ClosedFolder> closed;
};

const QByteArray kOld = "old image, which must survive\r\n";

TEST_F(FullDisk, ASaveBeyondTheRoomLeavesTheOldFileAndNoBackup)
{
    const QString target = dir.filePath("image.hex");
    writeAll(target, kOld);
    const QByteArray big(4096, 'N');
    const int written =
        hostile::RunInChild({false, 1024}, [&] { return WriteRegularFile(target, big, true) ? 1 : 0; });
    ASSERT_GE(written, 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(readAll(target), kOld);
    EXPECT_FALSE(QFileInfo::exists(target + ".bak")) << "the old file became the backup of nothing";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file is left";
}

// The file `fullFile` cannot grow: a reservation or a write past its end
// fails as on a full disk.
ino_t fullFile = 0;
int NoRoomToGrow(const SaveStep& step)
{
    struct stat st {};
    if ((step.kind != SaveStep::Reserve && step.kind != SaveStep::Write) || step.fd < 0
        || ::fstat(step.fd, &st) != 0 || st.st_ino != fullFile)
        return 0;
    if (step.offset + step.size <= st.st_size)
        return 0;
    // What fits in the file's own room goes in, as on a full disk.
    if (step.kind == SaveStep::Write && step.offset < st.st_size)
        (void)!::pwrite(step.fd, step.data, size_t(st.st_size - step.offset), step.offset);
    return ENOSPC;
}

TEST_F(FullDisk, InAFolderThatTakesNoNewFileTheRoomIsReservedFirst)
{
    if (!hostile::HasUnprivilegedUser())
        GTEST_SKIP() << "no unprivileged user to write as";
    const QString target = closedFolderFile("image.hex", kOld);
    ASSERT_FALSE(target.isEmpty());
    const QByteArray big(4096, 'N');
    const std::string cache = hostile::NobodysFolder(dir.filePath("cache").toStdString());
    struct stat st {};
    ASSERT_EQ(::stat(native(target).c_str(), &st), 0);
    fullFile = st.st_ino;
    // The copy and its record have room; the file has none to grow.
    const int written = hostile::RunInChild({true, -1, cache}, [&] {
        // Should a write begin, the old bytes could not be put back: only a
        // refusal before the first byte keeps them.
        FailInPlaceWrites(-1, true);
        WatchSaveSteps(NoRoomToGrow);
        // No backup: a ".bak" cannot be made there, and would refuse the save first.
        const bool saved = WriteRegularFile(target, big, false);
        const bool touched = readAll(target) != kOld;
        return (saved ? 1 : 0) | (touched ? 4 : 0)
               | (AppendRegularFile(target, big.constData(), big.size()) ? 2 : 0);
    });
    ASSERT_GE(written, 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(readAll(target), kOld);
}

TEST_F(FullDisk, AnInPlaceWriteThatFailsPutsTheOldBytesBack)
{
    if (!hostile::HasUnprivilegedUser())
        GTEST_SKIP() << "no unprivileged user to write as";
    const QString target = closedFolderFile("image.hex", kOld);
    ASSERT_FALSE(target.isEmpty());
    const std::string cache = hostile::NobodysFolder(dir.filePath("cache").toStdString());
    const int written = hostile::RunInChild({true, -1, cache}, [&] {
        FailInPlaceWrites(10);
        return WriteRegularFile(target, QByteArray(200, 'N')) ? 1 : 0;
    });
    ASSERT_GE(written, 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(readAll(target), kOld);
    EXPECT_EQ(QDir(QString::fromStdString(cache) + "/orvane/recovery").entryList(QDir::Files | QDir::Hidden),
              QStringList())
        << "a failed save whose old bytes went back left its copy";
}

TEST_F(FullDisk, AnInPlaceWriteWithRoomReplacesTheWholeFile)
{
    if (!hostile::HasUnprivilegedUser())
        GTEST_SKIP() << "no unprivileged user to write as";
    const QString target = closedFolderFile("image.hex", kOld);
    ASSERT_FALSE(target.isEmpty());
    // The copy of the old content goes to the user's cache folder meanwhile.
    const std::string cache = hostile::NobodysFolder(dir.filePath("cache").toStdString());
    // No backup can be made there; a save without the backup rule goes ahead.
    const int written = hostile::RunInChild({true, -1, cache}, [&] {
        return (WriteRegularFile(target, QByteArray("short\r\n"), false) ? 1 : 0)
               | (AppendRegularFile(target, "more", 4) ? 2 : 0);
    });
    ASSERT_GE(written, 0);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(readAll(target), "short\r\nmore") << "no tail of the old text";
    EXPECT_FALSE(QFileInfo::exists(target + ".bak"));
}

// A file with a second name is rewritten in place, its backup a copy: a
// failed save takes the copy away with it, unless the old bytes could not be
// put back, when the copy is the one whole image left.
TEST_F(FullDisk, AFailedInPlaceSaveKeepsItsBackupCopyOnlyWhenTheOldBytesAreLost)
{
    struct Case {
        const char* name;
        bool restoreFails;
        QByteArray bakAfter;
    };
    const Case cases[] = {
        {"the old bytes go back", false, "<missing>"},
        {"the old bytes cannot go back", true, kOld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString target = folder.filePath("image.hex");
        writeAll(target, kOld);
        ASSERT_EQ(::link(native(target).c_str(), native(folder.filePath("other.hex")).c_str()), 0);
        const int written = hostile::RunInChild({false, -1}, [&] {
            FailInPlaceWrites(10, c.restoreFails);
            return WriteRegularFile(target, QByteArray(200, 'N'), true) ? 1 : 0;
        });
        ASSERT_GE(written, 0);
        EXPECT_EQ(written, 0);
        if (!c.restoreFails) {
            EXPECT_EQ(readAll(target), kOld);
        }
        EXPECT_EQ(readAll(target + ".bak"), c.bakAfter);
    }
}

TEST_F(FullDisk, AnAppendBeyondTheRoomCutsBackToTheOldEnd)
{
    const QString target = dir.filePath("image.hex");
    writeAll(target, kOld);
    const QByteArray big(4096, 'N');
    const int written = hostile::RunInChild(
        {false, 1024}, [&] { return AppendRegularFile(target, big.constData(), big.size()) ? 1 : 0; });
    ASSERT_GE(written, 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(readAll(target), kOld);
}

// The room was there, yet the disk failed half way: what was appended goes.
TEST_F(FullDisk, AnAppendThatFailsMidwayCutsBackToTheOldEnd)
{
    const QString target = dir.filePath("image.hex");
    writeAll(target, kOld);
    const int written = hostile::RunInChild({false, -1}, [&] {
        FailInPlaceWrites(kOld.size() + 2);
        return AppendRegularFile(target, "more", 4) ? 1 : 0;
    });
    ASSERT_GE(written, 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(readAll(target), kOld);
}

// Dies by `signal` as a crash would, but leaves no core file.
int Die(int signal)
{
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (signal == SIGABRT)
        std::abort();
    return std::raise(signal);
}

// The children the tests above save in: a crash in the save, or a case the
// child could not set up, fails the test; it is never taken for a machine
// that lacks the means.
TEST(ChildCase, ACrashOrACaseNotSetUpFailsTheTest)
{
    struct Case {
        const char* name;
        std::function<int()> body;
        const char* failure;
    };
    const Case cases[] = {
        {"an abort", [] { return Die(SIGABRT); }, "signal 6"},
        // Under a sanitizer, which reports it first (a report to expect), by another signal.
        {"a bad address", [] { return Die(SIGSEGV); }, "died by signal"},
        {"a kill", [] { return Die(SIGKILL); }, "signal 9"},
        {"a case not set up", [] { return hostile::kCannotStart; }, "could not set up its case"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int result = 0;
        EXPECT_NONFATAL_FAILURE(result = hostile::RunInChild({}, c.body), c.failure);
        EXPECT_EQ(result, -1);
    }
    EXPECT_EQ(hostile::RunInChild({}, [] { return 3; }), 3) << "an ordinary end gives its code";
}

TEST(MonitorImage, ClearingWriteBitsNeverFollowsALink)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath("outside.bin");
    writeAll(outside, "x");
    QFile::setPermissions(outside, QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup);
    const QString link = dir.filePath("tessel.bin");
    ASSERT_TRUE(QFile::link(outside, link));
    EXPECT_FALSE(ClearWritePermissions(link));
    EXPECT_EQ(modeOf(outside) & 0777, 0620u);
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    const QString fifo = dir.filePath("fifo.bin");
    ASSERT_TRUE(hostile::MakeFifo(native(fifo)));
    const mode_t fifoMode = modeOf(fifo);
    EXPECT_FALSE(ClearWritePermissions(fifo));
    EXPECT_EQ(modeOf(fifo), fifoMode);

    EXPECT_TRUE(ClearWritePermissions(outside));
    EXPECT_EQ(modeOf(outside) & 0777, 0400u);
}

TEST(MoveFile, RefusesAnExistingTarget)
{
    QTemporaryDir dir;
    writeAll(dir.filePath("a"), "a");
    writeAll(dir.filePath("b"), "b");
    EXPECT_FALSE(MoveFileNoReplace(dir.filePath("a"), dir.filePath("b")));
    EXPECT_EQ(readAll(dir.filePath("b")), "b");
    // A dangling link is a name taken too.
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath("l")));
    EXPECT_FALSE(MoveFileNoReplace(dir.filePath("a"), dir.filePath("l")));
    EXPECT_TRUE(QFileInfo(dir.filePath("l")).isSymLink());
    EXPECT_TRUE(MoveFileNoReplace(dir.filePath("a"), dir.filePath("c")));
    EXPECT_EQ(readAll(dir.filePath("c")), "a");
}

// A step of a save that the system refuses: the steps of `failKind` whose
// name ends in `failName` fail with `failErrno`.
SaveStep::Kind failKind = SaveStep::Create;
QByteArray failName;
int failErrno = 0;

int FailStep(const SaveStep& step)
{
    return step.kind == failKind && step.path.endsWith(failName) ? failErrno : 0;
}

// The last steps of a save refused: the file stays whole under its name, the
// backup holds the old content or is not there, and nothing else is left.
TEST(SaveRefusals, TheLastStepsRefusedLeaveTheFileAndItsBackupWhole)
{
    struct Case {
        const char* name;
        bool secondLink;
        SaveStep::Kind kind;
        const char* stepName;
        int error;
        bool saved;
        QByteArray bakAfter;
    };
    const Case cases[] = {
        // A file mounted over itself refuses the rename: it is rewritten in
        // place, and the backup taken before is no other name of it.
        {"the rename under the name refused", false, SaveStep::Rename, "image.hex", EBUSY, true, kOld},
        {"the rename under the name failing", false, SaveStep::Rename, "image.hex", EIO, false, "<missing>"},
        // A file system without hard links: the backup is a copy.
        {"no second name for the backup", false, SaveStep::Link, "image.hex.bak", EPERM, true, kOld},
        {"no second name for the backup of a file rewritten in place", true, SaveStep::Link, "image.hex.bak",
         EPERM, true, kOld},
        {"no backup at all", false, SaveStep::Create, "", ENOSPC, false, "<missing>"},
    };
    // A copy that finds no room beside the file goes to the user's cache.
    QTemporaryDir home;
    const hostile::OwnUserFolders own(native(home.path()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString target = dir.filePath("image.hex");
        writeAll(target, kOld);
        QStringList expected{"image.hex"};
        if (c.secondLink) {
            ASSERT_EQ(::link(native(target).c_str(), native(dir.filePath("other.hex")).c_str()), 0);
            expected << "other.hex";
        }
        failKind = c.kind;
        failName = c.stepName;
        failErrno = c.error;
        WatchSaveSteps(FailStep);
        const bool saved = WriteRegularFile(target, QByteArray("new"), true);
        WatchSaveSteps(nullptr);
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(readAll(target), c.saved ? QByteArray("new") : kOld);
        EXPECT_EQ(readAll(target + ".bak"), c.bakAfter);
        if (c.bakAfter != "<missing>")
            expected << "image.hex.bak";
        expected.sort();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        // Nothing of the old content changes with the file from now on.
        ASSERT_TRUE(WriteRegularFile(target, QByteArray("newer"), true));
        EXPECT_EQ(readAll(target + ".bak"), kOld);
    }
}

// Where no whole copy of the old content can be made first, a file that can
// only be rewritten in place is refused as it is.
TEST(SaveRefusals, WithNoRoomForACopyOfTheOldContentTheFileIsLeftAlone)
{
    QTemporaryDir home;
    const hostile::OwnUserFolders own(native(home.path()));
    QTemporaryDir dir;
    const QString target = dir.filePath("image.hex");
    writeAll(target, kOld);
    ASSERT_EQ(::link(native(target).c_str(), native(dir.filePath("other.hex")).c_str()), 0);
    failKind = SaveStep::Create;
    failName = "";
    failErrno = ENOSPC;
    WatchSaveSteps(FailStep);
    EXPECT_FALSE(WriteRegularFile(target, QByteArray("new"), true));
    EXPECT_EQ(LastWriteFailure(), WriteFailure::NoSafeCopy);
    EXPECT_FALSE(TIniFile(target).WriteString("S", "K", "1"));
    WatchSaveSteps(nullptr);
    EXPECT_EQ(readAll(target), kOld);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({"image.hex", "other.hex"}));
}

// "image.hex" in `dir`, holding kOld and a second name "other.hex", and a
// save of `torn` over it cut short in its rewrite.
void LayOutACutSave(const QTemporaryDir& dir, const QByteArray& torn)
{
    const QString target = dir.filePath("image.hex");
    writeAll(target, kOld);
    ASSERT_EQ(::link(native(target).c_str(), native(dir.filePath("other.hex")).c_str()), 0);
    ASSERT_TRUE(CutSaveShort(target, torn));
}

// The bytes this process has read so far (its rchar), -1 when unknown.
long long BytesRead()
{
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    }
    return -1;
}

// A copy and record that a user who may not write the file could have
// written, or that do not go with each other, never stand in; a huge file
// under the copy's name is not read.
TEST(SaveRefusals, ACopyOrRecordSomeoneElseCouldHaveWrittenNeverStandsIn)
{
    if (!hostile::CanPlayNobody())
        GTEST_SKIP() << "needs root to play the file's owner and another user";
    constexpr uid_t kForger = 4242; // may write some of the owner's files, not this one
    const QByteArray torn = "half of a save that was cut short\r\n";
    struct Row {
        const char* name;
        bool standsIn;
        // Plants over the copy and record (`copy`, `record`, holding these bytes).
        std::function<void(const QString& folder, const QString& copy, const QString& record,
                           const QByteArray& copyBytes, const QByteArray& recordBytes)>
            plant;
    };
    // Files of the owner's that the forger may write, holding the bytes of
    // the copy and the record.
    const auto ownersWritableFiles = [](const QString& folder, const QByteArray& copyBytes,
                                        const QByteArray& recordBytes) {
        const QString log = folder + "/shared.log", scratch = folder + "/scratch";
        writeAll(log, copyBytes);
        writeAll(scratch, recordBytes);
        for (const QString& name : {log, scratch}) {
            EXPECT_EQ(::chown(native(name).c_str(), hostile::kNobody, hostile::kNobody), 0);
            EXPECT_EQ(::chmod(native(name).c_str(), 0666), 0);
        }
        return std::make_pair(log, scratch);
    };
    const Row rows[] = {
        {"the copy and record as the cut save left them", true, nullptr},
        {"hard links to files of the owner's that another user may write", false,
         [&](const QString& folder, const QString& copy, const QString& record, const QByteArray& copyBytes,
             const QByteArray& recordBytes) {
             const auto [log, scratch] = ownersWritableFiles(folder, copyBytes, recordBytes);
             EXPECT_EQ(::unlink(native(copy).c_str()), 0);
             EXPECT_EQ(::unlink(native(record).c_str()), 0);
             EXPECT_EQ(::link(native(log).c_str(), native(copy).c_str()), 0);
             EXPECT_EQ(::link(native(scratch).c_str(), native(record).c_str()), 0);
             // Kept by the owner, unwritable by others: only the second name tells.
             EXPECT_EQ(::chmod(native(log).c_str(), 0644), 0);
             EXPECT_EQ(::chmod(native(scratch).c_str(), 0644), 0);
         }},
        {"files of the owner's that another user may write, renamed in", false,
         [&](const QString& folder, const QString& copy, const QString& record, const QByteArray& copyBytes,
             const QByteArray& recordBytes) {
             const auto [log, scratch] = ownersWritableFiles(folder, copyBytes, recordBytes);
             EXPECT_EQ(::rename(native(log).c_str(), native(copy).c_str()), 0);
             EXPECT_EQ(::rename(native(scratch).c_str(), native(record).c_str()), 0);
         }},
        {"a copy and record a group that may not write the file may write", false,
         [&](const QString&, const QString& copy, const QString& record, const QByteArray&,
             const QByteArray&) {
             for (const QString& name : {copy, record}) {
                 EXPECT_EQ(::chown(native(name).c_str(), hostile::kNobody, kForger), 0);
                 EXPECT_EQ(::chmod(native(name).c_str(), 0664), 0);
             }
         }},
        {"a copy whose bytes changed, its size kept", false,
         [&](const QString&, const QString& copy, const QString&, const QByteArray& copyBytes,
             const QByteArray&) {
             QByteArray changed = copyBytes;
             changed[0] = changed[0] == 'X' ? 'Y' : 'X';
             writeAll(copy, changed);
         }},
        {"a copy of 1000 MB", false,
         [&](const QString&, const QString& copy, const QString&, const QByteArray&, const QByteArray&) {
             QFile huge(copy);
             EXPECT_TRUE(huge.open(QIODevice::WriteOnly | QIODevice::Truncate));
             EXPECT_TRUE(huge.resize(qint64(1000) << 20));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir top;
        ASSERT_TRUE(top.isValid());
        ASSERT_EQ(::chmod(native(top.path()).c_str(), 0711), 0);
        const std::string cache = hostile::NobodysFolder(native(top.filePath("cache")));
        const QString folder = top.filePath("sticky");
        ASSERT_TRUE(QDir().mkdir(folder));
        ASSERT_EQ(::chmod(native(folder).c_str(), 01777), 0);
        const QString target = folder + "/image.hex";
        writeAll(target, kOld);
        ASSERT_EQ(::link(native(target).c_str(), native(folder + "/other.hex").c_str()), 0);
        ASSERT_EQ(::chown(native(target).c_str(), hostile::kNobody, hostile::kNobody), 0);
        ASSERT_EQ(hostile::RunInChild({true, -1, cache}, [&] { return CutSaveShort(target, torn) ? 0 : 1; }),
                  0);
        const QByteArray tornOnDisk = readAll(target);
        QString copy, record;
        for (const QString& name : QDir(folder).entryList({".orvane-recovery-*"}, QDir::Files | QDir::Hidden))
            (name.endsWith(".record") ? record : copy) = folder + "/" + name;
        ASSERT_FALSE(copy.isEmpty() || record.isEmpty()) << "the cut save left no copy";
        if (row.plant) {
            ASSERT_NO_FATAL_FAILURE(row.plant(folder, copy, record, readAll(copy), readAll(record)));
        }
        const int read = hostile::RunInChild({true, -1, cache}, [&] {
            const long long before = BytesRead();
            QByteArray contents;
            if (ReadRegularFile(target, 1 << 20, contents) != FileRead::Done)
                return 9;
            if (BytesRead() - before > (1 << 20))
                return 8; // the copy was read past what the record gives
            return contents == kOld ? 1 : contents == tornOnDisk ? 0 : 2;
        });
        EXPECT_EQ(read, row.standsIn ? 1 : 0) << "8: read whole; 9: no read";
    }
}

// What a file holds after a save cut short, judged against that save's old
// and new content: only what the save's own steps could leave is torn.
TEST(SaveRefusals, OnlyAMixTheSaveCouldLeaveIsTakenForATornFile)
{
    using filesave::Standing;
    struct Case {
        const char* old;
        const char* fresh;
        QByteArray now;
        Standing standing;
    };
    const Case cases[] = {
        {"ABCDEF", "abc", "ABCDEF", Standing::Whole},
        {"ABCDEF", "abc", "abc", Standing::Whole},
        {"ABCDEF", "abc", "abcDEF", Standing::Torn},    // the old tail not cut yet
        {"ABCDEF", "abc", "aBcDEF", Standing::Torn},    // written in part
        {"ABCDEF", "abc", "abcDE", Standing::Foreign},  // no length the save has
        {"ABCDEF", "abc", "abcDEX", Standing::Foreign}, // the last byte is neither
        {"ABCDEF", "abc", "XBCDEF", Standing::Foreign},
        {"ab", "ABCD", QByteArray("AB\0\0", 4), Standing::Torn}, // reserved, not written
        {"ab", "ABCD", QByteArray("ab\0\0", 4), Standing::Torn},
        {"ab", "ABCD", QByteArray("ABC\0", 4), Standing::Torn},
        {"ab", "ABCD", "ABCX", Standing::Foreign},
        {"ab", "ABCD", "ABC", Standing::Foreign},
        {"ab", "ABCD", "", Standing::Foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.old) + " -> " + c.fresh + ": " + c.now.toHex().toStdString());
        filesave::Recovery recovery;
        recovery.old = c.old;
        recovery.fresh = c.fresh;
        EXPECT_EQ(static_cast<int>(filesave::Judge(recovery, c.now)), static_cast<int>(c.standing));
    }
}

// A recovery copy that a save cut short left stands in for the file while
// the file holds half of that save; the next save starts from the whole old
// content, whichever way it goes; a save that fails puts that content back.
TEST(SaveRefusals, ASaveAfterACutOneStartsFromItsRecoveryCopy)
{
    const QByteArray torn = "half of a save that was cut short\r\n";
    {
        SCOPED_TRACE("the next save fails too");
        QTemporaryDir dir;
        const QString target = dir.filePath("image.hex");
        ASSERT_NO_FATAL_FAILURE(LayOutACutSave(dir, torn));
        ASSERT_NE(readAll(target), kOld);
        FailInPlaceWrites(4);
        EXPECT_FALSE(WriteRegularFile(target, QByteArray("new content"), true));
        FailInPlaceWrites(-1);
        EXPECT_EQ(readAll(target), kOld);
        EXPECT_EQ(readAll(dir.filePath("other.hex")), kOld);
        QByteArray contents;
        ASSERT_EQ(ReadRegularFile(target, 1 << 20, contents), FileRead::Done);
        EXPECT_EQ(contents, kOld);
        EXPECT_FALSE(QFileInfo::exists(target + ".bak")) << "a failed save leaves no backup";
    }
    {
        SCOPED_TRACE("no file under the name any more");
        QTemporaryDir dir;
        const QString target = dir.filePath("image.hex");
        ASSERT_NO_FATAL_FAILURE(LayOutACutSave(dir, torn));
        ASSERT_EQ(::unlink(native(target).c_str()), 0);
        ASSERT_TRUE(hostile::MakeFifo(native(target)));
        QByteArray contents = "untouched";
        EXPECT_EQ(ReadRegularFile(target, 1 << 20, contents), FileRead::NotRegular);
        EXPECT_EQ(contents, "untouched");
    }
    if (::geteuid() != 0) {
        hostile::RowNotRun("a copy and record another user put beside the file",
                           "needs root to give files to another user");
    } else {
        SCOPED_TRACE("a copy and record another user put beside the file");
        QTemporaryDir dir;
        const QString target = dir.filePath("image.hex");
        ASSERT_NO_FATAL_FAILURE(LayOutACutSave(dir, torn));
        // A user who may not write the file cannot have made its copy.
        ASSERT_EQ(::chmod(native(target).c_str(), 0644), 0);
        const QStringList copies =
            QDir(dir.path()).entryList({".orvane-recovery-*"}, QDir::Files | QDir::Hidden);
        ASSERT_EQ(copies.size(), 2) << "the cut save left no copy and record";
        for (const QString& name : copies)
            ASSERT_EQ(::chown(native(dir.filePath(name)).c_str(), 4242, 4242), 0);
        QByteArray contents;
        ASSERT_EQ(ReadRegularFile(target, 1 << 20, contents), FileRead::Done);
        EXPECT_EQ(contents, readAll(target)) << "a copy of a user who may not write the file stood in";
    }
    struct Case {
        const char* name;
        bool secondLinkStays; // else the file is replaced by a rename
    };
    for (const Case& c : {Case{"rewritten in place again", true}, Case{"replaced by a rename", false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString target = dir.filePath("image.hex");
        ASSERT_NO_FATAL_FAILURE(LayOutACutSave(dir, torn));
        if (!c.secondLinkStays) {
            ASSERT_EQ(::unlink(native(dir.filePath("other.hex")).c_str()), 0);
        }
        QByteArray contents;
        ASSERT_EQ(ReadRegularFile(target, 1 << 20, contents), FileRead::Done);
        EXPECT_EQ(contents, kOld) << "a read gave half a save";
        // A user's file that merely looks alike is no copy of ours.
        writeAll(dir.filePath("image.hex.orvane-recovery-notes"), "mine");
        writeAll(dir.filePath("image.hex.orvane-recovery-0123abcd.txt"), "mine");
        writeAll(dir.filePath(".image.hex.orvane-0123abcd.tmp.keep"), "mine");

        ASSERT_TRUE(WriteRegularFile(target, QByteArray("new"), true));
        EXPECT_EQ(readAll(target), "new");
        EXPECT_EQ(readAll(target + ".bak"), kOld) << "the backup is of half a save";
        QStringList expected{".image.hex.orvane-0123abcd.tmp.keep", "image.hex", "image.hex.bak",
                             "image.hex.orvane-recovery-0123abcd.txt", "image.hex.orvane-recovery-notes"};
        if (c.secondLinkStays)
            expected << "other.hex";
        expected.sort();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    }
}

// Another program appends its line while an append is on its way: both
// lines stay, neither over the other.
QByteArray appendTarget;

int AppendForeignLine(const SaveStep& step)
{
    if (step.kind == SaveStep::Write) {
        const int fd = ::open(appendTarget.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        (void)!::write(fd, "FOREIGN\r\n", 9);
        ::close(fd);
    }
    return 0;
}

TEST(Append, ALineAppendedMeanwhileByAnotherProgramStays)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("log.hex");
    writeAll(target, kOld);
    appendTarget = QFile::encodeName(target);
    WatchSaveSteps(AppendForeignLine);
    EXPECT_TRUE(AppendRegularFile(target, "mine\r\n", 6));
    WatchSaveSteps(nullptr);
    EXPECT_EQ(readAll(target), kOld + "FOREIGN\r\nmine\r\n");
}

} // namespace
