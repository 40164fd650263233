#include "platform/inifile.h"

#include "platform/regularfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString overridePath;

// /usr and /usr/local belong to the package manager and the administrator:
// a program installed there keeps its settings per user even when run as
// root, who may write any folder.
bool IsSystemProgramFolder(const QString& folder)
{
    const QString prefix = QFileInfo(QDir::cleanPath(folder + QStringLiteral("/.."))).absoluteFilePath();
    return prefix == QLatin1String("/usr") || prefix == QLatin1String("/usr/local");
}

bool UserMayWriteProgramFolder(const QString& folder)
{
    return !IsSystemProgramFolder(folder) && ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute; empty
// when neither names a folder.
QString UserConfigFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty() && QDir::isAbsolutePath(home))
        return QDir::cleanPath(home) + QStringLiteral("/.config");
    return QString();
}

// Each missing folder of `path` is made private to the user (0700), as the
// per-user configuration folders are; existing ones are left as they are.
// A folder that cannot be made leaves the settings write to fail and say so.
void MakeUserFolder(const QString& path)
{
    const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at;
    for (const QString& part : parts) {
        at += QLatin1Char('/') + part;
        (void)::mkdir(QFile::encodeName(at).constData(), 0700);
    }
}

// The file is kept as bytes: a line the program does not write goes back
// exactly as it came, whatever its encoding and line end. Only the lines the
// program reads are decoded (as UTF-8, the encoding it writes).
struct IniLine {
    QByteArray body;
    QByteArray eol; // "\r\n", "\n" or empty for a last line without a break
};

// A settings file is a few kilobytes; anything far larger is no settings file.
constexpr qint64 kMaxIniBytes = 16 * 1024 * 1024;

struct IniText {
    // A file that exists but cannot be read (or is no regular file) reads as
    // empty and is never written: a write would keep only its own key.
    bool writable = true;
    QList<IniLine> lines;
    QStringList decoded;   // one per line, for matching names
    QByteArray eol = "\n"; // for lines the program adds: the file's own first line end

    void insert(int at, const QString& text)
    {
        lines.insert(at, IniLine{text.toUtf8(), eol});
        decoded.insert(at, text);
    }
};

// The text of a file as a read found it. A file that exists but could not
// be read reads as empty and is never written.
IniText parse(FileRead read, const QByteArray& all, const QString& fileName)
{
    IniText text;
    if (read != FileRead::Done) {
        text.writable = read == FileRead::Missing && !FileNameTaken(fileName);
        return text;
    }
    bool eolSeen = false;
    qsizetype from = 0;
    while (from < all.size()) {
        const qsizetype nl = all.indexOf('\n', from);
        IniLine line;
        if (nl < 0) {
            line.body = all.mid(from);
            from = all.size();
        } else {
            const qsizetype bodyEnd = nl > from && all[nl - 1] == '\r' ? nl - 1 : nl;
            line.body = all.mid(from, bodyEnd - from);
            line.eol = all.mid(bodyEnd, nl + 1 - bodyEnd);
            from = nl + 1;
            if (!eolSeen) {
                text.eol = line.eol;
                eolSeen = true;
            }
        }
        text.decoded.append(QString::fromUtf8(line.body));
        text.lines.append(line);
    }
    return text;
}

IniText load(const QString& fileName)
{
    QByteArray all;
    const FileRead read = ReadRegularFile(fileName, kMaxIniBytes, all);
    return parse(read, all, fileName);
}

QByteArray serialise(IniText& text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.lines.size(); ++i) {
        IniLine& line = text.lines[i];
        // A last line without a break gets one when a line follows it.
        if (line.eol.isEmpty() && i + 1 < text.lines.size())
            line.eol = text.eol;
        out += line.body;
        out += line.eol;
    }
    return out;
}

// The name inside "[name]", or a null string for a line that is no header.
QString sectionName(const QString& line)
{
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return QString();
    const int close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return QString();
    return t.mid(1, close - 1).trimmed();
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

int findSection(const QStringList& lines, const QString& section)
{
    const QString wanted = section.trimmed();
    for (int i = 0; i < lines.size(); ++i) {
        const QString name = sectionName(lines[i]);
        if (!name.isNull() && sameName(name, wanted))
            return i;
    }
    return -1;
}

// One past the last line of the section whose header is at `header`.
int sectionEnd(const QStringList& lines, int header)
{
    int i = header + 1;
    while (i < lines.size() && sectionName(lines[i]).isNull())
        ++i;
    return i;
}

bool splitKey(const QString& line, QString& key, QString& value)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1Char(';')))
        return false;
    const int eq = t.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return false;
    key = t.left(eq).trimmed();
    value = t.mid(eq + 1).trimmed();
    return true;
}

int findKey(const QStringList& lines, int header, const QString& ident, QString* value)
{
    const QString wanted = ident.trimmed();
    const int end = sectionEnd(lines, header);
    for (int i = header + 1; i < end; ++i) {
        QString key, v;
        if (splitKey(lines[i], key, v) && sameName(key, wanted)) {
            if (value)
                *value = v;
            return i;
        }
    }
    return -1;
}

