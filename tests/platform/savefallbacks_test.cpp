// Where the system refuses a rename a save would make, the save takes its
// other road: the file is rewritten in place when the final rename is
// refused, and a move that must never replace a name goes by a hard link
// where the file system has no rename of that kind. A file system that keeps
// no modes, owners or links (FAT) takes save after save; and a save where
// nothing was cut short lists no folder, however large.
#include "platform/inifile.h"
#include "platform/regularfile.h"

#include "tests/support/filetext.h"
#include "tests/support/hostilefiles.h"

#include <QDir>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Every listing of a folder goes through here: counted while a test watches.
namespace {
std::atomic<bool> watchingListings{false};
std::atomic<int> foldersListed{0};
} // namespace

extern "C" DIR* opendir(const char* name)
{
    static const auto real = reinterpret_cast<DIR* (*)(const char*)>(::dlsym(RTLD_NEXT, "opendir"));
    if (watchingListings)
        ++foldersListed;
    return real(name);
}

extern "C" DIR* fdopendir(int fd)
{
    static const auto real = reinterpret_cast<DIR* (*)(int)>(::dlsym(RTLD_NEXT, "fdopendir"));
    if (watchingListings)
        ++foldersListed;
    return real(fd);
}

namespace {

using hostile::ScopedEnv;

// A test's own folders: the cache and runtime folders in place of the
// user's, and `work`, which its files go in.
struct OwnFolders {
    OwnFolders()
        : cache("XDG_CACHE_HOME", native(top.filePath("cache"))),
          runtime("XDG_RUNTIME_DIR", native(top.filePath("runtime"))),
          made(top.isValid() && QDir().mkpath(top.filePath("work"))),
          work(QDir(top.filePath("work")).canonicalPath())
    {
    }
    QString recovery() const { return top.filePath("cache/orvane/recovery"); }

    QTemporaryDir top;
    const ScopedEnv cache;
    const ScopedEnv runtime;
    const bool made;
    const QString work;
};

// Renames to `renameTarget` fail with `targetError`, renames to any other
// name with `othersError` (0: they do not fail).
QByteArray renameTarget;
int targetError = 0;
int othersError = 0;
int renamesFailed = 0;

int FailRenames(const SaveStep& step)
{
    if (step.kind != SaveStep::Rename)
        return 0;
    const int error = step.path == renameTarget ? targetError : othersError;
    renamesFailed += error != 0;
    return error;
}

// Installs FailRenames for the life of the guard.
struct FailingRenames {
    FailingRenames(const QString& target, int onTarget, int onOthers)
    {
        renameTarget = QFile::encodeName(target);
        targetError = onTarget;
        othersError = onOthers;
        renamesFailed = 0;
        WatchSaveSteps(FailRenames);
    }
    ~FailingRenames() { WatchSaveSteps(nullptr); }
};

const QByteArray kOld = ":10000000020030758107120040800000000000000029\r\n:00000001FF\r\n";
const QByteArray kNew = ":0300000002003EBB\r\n:00000001FF\r\n";

ino_t InodeOf(const QString& name)
{
    struct stat st {};
    return ::stat(native(name).c_str(), &st) == 0 ? st.st_ino : 0;
}

QString FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name).join(" ");
}

