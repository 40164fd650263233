// Renders the main window after a start-up against a scripted port into a
// PNG, so the layout and its Chinese texts can be looked at without a
// desktop. Usage: orvane_screenshot <out.png> [type-index] [file.hex]
// With a HEX file the buffer holds it, a block is selected and two hex
// digits are typed in edit mode, so the modified colour shows.
#include "main_window/mainform.h"

#include "controls/hexedit.h"
#include "debugger/viewcom.h"
#include "platform/messagebox.h"
#include "platform/inifile.h"
#include "tests/support/scriptedlink.h"
#include "tests/support/seams/recordingseams.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <out.png> [type-index] [file.hex]\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir dir;
    setIniFilePath(dir.filePath("orvane.INI"));
    ScriptedLink link;
    ScopedLink linkGuard(link);
    RecordingMessageBoxes boxes;
    ScopedMessageBoxes boxesGuard(boxes);
    // The start-up opens the port: show the main window, not the debugger.
    SetDebuggerLaunch([] { return false; });

    TMain_form form;
    Main_form = &form;
    form.FormCreate();
    if (argc > 2) {
        const int type = QString::fromLocal8Bit(argv[2]).toInt();
        form.ComboBox_type->setCurrentIndex(type);
        emit form.ComboBox_type->activated(type);
    }
    if (argc > 3) {
        const QString hex = QString::fromLocal8Bit(argv[3]);
        if (!form.HexEdit->LoadFromHexFile(hex)) {
            std::fprintf(stderr, "cannot load %s\n", argv[3]);
            return 1;
        }
        form.LastFileName = hex;
        form.setWindowTitle(hex + QStringLiteral(" ━ Halvard下载实验仪"));
        form.RefreshChecksumPanel();
        form.Edit_editClick();
    }
    form.AddLogRecord(QStringLiteral("KX下载仪系列: 全部读出操作成功."));
    form.ShowHintInStatusBar(QStringLiteral("读出芯片数据"));
    form.show();
    int rc = 1;
    if (argc > 3) {
        // Typed once the window is up, as a user would.
        QTimer::singleShot(200, [&] {
            form.HexEdit->setFocus();
            form.HexEdit->SetFocusPosition(0x24 % 16, 0x24 / 16, 0, true, false, true);
            for (int key : {Qt::Key_A, Qt::Key_5}) {
                QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(QChar(key)));
                QApplication::sendEvent(form.HexEdit, &press);
            }
            form.HexEdit->SetSelectBlock(0x08, 0x10);
        });
    }
    QTimer::singleShot(500, [&] {
        rc = form.grab().save(out) ? 0 : 1;
        app.quit();
    });
    app.exec();
    return rc;
}
