// TIniFile: a plain INI text file read and written with the Windows profile
// rules, so a settings file keeps its exact text (no escaping, unlike
// QSettings). Section and key names match case-insensitively, values are
// trimmed, lines the program does not write stay byte for byte (encoding and
// line ends), and every write goes to disk at once, as WriteRegularFile saves
// (regularfile.h): read, changed and written with no other program's write in
// between, so two programs keep each other's keys. A write-protected file is
// refused, and so is
// one that exists but cannot be read (or is no regular file): it reads as
// empty and is never written.
#ifndef ORVANE_PLATFORM_INIFILE_H
#define ORVANE_PLATFORM_INIFILE_H

#include <QString>

class TIniFile {
public:
    explicit TIniFile(const QString& fileName);

    const QString& FileName() const { return fileName_; }

    QString ReadString(const QString& section, const QString& ident, const QString& defaultValue) const;
    // Decimal ("-12") or hex ("0x1F", "$1F"); anything else gives the default.
    int ReadInteger(const QString& section, const QString& ident, int defaultValue) const;
    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& ident) const;

    // Each write returns false when the file could not be written; the file
    // on disk is then unchanged.
    bool WriteString(const QString& section, const QString& ident, const QString& value);
    bool WriteInteger(const QString& section, const QString& ident, int value);

private:
    QString fileName_;
};

// The program's INI file, named after the program with ".INI": beside the
// program when the user may write its folder, else in the user's own
// configuration folder ($XDG_CONFIG_HOME/orvane/, ~/.config/orvane/ when that
// is unset or not absolute), which the first write there makes.
QString iniFilePath();
QString iniFilePathFor(const QString& programFile);
// Tests point the program at their own file; an empty name restores the default.
void setIniFilePath(const QString& path);

#endif
