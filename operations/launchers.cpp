#include "operations/launchers.h"

#include "main_window/about.h"
#include "main_window/setform.h"
#include "operations/ophost.h"
#include "operations/readform.h"
#include "platform/messagebox.h"
#include "platform/urlopener.h"
#include "protocol/targethost.h"
#include "protocol/targetlink.h"

namespace {

constexpr int kMinOscillatorMHz = 1;
constexpr int kMaxOscillatorMHz = 40;
const QString kHelpFile = QStringLiteral("V_EDE.HLP");

// The oscillator is checked for every code above 3, the no-device code too.
bool NeedsOscillator(int deviceTypeCode)
{
    return deviceTypeCode > 3;
}

bool OscillatorOk()
{
    protocol::ITargetHost& target = opHost().target();
    return CheckOscillator(target.DeviceTypeCode(), QString::fromStdString(target.OscillatorText()),
                           opHost().window());
}

} // namespace

OscillatorCheck CheckOscillatorText(const QString& text)
{
    if (text.isEmpty())
        return OscillatorCheck::Empty;
    int mhz = 0;
    if (!protocol::ParseWholeNumber(text.toStdString(), mhz) || mhz < kMinOscillatorMHz
        || mhz > kMaxOscillatorMHz)
        return OscillatorCheck::OutOfRange;
    return OscillatorCheck::Ok;
}

bool CheckOscillator(int deviceTypeCode, const QString& oscillatorText, QWidget* parent)
{
    if (!NeedsOscillator(deviceTypeCode))
        return true;
    switch (CheckOscillatorText(oscillatorText)) {
    case OscillatorCheck::Ok:
        return true;
    case OscillatorCheck::Empty:
        ShowMessage(QStringLiteral("您还没有输入振荡频率"), parent);
        return false;
    case OscillatorCheck::OutOfRange:
        ShowMessage(QStringLiteral("振荡频率必须在 1 MHZ 到 40 MHZ 之间"), parent);
        return false;
    }
    return false;
}

void Chip_readLaunch()
{
    if (!OscillatorOk())
        return;
    Read_form = new TRead_form(opHost().window());
    Read_form->exec();
    opHost().refreshChecksumPanel(QStringLiteral("应用程序出错！"));
    delete Read_form;
}

void Button_setLaunch()
{
    if (!OscillatorOk())
        return;
    Set_form = new TSet_form(opHost().window());
    Set_form->exec();
    delete Set_form;
}

void Help_aboutLaunch()
{
    frmAbout = new TfrmAbout(opHost().window());
    frmAbout->exec();
    delete frmAbout;
}

void Help_helpLaunch()
{
    urlOpener().open(programFileUrl(kHelpFile));
}
