// Shared helpers of the hex buffer tests.
#ifndef ORVANE_TESTS_CONTROLS_HEXEDIT_TESTING_H
#define ORVANE_TESTS_CONTROLS_HEXEDIT_TESTING_H

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controls/hexedit.h"

// A control holding `bytes` cells (a multiple of 16), not shown.
inline std::unique_ptr<THexEdit> MakeHexEdit(int bytes)
{
    auto edit = std::make_unique<THexEdit>();
    edit->ModifyDisplayMainSize(bytes / 16);
    return edit;
}

inline std::vector<std::uint8_t> Contents(const THexEdit& edit)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(edit.DisplayLength()));
    edit.GetData(0, static_cast<int>(out.size()), out.data());
    return out;
}

// A recognisable pattern with empty gaps: blocks of data separated by
// stretches of 0xFF, including a run that touches the end of the buffer.
inline std::vector<std::uint8_t> GappyImage(std::size_t size, unsigned seed)
{
    std::vector<std::uint8_t> img(size, 0xFF);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        const std::size_t block = (i / 97) % 5;
        if (block != 3) {
            img[i] = static_cast<std::uint8_t>(x >> 16);
        }
    }
    if (size >= 40) {
        for (std::size_t i = size - 20; i < size; ++i) {
            img[i] = static_cast<std::uint8_t>(i);
        }
    }
    return img;
}

inline bool WriteFile(const QString& name, const std::string& contents)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly)) {
        return false;
    }
    return f.write(contents.data(), static_cast<qint64>(contents.size()))
           == static_cast<qint64>(contents.size());
}

inline std::string ReadFile(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray b = f.readAll();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

#endif
