// The bytes of the files a test lays out and looks at.
#ifndef ORVANE_TESTS_SUPPORT_FILETEXT_H
#define ORVANE_TESTS_SUPPORT_FILETEXT_H

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <string>

inline std::string native(const QString& name)
{
    return QFile::encodeName(name).toStdString();
}

// The whole file, or "<missing>" when it cannot be read.
inline QByteArray readAll(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

inline void writeAll(const QString& name, const QByteArray& data)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

#endif