bool parseInteger(const QString& raw, int& out)
{
    QString t = raw.trimmed();
    bool negative = false;
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        negative = t.startsWith(QLatin1Char('-'));
        t.remove(0, 1);
    }
    int base = 10;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t.remove(0, 2);
    } else if (t.startsWith(QLatin1Char('$'))) {
        base = 16;
        t.remove(0, 1);
    }
    if (t.isEmpty())
        return false;
    for (QChar c : t) {
        const bool ok = base == 10 ? (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                                   : QStringLiteral("0123456789abcdefABCDEF").contains(c);
        if (!ok)
            return false;
    }
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok, base);
    if (!ok)
        return false;
    const qlonglong signedValue = negative ? -v : v;
    // Hex values up to 0xFFFFFFFF wrap as a 32-bit integer, as the platform's own
    // conversion does; decimal values must fit.
    if (base == 16 && !negative && v <= 0xFFFFFFFFLL) {
        out = static_cast<int>(static_cast<quint32>(v));
        return true;
    }
    if (signedValue < std::numeric_limits<int>::min() || signedValue > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(signedValue);
    return true;
}

void setValue(IniText& text, const QString& section, const QString& ident, const QString& value)
{
    const QString line = ident.trimmed() + QLatin1Char('=') + value;
    const int header = findSection(text.decoded, section);
    if (header < 0) {
        if (!text.decoded.isEmpty() && !text.decoded.last().trimmed().isEmpty())
            text.insert(text.lines.size(), QString());
        text.insert(text.lines.size(), QLatin1Char('[') + section.trimmed() + QLatin1Char(']'));
        text.insert(text.lines.size(), line);
        return;
    }
    const int at = findKey(text.decoded, header, ident, nullptr);
    if (at >= 0) {
        // The key keeps its own spelling and the line its own line end.
        QByteArray& body = text.lines[at].body;
        const QByteArray key = body.left(body.indexOf('=')).trimmed();
        body = key + '=' + value.toUtf8();
        text.decoded[at] = QString::fromUtf8(body);
        return;
    }
    // New keys go after the section's last non-blank line.
    int insertAt = sectionEnd(text.decoded, header);
    while (insertAt > header + 1 && text.decoded[insertAt - 1].trimmed().isEmpty())
        --insertAt;
    text.insert(insertAt, line);
}

} // namespace

TIniFile::TIniFile(const QString& fileName) : fileName_(fileName)
{
}

QString TIniFile::ReadString(const QString& section, const QString& ident, const QString& defaultValue) const
{
    const IniText text = load(fileName_);
    const int header = findSection(text.decoded, section);
    if (header < 0)
        return defaultValue;
    QString value;
    if (findKey(text.decoded, header, ident, &value) < 0)
        return defaultValue;
    return value;
}

int TIniFile::ReadInteger(const QString& section, const QString& ident, int defaultValue) const
{
    int value = 0;
    if (!parseInteger(ReadString(section, ident, QString()), value))
        return defaultValue;
    return value;
}

bool TIniFile::SectionExists(const QString& section) const
{
    return findSection(load(fileName_).decoded, section) >= 0;
}

bool TIniFile::ValueExists(const QString& section, const QString& ident) const
{
    const IniText text = load(fileName_);
    const int header = findSection(text.decoded, section);
    return header >= 0 && findKey(text.decoded, header, ident, nullptr) >= 0;
}

bool TIniFile::WriteString(const QString& section, const QString& ident, const QString& value)
{
    // A line break would turn the rest of the value into lines of their own.
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) || ident.trimmed().isEmpty()
        || ident.contains(QLatin1Char('=')))
        return false;
    // The user's own settings folder is made by the first write that needs it.
    const QString folder = QFileInfo(fileName_).absolutePath();
    const QString config = UserConfigFolder();
    if (!config.isEmpty() && folder == config + QStringLiteral("/orvane"))
        MakeUserFolder(folder);
    // Read, changed and written with no other program's write in between, so
    // that two programs writing their own keys keep each other's.
    return UpdateRegularFile(fileName_, kMaxIniBytes, [&](FileRead read, QByteArray& contents) {
        IniText text = parse(read, contents, fileName_);
        if (!text.writable)
            return false;
        setValue(text, section, ident, value);
        contents = serialise(text);
        return true;
    });
}

bool TIniFile::WriteInteger(const QString& section, const QString& ident, int value)
{
    return WriteString(section, ident, QString::number(value));
}

QString iniFilePathFor(const QString& programFile)
{
    const QFileInfo program(programFile);
    const QString folder = program.absolutePath();
    const QString name = program.completeBaseName() + QStringLiteral(".INI");
    if (UserMayWriteProgramFolder(folder))
        return folder + QLatin1Char('/') + name;
    const QString config = UserConfigFolder();
    if (config.isEmpty())
        return folder + QLatin1Char('/') + name;
    return config + QStringLiteral("/orvane/") + name;
}

QString iniFilePath()
{
    if (!overridePath.isEmpty())
        return overridePath;
    return iniFilePathFor(QCoreApplication::applicationFilePath());
}

void setIniFilePath(const QString& path)
{
    overridePath = path;
}
