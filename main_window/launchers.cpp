/*
 * Runs the read, set and About dialogs modally over the window that opHost() supplies, and opens
 * the help file. Reading and setting start only after the oscillator check passes for the target's
 * current device code and oscillator text. Each global pointer is filled before exec(), which
 * blocks until the dialog closes.
 */
#include "main_window/launchers.h"

#include "main_window/about.h"
#include "main_window/setform.h"
#include "operations/opframe.h"
#include "operations/ophost.h"
#include "operations/oscillatorcheck.h"
#include "operations/readform.h"
#include "platform/urlopener.h"
#include "protocol/targethost.h"

namespace {

const QString kHelpFile = QStringLiteral("V_EDE.HLP");

bool OscillatorOk()
{
    protocol::ITargetHost& target = opHost().target();
    return CheckOscillator(target.DeviceTypeCode(), QString::fromStdString(target.OscillatorText()),
                           opHost().window());
}

} // namespace

void Chip_readLaunch()
{
    if (!OscillatorOk())
        return;
    Read_form = new TRead_form(opHost().window());
    Read_form->exec();
    // The refresh runs however the dialog was closed, since the result of exec() is not looked at.
    opHost().refreshChecksumPanel(opframe::kAppErrorFull);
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
