// The real main window as the host of the dialogs it opens, with message
// boxes, tones and the clock replaced and the INI file in a temporary folder.
#ifndef ORVANE_TESTS_MAIN_WINDOW_HOSTFIXTURE_H
#define ORVANE_TESTS_MAIN_WINDOW_HOSTFIXTURE_H

#include "tests/support/opdialog/opfixture.h"

#include "main_window/mainform.h"
#include "platform/beep.h"
#include "protocol/seriallink.h"

#include <QComboBox>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <string>

// The main window is the dialogs' host here, as in the program.
class MainWindowHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setIniFilePath(dir.filePath(QStringLiteral("orvane.INI")));
        form = std::make_unique<TMain_form>();
        Main_form = form.get();
    }
    void TearDown() override
    {
        serialLink().ClosePort();
        form.reset();
        setIniFilePath(QString());
    }
    void chooseType(const QString& family, int index)
    {
        form->ComboBox_sort->clear();
        form->ComboBox_sort->addItem(family);
        form->ComboBox_type->clear();
        if (family == QStringLiteral("PHILIPS MCU"))
            form->FillChipTypeList();
        else
            form->FillBoardTypeList();
        form->ComboBox_type->setCurrentIndex(index);
        form->ComboBox_typeClick();
    }
    void openPort(const std::string& path)
    {
        setenv("KESTRIN_COM1", path.c_str(), 1);
        ISerialLink& link = serialLink();
        link.ClosePort();
        ASSERT_TRUE(link.SetCommPort(1));
        ASSERT_TRUE(link.SetCommBaud(57600));
        ASSERT_EQ(link.OpenPort(8, 0, 0), 0);
        ASSERT_TRUE(link.SetFrameHead(0x52));
        form->ComboBox_rate->setCurrentIndex(form->ComboBox_rate->findText(QStringLiteral("57600")));
    }

    QTemporaryDir dir;
    RecordingMessageBoxes boxes;
    ScopedMessageBoxes boxesGuard{boxes};
    RecordingBeeper beeps;
    ScopedBeeper beepGuard{beeps};
    FakeClock clock;
    ScopedClock clockGuard{clock};
    std::unique_ptr<TMain_form> form;
};

#endif
