// The main window's buffer commands: HEX load and save, undo, redo, edit
// mode and blank.
#include "mainform_fixture.h"

#include "platform/clock.h"
#include "platform/folderlock.h"
#include "platform/regularfile.h"
#include "tests/support/hostilefiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QWindow>

#include <cerrno>
#include <functional>
#include <memory>

// The door of the window system's own input, as a platform plugin hands over
// a key the user typed: queued, and delivered when the application next
// takes user input. (QTest's key events are delivered at once, past any
// queue, so they cannot show what a wait lets through.)
class Q_GUI_EXPORT QWindowSystemInterface {
public:
    struct AsynchronousDelivery {};
    template <typename Delivery>
    static bool handleKeyEvent(QWindow* window, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                               const QString& text, bool autoRepeat, ushort count);
};

namespace {

class MainFormBuffer : public MainFormTest {
protected:
    MainFormBuffer()
    {
        form->ApplyDefaultSettings();
        form->ApplyBufferSizeForType();
        form->HexEdit->SetReadOnly(true);
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    static void write(const QString& name, const QByteArray& text)
    {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    static QByteArray read(const QString& name)
    {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    std::uint8_t byteAt(int index) const
    {
        std::uint8_t b = 0;
        form->HexEdit->GetData(index, 1, &b);
        return b;
    }
    QAction* action(const char* name) const { return child<QAction>(name); }
};

} // namespace

TEST_F(MainFormBuffer, LoadPutsTheFileInTheBufferAndNamesItInTheCaption)
{
    write(path("prog.hex"), ":020010001234A8\r\n:00000001FF\r\n");
    chooser.queueAnswer(path("prog.hex"));
    form->File_loadClick();
    EXPECT_EQ(byteAt(0x10), 0x12);
    EXPECT_EQ(byteAt(0x11), 0x34);
    EXPECT_EQ(form->LastFileName, path("prog.hex"));
    EXPECT_EQ(form->windowTitle(), path("prog.hex") + QStringLiteral(" ━ Halvard下载实验仪"));
    ASSERT_EQ(chooser.requests().size(), 1u);
    EXPECT_EQ(chooser.requests()[0].filter, QStringLiteral("十六进制文件 (*.hex)|*.hex|所有文件 (*.*)|*.*"));
    EXPECT_EQ(TIniFile(iniPath()).ReadString("OpenDialog", "InitialDir", ""), path("prog.hex"));
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_TRUE(form->StatusPanelText(1).startsWith(QStringLiteral("校验和:")));
}

TEST_F(MainFormBuffer, AFileThatFailsToLoadLeavesBufferAndNamesAlone)
{
    const std::uint8_t b = 0x5A;
    form->HexEdit->SetData(0, 1, &b, form->HexEdit->GetDataFontColor());
    const QString title = form->windowTitle();
    write(path("bad.hex"), ":02001000123499\r\n");
    chooser.queueAnswer(path("bad.hex"));
    form->File_loadClick();
    EXPECT_EQ(byteAt(0), 0x5A);
    EXPECT_TRUE(form->LastFileName.isEmpty());
    EXPECT_EQ(form->windowTitle(), title);
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("读取文件出错!")});
}

TEST_F(MainFormBuffer, SaveAddsTheExtensionAndKeepsOneBackup)
{
    const std::uint8_t b = 0x01;
    form->HexEdit->SetData(0, 1, &b, form->HexEdit->GetDataFontColor());
    write(path("image"), "plain file");
    write(path("image.hex"), "old");
    chooser.queueAnswer(path("image"));
    form->File_saveClick();
    EXPECT_EQ(read(path("image.hex")), QByteArray(":0100000001FE\r\n:00000001FF\r\n"));
    EXPECT_EQ(read(path("image.hex.bak")), QByteArray("old"));
    EXPECT_EQ(read(path("image")), QByteArray("plain file"));

    chooser.queueAnswer(path("image"));
    form->File_saveClick();
    EXPECT_EQ(read(path("image.hex.bak")), QByteArray("old")) << "the older backup is kept";
    EXPECT_EQ(TIniFile(iniPath()).ReadString("SaveDialog", "InitialDir", ""), path("image"));
    EXPECT_TRUE(boxes.texts().isEmpty());
}

TEST_F(MainFormBuffer, FailedSaveIsReported)
{
    chooser.queueAnswer(path("missing/dir/out.hex"));
    form->File_saveClick();
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("保存文件出错!")});
}

TEST_F(MainFormBuffer, SaveOffersTheLastLoadedFile)
{
    write(path("prog.hex"), ":00000001FF\r\n");
    chooser.queueAnswer(path("prog.hex"));
    form->File_loadClick();
    form->File_saveClick(); // cancelled
    ASSERT_EQ(chooser.requests().size(), 2u);
    EXPECT_EQ(chooser.requests()[1].fileName, path("prog.hex"));
    EXPECT_TRUE(chooser.requests()[1].save);
}

