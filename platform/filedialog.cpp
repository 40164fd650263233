#include "platform/filedialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include <atomic>

namespace {

QStringList qtFilters(const QString& pairs)
{
    QStringList out;
    const QStringList parts = pairs.split(QLatin1Char('|'));
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString desc = parts[i];
        QString pattern = parts[i + 1];
        pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
        if (desc.contains(QLatin1Char('(') + pattern + QLatin1Char(')')))
            out << desc;
        else
            out << desc + QStringLiteral(" (") + pattern + QLatin1Char(')');
    }
    return out;
}

class QtFileChooser : public FileChooser {
public:
    std::optional<QString> choose(QWidget* parent, const FileRequest& r) override
    {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(r.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        const QStringList filters = qtFilters(r.filter);
        dialog.setNameFilters(filters);
        if (r.filterIndex >= 1 && r.filterIndex <= filters.size())
            dialog.selectNameFilter(filters[r.filterIndex - 1]);
        QString dir = r.initialDir;
        // The stored folder may be a file's full name: start in its folder.
        if (!dir.isEmpty() && QFileInfo(dir).isFile())
            dir = QFileInfo(dir).absolutePath();
        if (!dir.isEmpty())
            dialog.setDirectory(dir);
        if (!r.fileName.isEmpty()) {
            const QFileInfo name(r.fileName);
            if (name.isAbsolute() && dir.isEmpty())
                dialog.setDirectory(name.absolutePath());
            dialog.selectFile(name.isAbsolute() ? r.fileName : name.fileName());
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return QDir::toNativeSeparators(QFileInfo(dialog.selectedFiles().first()).absoluteFilePath());
    }
};

QtFileChooser qtChooser;
std::atomic<FileChooser*> current{&qtChooser};

} // namespace

FileChooser& fileChooser()
{
    return *current.load();
}

FileChooser* setFileChooser(FileChooser* chooser)
{
    return current.exchange(chooser ? chooser : &qtChooser);
}

QString qtFilterFromPairs(const QString& pairs)
{
    return qtFilters(pairs).join(QStringLiteral(";;"));
}

bool TFileDialog::Execute(QWidget* parent)
{
    FileRequest r;
    r.save = save_;
    r.filter = Filter;
    r.filterIndex = FilterIndex;
    r.initialDir = InitialDir;
    r.fileName = FileName;
    const std::optional<QString> chosen = fileChooser().choose(parent, r);
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}
