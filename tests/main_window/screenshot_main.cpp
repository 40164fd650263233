// Renders the main window after a start-up against a scripted port into a
// PNG, so the layout and its Chinese texts can be looked at without a
// desktop. Usage: orvane_screenshot <out.png> [type-index]
#include "main_window/mainform.h"

#include "debugger/viewcom.h"
#include "platform/messagebox.h"
#include "platform/inifile.h"
#include "tests/support/scriptedlink.h"

#include <QApplication>
#include <QComboBox>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <out.png> [type-index]\n", argv[0]);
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
    form.AddLogRecord(QStringLiteral("KX下载仪系列: 全部读出操作成功."));
    form.ShowHintInStatusBar(QStringLiteral("读出芯片数据"));
    form.show();
    int rc = 1;
    QTimer::singleShot(500, [&] {
        rc = form.grab().save(out) ? 0 : 1;
        app.quit();
    });
    app.exec();
    return rc;
}
