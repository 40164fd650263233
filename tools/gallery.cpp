// orvane_gallery <outdir>: renders every window of the program into one PNG
// each, so all of them can be looked at in one folder (tools/gallery runs it
// under a virtual X server). The port is a scripted link that echoes the
// boot loader's synchronisation character, so the chip dialogs open as they
// do against a working chip. Prints each picture's name and client size.
#include "main_window/about.h"
#include "main_window/mainform.h"
#include "main_window/setform.h"

#include "controls/hexedit.h"
#include "debugger/viewcom.h"
#include "operations/checkform.h"
#include "operations/delform.h"
#include "operations/fillform.h"
#include "operations/progform.h"
#include "operations/readform.h"
#include "operations/verifyform.h"
#include "platform/inifile.h"
#include "platform/messagebox.h"
#include "tests/support/scriptedlink.h"
#include "tests/support/seams/recordingseams.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QWindow>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

QString outDir;
int failures = 0;

void serve(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void save(QWidget* w, const QString& name)
{
    serve(200);
    const QString path = QDir(outDir).filePath(name + QStringLiteral(".png"));
    const QPixmap shot = w->grab();
    if (!shot.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++failures;
        return;
    }
    std::printf("%-28s %4d x %d\n", qPrintable(name + QStringLiteral(".png")), w->width(), w->height());
}

void chooseType(TMain_form& form, const QString& name)
{
    const int index = form.ComboBox_type->findText(name);
    form.ComboBox_type->setCurrentIndex(index);
    emit form.ComboBox_type->activated(index);
    if (form.ComboBox_osc->currentText().isEmpty())
        form.ComboBox_osc->setEditText(QStringLiteral("11"));
}

// Creates a dialog as its launcher does (owner, global pointer), shows it
// without a modal loop, lets `act` set the scene, saves it and closes it.
template <typename Dialog>
void render(TMain_form& form, Dialog*& global, const QString& name,
            const std::function<void(Dialog&)>& act = {})
{
    auto dialog = std::make_unique<Dialog>(&form);
    global = dialog.get();
    dialog->show();
    serve(100);
    if (act)
        act(*dialog);
    save(dialog.get(), name);
    dialog->close();
    serve(50);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <outdir>\n", argv[0]);
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);

    QTemporaryDir dir;
    setIniFilePath(dir.filePath(QStringLiteral("orvane.INI")));
    ScriptedLink link;
    // The boot loader echoes its synchronisation character.
    link.dataResponder = [](const LinkCall& c) {
        return c.data.size() == 1 ? ScriptedReply::bytesOf(c.data) : ScriptedReply::silent();
    };
    ScopedLink linkGuard(link);
    RecordingMessageBoxes boxes;
    ScopedMessageBoxes boxesGuard(boxes);
    SetDebuggerLaunch([] { return false; });

    TMain_form form;
    Main_form = &form;
    form.FormCreate();
    chooseType(form, QStringLiteral("KX-30"));
    form.AddLogRecord(QStringLiteral("KX下载仪系列: 全部读出操作成功."));
    form.ShowHintInStatusBar(QStringLiteral("读出芯片数据"));
    form.show();
    save(&form, QStringLiteral("main"));
    chooseType(form, QStringLiteral("KX-40"));
    save(&form, QStringLiteral("main-kx-40"));
    // Made narrower than its minimum, as a window manager that ignores it
    // may do: the toolbar row is cut off at the edge.
    const QSize laidOut = form.size();
    form.windowHandle()->resize(520, laidOut.height());
    save(&form, QStringLiteral("main-narrow"));
    form.windowHandle()->resize(laidOut);
    serve(100);

    for (const QString& type : {QStringLiteral("KX-30"), QStringLiteral("KX-40")}) {
        const QString t = type.toLower();
        chooseType(form, type);
        render<TRead_form>(form, Read_form, QStringLiteral("read-") + t);
        render<TCheck_form>(form, Check_form, QStringLiteral("blankcheck-") + t);
        render<TProg_form>(form, Prog_form, QStringLiteral("program-") + t);
        render<TDel_form>(form, Del_form, QStringLiteral("erase-") + t);
        render<TVerify_form>(form, Verify_form, QStringLiteral("verify-") + t);
        render<TFill_form>(form, Fill_form, QStringLiteral("fill-") + t);
    }

    // Chip runs in progress: the blank check's status line and the
    // whole-chip erase box in their red blink phase.
    chooseType(form, QStringLiteral("KX-40"));
    render<TCheck_form>(form, Check_form, QStringLiteral("blankcheck-kx40-running"), [&](TCheck_form& f) {
        form.BlankCheckBusy = true;
        f.Timer_checkTimer();
        save(&f, QStringLiteral("blankcheck-kx40-running-red"));
        f.Timer_checkTimer();
        form.BlankCheckBusy = false;
    });
    render<TDel_form>(form, Del_form, QStringLiteral("erase-kx40-running"), [&](TDel_form& f) {
        form.EraseBusy = true;
        f.Timer_allTimer();
        save(&f, QStringLiteral("erase-kx40-running-red"));
        f.Timer_allTimer();
        form.EraseBusy = false;
    });
    render<TSet_form>(form, Set_form, QStringLiteral("set"));
    // The set dialog after a read of a chip (status 00, vector FC, security
    // byte 0A), and with two boxes ticked.
    link.dataResponder = [](const LinkCall& c) {
        if (c.data.size() == 1)
            return ScriptedReply::bytesOf(c.data);
        const std::string sent = c.dataText();
        static const char* const answers[] = {"0A", "00", "FC"};
        const int select = sent.size() == 15 ? sent[12] - '0' : -1;
        if (sent.compare(7, 4, "0507") != 0 || select < 0 || select > 2)
            return ScriptedReply::silent();
        return ScriptedReply::text(sent + answers[select] + ".\r\n");
    };
    render<TSet_form>(form, Set_form, QStringLiteral("set-read"), [](TSet_form& f) { f.Button2Click(); });
    render<TSet_form>(form, Set_form, QStringLiteral("set-ticked"), [](TSet_form& f) {
        for (const char* box : {"CheckBox1", "CheckBox3"})
            f.findChild<QCheckBox*>(QString::fromLatin1(box))->click();
    });
    render<TfrmAbout>(form, frmAbout, QStringLiteral("about"));

    // Last: closing the debugger ends the program, so it is not closed.
    auto debugger = std::make_unique<TViewcom_form>(&form);
    Viewcom_form = debugger.get();
    debugger->show();
    save(debugger.get(), QStringLiteral("debugger"));
    // Received lines, one of them longer than the view, broken at its edge.
    QByteArray received = "AT+DATA=" + QByteArray(62, 'x') + "\r\n";
    for (int i = 0; i < 12; ++i)
        received += "word" + QByteArray::number(i) + " \xD6\xD0\xCE\xC4 ";
    received += "\r\nOK\r\n";
    debugger->ShowReceiveBatch(ReceiveBatch{false, received});
    save(debugger.get(), QStringLiteral("debugger-received"));
    std::fflush(stdout);
    // Leave without the debugger's close sequence, which ends the program
    // through the main window.
    std::_Exit(failures == 0 ? 0 : 1);
}
