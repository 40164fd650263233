/*
 * Lets a command go on when its device needs no check or its frequency text passes, and otherwise
 * shows the message that fits the refusal.
 */
#include "operations/oscillatorcheck.h"

#include "platform/messagebox.h"
#include "protocol/devicemodel.h"
#include "protocol/targetlink.h"

namespace {

constexpr int kMinOscillatorMHz = 1;
constexpr int kMaxOscillatorMHz = 40;

} // namespace

OscillatorCheck CheckOscillatorText(const QString& text)
{
    if (text.isEmpty())
        return OscillatorCheck::Empty;
    int mhz = 0;
    // Parsing comes first, so mhz is compared only when the text was a number; 1 and 40 pass, 0
    // and 41 do not.
    if (!protocol::ParseWholeNumber(text.toStdString(), mhz) || mhz < kMinOscillatorMHz
        || mhz > kMaxOscillatorMHz)
        return OscillatorCheck::OutOfRange;
    return OscillatorCheck::Ok;
}

bool CheckOscillator(int deviceTypeCode, const QString& oscillatorText, QWidget* parent)
{
    if (!protocol::NeedsOscillatorCheck(deviceTypeCode))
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
