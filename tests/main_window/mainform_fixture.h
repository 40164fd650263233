// A main window with every seam replaced: message boxes, tones, file
// choosers, the clock and the serial link are recording fakes, and the INI
// file lives in a temporary folder.
#ifndef ORVANE_TESTS_MAIN_WINDOW_MAINFORM_FIXTURE_H
#define ORVANE_TESTS_MAIN_WINDOW_MAINFORM_FIXTURE_H

#include "main_window/mainform.h"

#include "controls/hexedit.h"
#include "controls/speedbuttonex.h"
#include "controls/statusbarex.h"
#include "debugger/viewcom.h"
#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/filedialog.h"
#include "platform/inifile.h"
#include "platform/messagebox.h"
#include "tests/support/fakeclock.h"
#include "tests/support/scriptedlink.h"
#include "tests/support/seams/recordingseams.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

class MainFormTest : public ::testing::Test {
protected:
    MainFormTest()
        : boxesGuard(boxes), beepGuard(beeps), chooserGuard(chooser), clockGuard(clock), linkGuard(link)
    {
        setIniFilePath(dir.filePath("orvane.INI"));
        // The debugger is modal: a stand-in counts its launches instead.
        SetDebuggerLaunch([this] {
            ++debuggerLaunches;
            return debuggerLaunch ? debuggerLaunch() : false;
        });
        form = std::make_unique<TMain_form>();
        Main_form = form.get();
    }
    ~MainFormTest() override
    {
        form.reset();
        SetDebuggerLaunch(nullptr);
        setIniFilePath(QString());
    }

    QString iniPath() const { return dir.filePath("orvane.INI"); }
    void writeIni(const QByteArray& text)
    {
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    template <typename T>
    T* child(const char* name) const
    {
        return form->findChild<T*>(QString::fromLatin1(name));
    }
    TSpeedButtonEx* button(const char* name) const { return child<TSpeedButtonEx>(name); }
    // The user picks an item, as a click in the list does.
    static void choose(QComboBox* box, int index)
    {
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    int bufferSize() const { return form->HexEdit->GetFullLine() * 16 + form->HexEdit->GetLastLines(); }

    QTemporaryDir dir;
    RecordingMessageBoxes boxes;
    RecordingBeeper beeps;
    RecordingFileChooser chooser;
    FakeClock clock;
    ScriptedLink link;
    ScopedMessageBoxes boxesGuard;
    ScopedBeeper beepGuard;
    ScopedFileChooser chooserGuard;
    ScopedClock clockGuard;
    ScopedLink linkGuard;
    std::unique_ptr<TMain_form> form;
    int debuggerLaunches = 0;
    std::function<bool()> debuggerLaunch;
};

#endif
