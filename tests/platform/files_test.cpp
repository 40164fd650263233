#include "platform/encoding.h"
#include "platform/filemove.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void writeAll(const QString& name, const QByteArray& data)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QByteArray readAll(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

TEST(Backup, ExistingTargetMovesToBak)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("log.txt");
    writeAll(target, "old");
    BackupBeforeWrite(target);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(readAll(target + ".bak"), "old");
}

TEST(Backup, AnExistingBakIsNeverReplaced)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("image.hex");
    writeAll(target, "second");
    writeAll(target + ".bak", "oldest");
    BackupBeforeWrite(target);
    EXPECT_EQ(readAll(target), "second");
    EXPECT_EQ(readAll(target + ".bak"), "oldest");
}

TEST(Backup, NoTargetNoBackup)
{
    QTemporaryDir dir;
    BackupBeforeWrite(dir.filePath("none.txt"));
    EXPECT_FALSE(QFile::exists(dir.filePath("none.txt.bak")));
}

TEST(MoveFile, RefusesAnExistingTarget)
{
    QTemporaryDir dir;
    writeAll(dir.filePath("a"), "a");
    writeAll(dir.filePath("b"), "b");
    EXPECT_FALSE(MoveFileNoReplace(dir.filePath("a"), dir.filePath("b")));
    EXPECT_EQ(readAll(dir.filePath("b")), "b");
    EXPECT_TRUE(MoveFileNoReplace(dir.filePath("a"), dir.filePath("c")));
    EXPECT_EQ(readAll(dir.filePath("c")), "a");
}

TEST(DefaultExtension, AddedOnlyWhenTheFileNameHasNone)
{
    EXPECT_EQ(WithDefaultExtension("/d/log", ".txt"), "/d/log.txt");
    EXPECT_EQ(WithDefaultExtension("/d/log.log", ".txt"), "/d/log.log");
    EXPECT_EQ(WithDefaultExtension("/d.x/log", ".txt"), "/d.x/log.txt");
    EXPECT_EQ(WithDefaultExtension("image", ".hex"), "image.hex");
}

TEST(Encoding, Gb2312RoundTrip)
{
    const QString text = QString::fromUtf8("KX下载仪系列: 全部读出操作成功.");
    const QByteArray bytes = toSystemCodePage(text);
    EXPECT_EQ(bytes.left(3), "KX\xcf");
    EXPECT_EQ(toSystemCodePage(QString::fromUtf8("校验和")), QByteArray("\xd0\xa3\xd1\xe9\xba\xcd"));
    EXPECT_EQ(fromSystemCodePage(bytes), text);
}

} // namespace