// A folder whose final rename is refused (a file bound over itself, some
// network file systems: EPERM or EBUSY) has the file rewritten in place;
// where the no-replace rename of the recovery copy is not there (EINVAL,
// ENOSYS), the copy takes its name by a hard link.
TEST(SaveFallbacks, ASaveGoesThroughWhereTheSystemRefusesItsRenames)
{
    struct Row {
        const char* name;
        int finalError; // of the rename over the file (0: it goes through)
        int otherError; // of every other rename, the no-replace ones
        bool keepBackup;
        bool secondName; // the file has a second hard link
    };
    const Row rows[] = {
        {"the rename over the file is not permitted", EPERM, 0, false, false},
        {"the rename over the file is not permitted, with the backup rule", EPERM, 0, true, false},
        {"the name is busy", EBUSY, 0, false, false},
        {"not permitted, where no-replace renames are invalid", EPERM, EINVAL, true, false},
        {"a file with a second name where no-replace renames are invalid", 0, EINVAL, false, true},
        {"a file with a second name where no-replace renames are missing", 0, ENOSYS, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const OwnFolders own;
        ASSERT_TRUE(own.made);
        const QString& folder = own.work;
        const QString target = folder + "/image.hex";
        writeAll(target, kOld);
        if (row.secondName) {
            ASSERT_EQ(::link(native(target).c_str(), native(folder + "/other name").c_str()), 0);
        }
        const ino_t before = InodeOf(target);
        bool saved;
        int failed;
        {
            const FailingRenames failing(target, row.finalError, row.otherError);
            saved = WriteRegularFile(target, kNew, row.keepBackup);
            failed = renamesFailed;
        }
        EXPECT_GT(failed, 0) << "no rename was refused: the case did not happen";
        EXPECT_TRUE(saved) << "the save failed, why: " << static_cast<int>(LastWriteFailure());
        EXPECT_EQ(readAll(target).toStdString(), kNew.toStdString());
        EXPECT_EQ(InodeOf(target), before) << "the file was not rewritten in place";
        QString expected = "image.hex";
        if (row.keepBackup) {
            EXPECT_EQ(readAll(target + ".bak").toStdString(), kOld.toStdString());
            expected += " image.hex.bak";
        }
        if (row.secondName) {
            EXPECT_EQ(readAll(folder + "/other name").toStdString(), kNew.toStdString());
            expected += " other name";
        }
        EXPECT_EQ(FilesIn(folder).toStdString(), expected.toStdString()) << "a temporary or a copy is left";
        EXPECT_EQ(FilesIn(own.recovery()).toStdString(), "");
    }
}

// MoveNoReplace where the file system has no rename that refuses an existing
// name: the move still happens, and an existing name is still never replaced.
TEST(SaveFallbacks, MoveNoReplaceWithoutANoReplaceRenameNeverReplaces)
{
    for (const int error : {EINVAL, ENOSYS}) {
        for (const bool taken : {false, true}) {
            SCOPED_TRACE(std::string(std::strerror(error)) + (taken ? ", the name is taken" : ""));
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QString folder = QDir(dir.path()).canonicalPath();
            const QString from = folder + "/from.hex";
            const QString to = folder + "/to.hex";
            writeAll(from, kNew);
            if (taken)
                writeAll(to, kOld);
            bool moved;
            int failed;
            {
                const FailingRenames failing(to, error, error);
                moved = MoveNoReplace(from, to);
                failed = renamesFailed;
            }
            EXPECT_GT(failed, 0) << "no rename was refused: the case did not happen";
            EXPECT_EQ(moved, !taken);
            EXPECT_EQ(readAll(to).toStdString(), (taken ? kOld : kNew).toStdString());
            EXPECT_EQ(readAll(from).toStdString(), (taken ? kNew : QByteArray("<missing>")).toStdString());
            EXPECT_EQ(FilesIn(folder).toStdString(), taken ? "from.hex to.hex" : "to.hex");
        }
    }
}

// A file system such as FAT: no hard links, no mode or owner changes, and
// no cut of a file to its own size or beyond.
int FatLike(const SaveStep& step)
{
    switch (step.kind) {
    case SaveStep::Link:
    case SaveStep::Own:
    case SaveStep::Mode:
        return EPERM;
    case SaveStep::Truncate: {
        struct stat st {};
        return ::fstat(step.fd, &st) == 0 && step.size >= st.st_size ? EPERM : 0;
    }
    default:
        return 0;
    }
}

int FatLikeRenamesRefused(const SaveStep& step)
{
    if (step.kind == SaveStep::Rename && step.path == renameTarget)
        return EPERM;
    return FatLike(step);
}

// Save after save, and settings write after settings write of one length,
// on a file system that refuses links, modes, owners and same-size cuts.
TEST(SaveFallbacks, AFileSystemWithoutModesOwnersOrLinksTakesSaveAfterSave)
{
    struct Row {
        const char* name;
        bool ini;
        bool secondName;    // rewritten in place
        bool renameRefused; // the rename over the file too: in place
    };
    const Row rows[] = {
        {"HEX saves with the backup rule", false, false, false},
        {"HEX saves with the backup rule where the rename over the file is refused", false, false, true},
        {"HEX saves with the backup rule of a file with a second name", false, true, false},
        {"settings writes of one length", true, false, false},
        {"settings writes of one length where the rename over the file is refused", true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const OwnFolders own;
        ASSERT_TRUE(own.made);
        const QString& folder = own.work;
        const QString target = folder + (row.ini ? "/orvane.INI" : "/image.hex");
        const QByteArray first = row.ini ? QByteArray("[ComboBox_osc]\r\nText=11\r\n") : kOld;
        writeAll(target, first);
        if (row.secondName) {
            ASSERT_EQ(::link(native(target).c_str(), native(folder + "/other name").c_str()), 0);
        }
        renameTarget = row.renameRefused ? QFile::encodeName(target) : QByteArray("<none>");
        // Two of one length, then a longer one.
        const QList<QByteArray> images{":0300000002003EBB\r\n:00000001FF\r\n",
                                       ":0300000002004EAB\r\n:00000001FF\r\n",
                                       ":0400000002004E00AB\r\n:00000001FF\r\n"};
        const QStringList values{"22", "33"};
        const int saves = row.ini ? 2 : 3;
        for (int i = 0; i < saves; ++i) {
            SCOPED_TRACE("save " + std::to_string(i + 1));
            WatchSaveSteps(row.renameRefused ? FatLikeRenamesRefused : FatLike);
            const bool saved = row.ini ? TIniFile(target).WriteString("ComboBox_osc", "Text", values[i])
                                       : WriteRegularFile(target, images[i], true);
            WatchSaveSteps(nullptr);
            EXPECT_TRUE(saved) << "why: " << static_cast<int>(LastWriteFailure());
            const QByteArray expected =
                row.ini ? "[ComboBox_osc]\r\nText=" + values[i].toLatin1() + "\r\n" : images[i];
            EXPECT_EQ(readAll(target).toStdString(), expected.toStdString());
            if (row.secondName) {
                EXPECT_EQ(readAll(folder + "/other name").toStdString(), expected.toStdString());
            }
        }
        QString expected = row.ini ? "orvane.INI" : "image.hex";
        if (!row.ini) {
            EXPECT_EQ(readAll(target + ".bak").toStdString(), first.toStdString()) << "the oldest backup";
            expected += " image.hex.bak";
        }
        if (row.secondName)
            expected += " other name";
        EXPECT_EQ(FilesIn(folder).toStdString(), expected.toStdString()) << "a temporary or a copy is left";
        EXPECT_EQ(FilesIn(own.recovery()).toStdString(), "");
    }
}

// Saves, appends, settings writes and reads in a folder of 100,000 names,
// where nothing was cut short, list no folder; after a cut, the next save
// lists once, and nothing after it does.
TEST(SaveFallbacks, NothingCutShortMeansNoFolderIsListed)
{
    const OwnFolders own;
    ASSERT_TRUE(own.made);
    const QString& folder = own.work;
    for (int i = 0; i < 100000; ++i) {
        const std::string name = native(folder) + "/entry" + std::to_string(i);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    const QString image = folder + "/image.hex";
    const QString linked = folder + "/linked.hex";
    const QString log = folder + "/log.txt";
    const QString ini = folder + "/orvane.INI";
    writeAll(linked, kOld);
    ASSERT_EQ(::link(native(linked).c_str(), native(folder + "/other name").c_str()), 0);
    const auto listingsOf = [](const std::function<bool()>& act) {
        foldersListed = 0;
        watchingListings = true;
        const bool done = act();
        watchingListings = false;
        EXPECT_TRUE(done);
        return foldersListed.load();
    };
    const auto everyKind = [&] {
        EXPECT_EQ(listingsOf([&] { return WriteRegularFile(image, kNew, true); }), 0) << "a new file";
        EXPECT_EQ(listingsOf([&] { return WriteRegularFile(image, kOld, true); }), 0) << "a save by a rename";
        EXPECT_EQ(listingsOf([&] { return WriteRegularFile(linked, kNew, true); }), 0) << "a save in place";
        EXPECT_EQ(listingsOf([&] { return AppendRegularFile(log, "line\r\n", 6); }), 0) << "an append";
        EXPECT_EQ(listingsOf([&] { return TIniFile(ini).WriteString("ComboBox_osc", "Text", "12"); }), 0)
            << "a settings write";
        QByteArray contents;
        EXPECT_EQ(listingsOf([&] { return ReadRegularFile(linked, 1 << 20, contents) == FileRead::Done; }), 0)
            << "a read";
    };
    everyKind();
    // A cut save leaves its folder marked: the next save looks for what is
    // left of files no longer there, and takes the mark away.
    FailInPlaceWrites(8, true);
    EXPECT_FALSE(WriteRegularFile(linked, kOld));
    FailInPlaceWrites(-1);
    EXPECT_GT(listingsOf([&] { return WriteRegularFile(linked, kOld); }), 0);
    everyKind();
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.startsWith(".orvane")) << name.toStdString() << " is left";
}

int NoAcls(const SaveStep& step)
{
    return step.kind == SaveStep::Attributes ? EOPNOTSUPP : 0;
}

// A file of a team (its group lets a member write it) whose owner is not in
// the team, on a file system without ACLs: the member's copy could not be
// read by the owner, so the save is refused and the file left as it was.
TEST(SaveFallbacks, ACopyTheFilesReadersCouldNotReadIsNeverMade)
{
    if (!hostile::CanPlayNobody())
        GTEST_SKIP() << "needs root to play the owner and a member of the team";
    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    ASSERT_EQ(::chmod(native(top.path()).c_str(), 0711), 0);
    const std::string cache = hostile::NobodysFolder(native(top.filePath("cache")));
    const QString folder = top.filePath("team");
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chmod(native(folder).c_str(), 01777), 0);
    const QString target = folder + "/image.hex";
    writeAll(target, kOld);
    // Its owner, 4242, is not in nobody's group.
    ASSERT_EQ(::chown(native(target).c_str(), 4242, hostile::kNobody), 0);
    ASSERT_EQ(::chmod(native(target).c_str(), 0660), 0);
    const int result = hostile::RunInChild({true, -1, cache}, [&] {
        WatchSaveSteps(NoAcls);
        const bool saved = WriteRegularFile(target, kNew, true);
        return saved ? 1 : LastWriteFailure() == WriteFailure::NoSafeCopy ? 0 : 2;
    });
    EXPECT_EQ(result, 0) << "1: saved; 2: refused without saying why";
    EXPECT_EQ(readAll(target).toStdString(), kOld.toStdString());
    EXPECT_EQ(FilesIn(folder).toStdString(), "image.hex") << "a copy or a backup is left";
    EXPECT_EQ(FilesIn(top.filePath("cache/orvane/recovery")).toStdString(), "");
}

} // namespace
