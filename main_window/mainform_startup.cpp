// Start-up and close of the main window: the device selection restored from
// the INI file (or the defaults), the buffer sized for the device, the port
// opened; on close the port closed and the selection written back.
#include "main_window/mainform.h"

#include "ui_Mainform.h"

#include "controls/hexedit.h"
#include "controls/statusbarex.h"
#include "operations/progform.h"
#include "platform/inifile.h"
#include "platform/messagebox.h"
#include "platform/regularfile.h"
#include "protocol/devicemodel.h"
#include "protocol/protocolconstants.h"
#include "protocol/seriallink.h"
#include "protocol/targetlink.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

const QString kSectionSort = QStringLiteral("ComboBox_sort");
const QString kSectionType = QStringLiteral("ComboBox_type");
const QString kSectionPort = QStringLiteral("ComboBox_port");
const QString kSectionRate = QStringLiteral("ComboBox_rate");
const QString kSectionOsc = QStringLiteral("ComboBox_osc");
const QString kKeyItemIndex = QStringLiteral("ItemIndex");
const QString kKeyText = QStringLiteral("Text");
const QString kMonitorImage = QStringLiteral("tessel.bin");
constexpr int kDefaultRateIndex = protocol::kRateIndex57600;

// A stored index outside the list falls back to the list's default: an
// empty selection would leave start-up without a rate to open the port at.
void selectStoredIndex(QComboBox* box, const TIniFile& ini, const QString& section, int defaultIndex)
{
    const int index = ini.ReadInteger(section, kKeyItemIndex, defaultIndex);
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : defaultIndex);
}

// The MON51 image beside the program is protected against being overwritten.
// A link of that name is left alone: it would carry the change to a file
// outside the program's folder.
void protectMonitorImage()
{
    ClearWritePermissions(QDir(Mon51Folder()).filePath(kMonitorImage));
}

} // namespace

void TMain_form::FormCreate()
{
    protectMonitorImage();
    StatusBar1->SetPanelText(2, QStringLiteral("地址:00000H"));

    const QString iniName = iniFilePath();
    if (QFileInfo::exists(iniName)) {
        const TIniFile ini(iniName);
        selectStoredIndex(ComboBox_sort, ini, kSectionSort, 0);
        if (ComboBox_sort->currentText().toStdString() == protocol::kFamilyBoard) {
            ComboBox_type->clear();
            FillBoardTypeList();
            selectStoredIndex(ComboBox_type, ini, kSectionType, 0);
            UpdateDeviceTypeCode();
            ComboBox_osc->clear();
            ComboBox_osc->addItem(QStringLiteral("11"));
            ComboBox_osc->setCurrentIndex(0);
            ComboBox_osc->setEnabled(false);
            selectStoredIndex(ComboBox_rate, ini, kSectionRate, kDefaultRateIndex);
        }
        // A port index outside the list leaves the box without a selection:
        // start-up then keeps the port the library has stored.
        const int port = ini.ReadInteger(kSectionPort, kKeyItemIndex, 0);
        ComboBox_port->setCurrentIndex(port >= 0 && port < ComboBox_port->count() ? port : -1);
    } else {
        ApplyDefaultSettings();
    }

    ApplyOscillatorRule();
    ApplyBufferSizeForType();
    HexEdit->SetReadOnly(true);
    RefreshChecksumPanel();
    ShowLinkGood();

    protocol::PortOpening opening;
    opening.baud = protocol::BaudForRateText(ComboBox_rate->currentText().toStdString());
    opening.portIndex = ComboBox_port->currentIndex();
    const std::string failure = protocol::OpenTargetPort(opening);
    if (!failure.empty()) {
        ShowMessage(QString::fromStdString(failure), this);
        ShowLinkFailed();
        return;
    }
    // The port is open: the serial debugger is shown before the main window,
    // and its closing ends the program.
    N2Click();
}

void TMain_form::ApplyDefaultSettings()
{
    ComboBox_sort->setCurrentIndex(0);
    if (ComboBox_sort->currentText().toStdString() != protocol::kFamilyBoard)
        return;
    ComboBox_type->clear();
    FillBoardTypeList();
    ComboBox_type->setCurrentIndex(0);
    UpdateDeviceTypeCode();
    ComboBox_osc->clear();
    ComboBox_osc->addItem(QStringLiteral("11"));
    ComboBox_osc->setCurrentIndex(0);
    ComboBox_osc->setEnabled(false);
    ComboBox_port->setCurrentIndex(0);
    ComboBox_rate->setCurrentIndex(kDefaultRateIndex);
}

void TMain_form::FormClose()
{
    serialLink().ClosePort();
    TIniFile ini(iniFilePath());
    const bool written = ini.WriteInteger(kSectionSort, kKeyItemIndex, ComboBox_sort->currentIndex())
                         && ini.WriteInteger(kSectionType, kKeyItemIndex, ComboBox_type->currentIndex())
                         && ini.WriteInteger(kSectionPort, kKeyItemIndex, ComboBox_port->currentIndex())
                         && ini.WriteString(kSectionOsc, kKeyText, ComboBox_osc->currentText())
                         && ini.WriteInteger(kSectionRate, kKeyItemIndex, ComboBox_rate->currentIndex());
    if (!written)
        ShowMessage(QStringLiteral("保存应用程序配置时出错"), this);
}