TEST_F(MainFormBuffer, EditModeUndoRedoAndBlank)
{
    THexEdit* hex = form->HexEdit;
    EXPECT_TRUE(hex->ReadOnly());
    form->Edit_editClick();
    EXPECT_FALSE(hex->ReadOnly());
    ASSERT_TRUE(hex->SetFocusPosition(0, 0, 0, true, false, false));
    QKeyEvent key(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
    QApplication::sendEvent(hex, &key);
    EXPECT_EQ(byteAt(0), 0x1F);
    form->Edit_undoClick();
    EXPECT_EQ(byteAt(0), 0xFF);
    EXPECT_EQ(form->StatusPanelText(1), QStringLiteral("校验和:0000H"));
    form->Edit_undoClick(); // nothing left: no change, the panel is refreshed all the same
    EXPECT_EQ(byteAt(0), 0xFF);
    form->Edit_redoClick();
    EXPECT_EQ(byteAt(0), 0x1F);

    form->Edit_blankClick();
    EXPECT_EQ(byteAt(0), 0xFF);
    form->Edit_undoClick();
    EXPECT_EQ(byteAt(0), 0xFF) << "undo never writes into a blanked image";

    form->Edit_editClick();
    EXPECT_TRUE(hex->ReadOnly());
}

// The save of a user's image on a machine that is not kind to it: the file
// under the chosen name keeps its bytes whenever the save is reported failed.
TEST_F(MainFormBuffer, ASaveWithoutRoomKeepsTheOldFileUnderItsName)
{
    std::vector<std::uint8_t> image(0x1000, 0x5A);
    form->HexEdit->SetData(0, int(image.size()), image.data(), form->HexEdit->GetDataFontColor());
    write(path("image.hex"), "old image");
    // The disk is full after 1 KB: the new image does not fit.
    const int result = hostile::RunInChild({false, 1024}, [&] {
        chooser.queueAnswer(path("image.hex"));
        action("File_save")->trigger();
        return boxes.texts() == QStringList{QStringLiteral("保存文件出错!")} ? 1 : 0;
    });
    ASSERT_GE(result, 0);
    EXPECT_EQ(result, 1) << "the failure is reported";
    EXPECT_EQ(read(path("image.hex")), QByteArray("old image"));
    EXPECT_FALSE(QFileInfo::exists(path("image.hex.bak"))) << "the old file is not only a backup now";
}

// A file with a second name can only be rewritten where it is; with no room
// anywhere for a copy of its old content first, the save says so and leaves
// the file alone.
TEST_F(MainFormBuffer, ASaveWithNoRoomForACopyOfTheOldFileSaysWhy)
{
    // The recovery folder it looks for is the test's own.
    const hostile::OwnUserFolders own(QFile::encodeName(dir.path()).toStdString());
    const std::uint8_t b = 0x01;
    form->HexEdit->SetData(0, 1, &b, form->HexEdit->GetDataFontColor());
    write(path("image.hex"), "old image");
    ASSERT_EQ(::link(QFile::encodeName(path("image.hex")).constData(),
                     QFile::encodeName(path("other.hex")).constData()),
              0);
    WatchSaveSteps([](const SaveStep& step) { return step.kind == SaveStep::Create ? ENOSPC : 0; });
    chooser.queueAnswer(path("image.hex"));
    action("File_save")->trigger();
    WatchSaveSteps(nullptr);
    EXPECT_EQ(boxes.texts(),
              QStringList{QStringLiteral("保存文件出错!\n无法先存下原文件的完整副本, 原文件未改动.")});
    EXPECT_EQ(read(path("image.hex")), QByteArray("old image"));
    EXPECT_EQ(read(path("other.hex")), QByteArray("old image"));
    EXPECT_FALSE(QFileInfo::exists(path("image.hex.bak")));
}

// A save with the backup rule whose backup cannot be made is refused and
// says so; the old file stays as it was.
TEST_F(MainFormBuffer, ASaveWhoseBackupCannotBeMadeSaysWhy)
{
    const std::uint8_t b = 0x01;
    form->HexEdit->SetData(0, 1, &b, form->HexEdit->GetDataFontColor());
    write(path("image.hex"), "old image");
    // No second name under the backup's name, and no copy either.
    WatchSaveSteps([](const SaveStep& step) {
        return (step.kind == SaveStep::Link || step.kind == SaveStep::Rename) && step.path.endsWith(".bak")
                   ? EPERM
                   : 0;
    });
    chooser.queueAnswer(path("image.hex"));
    action("File_save")->trigger();
    WatchSaveSteps(nullptr);
    EXPECT_EQ(boxes.texts(),
              QStringList{QStringLiteral("保存文件出错!\n无法生成备份文件(.bak), 原文件未改动.")});
    EXPECT_EQ(read(path("image.hex")), QByteArray("old image"));
    EXPECT_FALSE(QFileInfo::exists(path("image.hex.bak")));
}

// While another program keeps the file's folder, the save waits for it and
// the window repaints meanwhile; a key the user types then waits for the
// save to end; when the wait runs out the save says why.
class WaitWatchingClock : public Clock {
public:
    explicit WaitWatchingClock(QWidget* window) : window_(window) {}
    void sleep(int ms) override
    {
        // The first pause asks for a repaint, and the user types a key, as
        // the window system hands it over; a later one sees what came.
        if (pauses_++ == 0) {
            window_->update();
            QWindow* const handle = window_->windowHandle();
            const QString text = QStringLiteral("5");
            QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                handle, QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, text, false, 1);
            QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                handle, QEvent::KeyRelease, Qt::Key_5, Qt::NoModifier, text, false, 1);
        } else {
            paintsWhileWaiting_ = paints_;
        }
        now_ += ms;
    }
    std::int64_t nowMs() override { return now_; }
    void countPaint() { ++paints_; }
    int paintsWhileWaiting() const { return paintsWhileWaiting_; }

