/*
 * Checks that a default extension is added only where the last part of the path has none, and that
 * Chinese text survives conversion to the system code page and back.
 */
#include "platform/encoding.h"
#include "platform/filemove.h"

#include <gtest/gtest.h>

namespace {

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
    // K and X take one byte each, so the third byte is the first half of the two-byte 下.
    EXPECT_EQ(bytes.left(3), "KX\xcf");
    EXPECT_EQ(toSystemCodePage(QString::fromUtf8("校验和")), QByteArray("\xd0\xa3\xd1\xe9\xba\xcd"));
    EXPECT_EQ(fromSystemCodePage(bytes), text);
}

} // namespace
