// Where the system refuses a rename a save would make, the save takes its
// other road: the file is rewritten in place when the final rename is
// refused, and a move that must never replace a name goes by a hard link
// where the file system has no rename of that kind.
#include "platform/regularfile.h"

#include "tests/support/filetext.h"
#include "tests/support/hostilefiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using hostile::ScopedEnv;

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
        QTemporaryDir top;
        ASSERT_TRUE(top.isValid());
        const ScopedEnv cache("XDG_CACHE_HOME", native(top.filePath("cache")));
        const ScopedEnv runtime("XDG_RUNTIME_DIR", native(top.filePath("runtime")));
        ASSERT_TRUE(QDir().mkpath(top.filePath("work")));
        const QString folder = QDir(top.filePath("work")).canonicalPath();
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
        EXPECT_EQ(FilesIn(top.filePath("cache/orvane/recovery")).toStdString(), "");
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

} // namespace