private:
    QWidget* window_;
    std::int64_t now_ = 0;
    int pauses_ = 0;
    int paints_ = 0;
    int paintsWhileWaiting_ = 0;
};

class PaintCounter : public QObject {
public:
    explicit PaintCounter(WaitWatchingClock& clock) : clock_(clock) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            clock_.countPaint();
        return false;
    }

private:
    WaitWatchingClock& clock_;
};

// The key presses that reach a widget, and those of them that came while
// `saving` was set.
class KeyCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            ++keys;
            if (saving)
                ++keysWhileSaving;
        }
        return false;
    }
    bool saving = false;
    int keys = 0;
    int keysWhileSaving = 0;
};

TEST_F(MainFormBuffer, ASaveKeptWaitingByAnotherProgramRepaintsAndSaysWhy)
{
    const std::uint8_t b = 0x01;
    form->HexEdit->SetData(0, 1, &b, form->HexEdit->GetDataFontColor());
    write(path("image.hex"), "old image");
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->HexEdit->setFocus();
    ASSERT_EQ(form->focusWidget(), form->HexEdit) << "the hex buffer does not take the keys";
    FolderLock other;
    ASSERT_TRUE(other.lock(QFileInfo(dir.path()).canonicalFilePath(), FolderLock::Mode::Exclusive));
    WaitWatchingClock waitClock(form.get());
    PaintCounter counter(waitClock);
    KeyCounter keys;
    form->installEventFilter(&counter);
    form->HexEdit->installEventFilter(&keys);
    {
        ScopedClock scoped(waitClock);
        chooser.queueAnswer(path("image.hex"));
        keys.saving = true;
        action("File_save")->trigger();
        keys.saving = false;
    }
    form->removeEventFilter(&counter);
    EXPECT_GT(waitClock.paintsWhileWaiting(), 0) << "the window did not repaint while the save waited";
    EXPECT_EQ(keys.keysWhileSaving, 0) << "a key typed while the save waited reached the hex buffer mid-save";
    // Once the save is over, the next turn of the event loop takes the key.
    QCoreApplication::processEvents();
    form->HexEdit->removeEventFilter(&keys);
    EXPECT_EQ(keys.keys, 1) << "the key typed while the save waited is still held";
    EXPECT_EQ(boxes.texts(),
              QStringList{QStringLiteral("保存文件出错!\n另一个程序正占用文件所在的文件夹, 原文件未改动.")});
    EXPECT_EQ(read(path("image.hex")), QByteArray("old image"));
}

TEST_F(MainFormBuffer, SaveAndLoadRefuseWhatIsNoRegularFile)
{
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
    };
    const Case cases[] = {
        {"write-protected file",
         [](const QString& p) {
             write(p, "keep");
             return QFile::setPermissions(p, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
         }},
        {"FIFO", [](const QString& p) { return hostile::MakeFifo(p.toStdString()); }},
        {"directory", [](const QString& p) { return QDir().mkdir(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString target = folder.filePath("image.hex");
        ASSERT_TRUE(c.make(target));
        std::unique_ptr<hostile::FifoWatch> watch;
        if (hostile::IsFifo(target.toStdString()))
            watch = std::make_unique<hostile::FifoWatch>(target.toStdString());
        const std::uint8_t b = 0x01;
        form->HexEdit->SetData(0, 1, &b, form->HexEdit->GetDataFontColor());
        boxes.clear();

        chooser.queueAnswer(target);
        action("File_save")->trigger();
        EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("保存文件出错!")});
        EXPECT_FALSE(QFileInfo::exists(target + ".bak")) << "a refused save moves nothing";
        if (QFileInfo(target).isFile()) {
            EXPECT_EQ(read(target), QByteArray("keep"));
        }

        boxes.clear();
        chooser.queueAnswer(target);
        action("File_load")->trigger();
        if (!QFileInfo(target).isFile()) {
            EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("读取文件出错!")});
            EXPECT_EQ(byteAt(0), 0x01) << "the buffer keeps its image";
        }
        if (watch) {
            EXPECT_FALSE(watch->opened()) << "the FIFO was opened";
        }
    }
}
