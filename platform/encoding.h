// The program's 8-bit texts (log export, serial text) are GB2312, the
// Chinese system code page; these convert them to and from QString.
#ifndef ORVANE_PLATFORM_ENCODING_H
#define ORVANE_PLATFORM_ENCODING_H

#include <QByteArray>
#include <QString>

// Characters GB2312 (and its GBK/GB18030 supersets) cannot hold become '?'.
QByteArray toSystemCodePage(const QString& text);
QString fromSystemCodePage(const QByteArray& bytes);

#endif
