#include "platform/encoding.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <iconv.h>

#include <cerrno>

namespace {

// glibc's iconv stands in when Qt was built without ICU.
QByteArray iconvConvert(const QByteArray& in, const char* to, const char* from, char replacement)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return QByteArray();
    QByteArray out;
    char* src = const_cast<char*>(in.constData());
    size_t srcLeft = static_cast<size_t>(in.size());
    char buf[4096];
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, static_cast<int>(dst - buf));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // An unconvertible or broken sequence: one replacement, skip a byte
            // (and the rest of a UTF-8 sequence).
            out.append(replacement);
            ++src;
            --srcLeft;
            while (srcLeft > 0 && (static_cast<unsigned char>(*src) & 0xC0) == 0x80 && from[0] == 'U') {
                ++src;
                --srcLeft;
            }
        }
    }
    iconv_close(cd);
    return out;
}

} // namespace

QByteArray toSystemCodePage(const QString& text)
{
    QStringEncoder encoder("GBK");
    if (encoder.isValid())
        return encoder.encode(text);
    return iconvConvert(text.toUtf8(), "CP936", "UTF-8", '?');
}

QString fromSystemCodePage(const QByteArray& bytes)
{
    QStringDecoder decoder("GBK");
    if (decoder.isValid())
        return decoder.decode(bytes);
    return QString::fromUtf8(iconvConvert(bytes, "UTF-8", "CP936", '?'));
}
