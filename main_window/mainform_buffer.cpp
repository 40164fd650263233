// TMain_form: the commands on the hex buffer itself: loading and saving
// Intel HEX files, undo, redo, edit mode and blank.
#include "main_window/mainform.h"

#include "ui_Mainform.h"

#include "controls/hexedit.h"
#include "platform/filedialog.h"
#include "platform/filemove.h"
#include "platform/inifile.h"
#include "platform/messagebox.h"
#include "platform/regularfile.h"

#include <QAction>
#include <QFileInfo>

namespace {

const QString kHexFilter = QStringLiteral("十六进制文件 (*.hex)|*.hex|所有文件 (*.*)|*.*");
const QString kCaptionSuffix = QStringLiteral(" ━ Halvard下载实验仪");
const QString kLoadFailed = QStringLiteral("读取文件出错!");
const QString kSaveFailed = QStringLiteral("保存文件出错!");
const QString kNoSafeCopy = QStringLiteral("无法先存下原文件的完整副本, 原文件未改动.");
const QString kNoBackup = QStringLiteral("无法生成备份文件(.bak), 原文件未改动.");
const QString kBusy = QStringLiteral("另一个程序正占用文件所在的文件夹, 原文件未改动.");
const QString kOpenSection = QStringLiteral("OpenDialog");
const QString kSaveSection = QStringLiteral("SaveDialog");
const QString kInitialDir = QStringLiteral("InitialDir");

QString StoredInitialDir(const QString& section)
{
    const QString ini = iniFilePath();
    if (!QFileInfo::exists(ini))
        return QString();
    return TIniFile(ini).ReadString(section, kInitialDir, QString());
}

} // namespace

void TMain_form::File_loadClick()
{
    OpenDialog1.Filter = kHexFilter;
    OpenDialog1.FilterIndex = 1;
    if (QFileInfo::exists(iniFilePath()))
        OpenDialog1.InitialDir = StoredInitialDir(kOpenSection);
    if (!OpenDialog1.Execute(this))
        return;
    const QString name = OpenDialog1.FileName;
    if (HexEdit->LoadFromHexFile(name)) {
        LastFileName = name;
        setWindowTitle(name + kCaptionSuffix);
    } else {
        // The buffer keeps its image. Naming the file in the caption and as
        // the save proposal would invite overwriting it with that image.
        ShowMessage(kLoadFailed, this);
    }
    RefreshChecksumPanel();
    TIniFile(iniFilePath()).WriteString(kOpenSection, kInitialDir, name);
}

void TMain_form::File_saveClick()
{
    SaveDialog1.Filter = kHexFilter;
    SaveDialog1.FilterIndex = 1;
    if (!LastFileName.isEmpty())
        SaveDialog1.FileName = LastFileName;
    if (QFileInfo::exists(iniFilePath()))
        SaveDialog1.InitialDir = StoredInitialDir(kSaveSection);
    if (!SaveDialog1.Execute(this))
        return;
    const QString chosen = SaveDialog1.FileName;
    const QString target = WithDefaultExtension(chosen, QStringLiteral(".hex"));
    // The old file becomes the backup only once the new image is whole on
    // disk: a save that fails leaves it under its own name.
    if (!HexEdit->SaveToHexFile(target, true))
        ShowSaveFailed();
    TIniFile(iniFilePath()).WriteString(kSaveSection, kInitialDir, chosen);
}

void TMain_form::ShowSaveFailed()
{
    // A refusal with a cause of its own says it: the file was left as it was.
    switch (LastWriteFailure()) {
    case WriteFailure::NoSafeCopy:
        ShowMessage(kSaveFailed + QLatin1Char('\n') + kNoSafeCopy, this);
        break;
    case WriteFailure::NoBackup:
        ShowMessage(kSaveFailed + QLatin1Char('\n') + kNoBackup, this);
        break;
    case WriteFailure::Busy:
        ShowMessage(kSaveFailed + QLatin1Char('\n') + kBusy, this);
        break;
    case WriteFailure::None:
    case WriteFailure::Failed:
        ShowMessage(kSaveFailed, this);
        break;
    }
}

void TMain_form::Edit_undoClick()
{
    HexEdit->UndoData();
    RefreshChecksumPanel();
}

void TMain_form::Edit_redoClick()
{
    HexEdit->RedoData();
    RefreshChecksumPanel();
}

void TMain_form::Edit_editClick()
{
    // The menu item's tag holds the mode: 0 read-only, 1 typing allowed.
    if (ui->Edit_edit->data().toInt() == 0) {
        ui->Edit_edit->setData(1);
        HexEdit->SetReadOnly(false);
    } else {
        ui->Edit_edit->setData(0);
        HexEdit->SetReadOnly(true);
    }
}

void TMain_form::Edit_blankClick()
{
    HexEdit->InitBuff(false);
    RefreshChecksumPanel();
}
