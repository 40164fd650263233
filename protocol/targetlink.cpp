/*
 * Switches the target between boot loader and user program, finds a rate at which the boot loader
 * answers, and opens or reopens the serial port. Synchronisation may leave the port and the host's
 * rate list at 9600; RestoreDefaultBaud later reads that list to decide whether to go back to the
 * board rate. Port and rate changes both fill a PortOpening, run it through OpenTargetPort and
 * show the outcome on the link icons.
 */
#include "protocol/targetlink.h"

#include "platform/clock.h"
#include "protocol/devicemodel.h"
#include "protocol/protocolconstants.h"
#include "protocol/seriallink.h"

#include <climits>

namespace protocol {

namespace {

enum class Mode { Isp, Run };

// DTR has to be settled before the RTS pulse, because the target is reset into the mode that DTR
// selects. The KX40 and XA branches pulse RTS high and leave it clear; the last branch pulses it
// the other way round.
void EnterMode(ITargetHost& host, Mode mode)
{
    ISerialLink& link = serialLink();
    Clock& clock = appClock();
    const bool kx40 = IsKx40Board(host);
    const int code = host.DeviceTypeCode();

    if (mode == Mode::Isp)
        link.SetDTR();
    else
        link.ClrDTR();
    clock.sleep(kModeSettleMs);

    if (kx40) {
        link.SetRTS();
        clock.sleep(kKx40ResetHighMs);
        link.ClrRTS();
        clock.sleep(kKx40ResetAfterMs);
    } else if (IsXaDevice(code)) {
        link.SetRTS();
        clock.sleep(kXaResetHighMs);
        link.ClrRTS();
        clock.sleep(kXaResetAfterMs);
    } else {
        // RTS stays set afterwards.
        link.ClrRTS();
        clock.sleep(kResetLowMs);
        link.SetRTS();
        clock.sleep(kResetAfterMs);
    }
}

// Results are not passed on, so callers cannot tell from this whether the port opened.
void ReopenAt(int baud)
{
    ISerialLink& link = serialLink();
    link.ClosePort();
    link.SetCommBaud(baud);
    link.OpenPort(kDataBits, kStopBitsOne, kParityNone);
}

// Reads and drops what still arrives until the line has been quiet for
// kSyncQuietMs: late echoes of the sync character.
void DropLateEchoes(ISerialLink& link)
{
    unsigned char stray = 0;
    // A return of 0 means a byte was read. The cap on the count keeps a line that never falls
    // quiet from holding the caller here.
    for (int i = 0; i < kSyncMaxLateEchoes && link.ReadBlock(&stray, 1, kSyncQuietMs) == 0; ++i) {
    }
}

// The icons after a port or rate change: red on a failure, green otherwise.
std::string ShowOpening(ITargetHost& host, const std::string& message)
{
    if (message.empty())
        host.ShowLinkGood();
    else
        host.ShowLinkFailed();
    return message;
}

} // namespace

const std::vector<std::string>& RateListItems()
{
    // The order is tied to kRateIndex9600 and kRateIndex57600, which are positions in this list.
    static const std::vector<std::string> items{"2400", "4800", "9600", "19200", "38400", "57600", "115200"};
    return items;
}

const std::vector<std::string>& PortListItems()
{
    // The order matters: OpenTargetPort takes position + 1 as the port number.
    static const std::vector<std::string> items{"COM1", "COM2", "COM3", "COM4"};
    return items;
}

bool IsKx40Board(const ITargetHost& host)
{
    return IsKx40Board(host.FamilyText(), host.DeviceTypeCode());
}

void EnterIspMode(ITargetHost& host)
{
    EnterMode(host, Mode::Isp);
}

void EnterRunMode(ITargetHost& host)
{
    EnterMode(host, Mode::Run);
}

// Returns 'U' on success whichever character was sent. On failure an XA chip gives a space; other
// codes give the last byte received, or the initial 'A' if nothing arrived.
char SyncWithDevice(ITargetHost& host)
{
    ISerialLink& link = serialLink();
    Clock& clock = appClock();
    const int code = host.DeviceTypeCode();
    const unsigned char sent = static_cast<unsigned char>(SyncCharForCode(code));

    EnterIspMode(host);
    clock.sleep(kSyncSettleMs);

    // One reply byte for all nine tries: it only changes when a byte arrives.
    unsigned char reply = 'A';
    const int tries = 3 * kSyncTriesPerStage;
    for (int t = 1; t <= tries; ++t) {
        // With three tries per stage, the second reset comes before try 4 and the change to 9600
        // before try 7.
        if (t == kSyncTriesPerStage + 1) {
            EnterIspMode(host);
        } else if (t == 2 * kSyncTriesPerStage + 1) {
            // The boot loader may not follow the chosen rate: try the lowest
            // one it always supports.
            ReopenAt(kFallbackBaud);
            // Keeps the host's rate text in step with the port; RestoreDefaultBaud depends on it.
            host.SetRateIndex(kRateIndex9600);
            EnterIspMode(host);
        }
        link.SendData(&sent, &reply, 1, kSyncTryTimeoutMs, 1, '\r', true, 1);
        if (t == tries)
            clock.sleep(kSyncLastReplyWaitMs);
        if (reply == sent) {
            // The echo taken may be an earlier try's, late; then this try's
            // own is still on its way.
            if (t > 1)
                DropLateEchoes(link);
            host.ShowLinkGood();
            return 'U';
        }
    }
    host.ShowLinkFailed();
    return IsXaChip(code) ? ' ' : static_cast<char>(reply);
}

void RestoreDefaultBaud(ITargetHost& host)
{
    // Judges by the list text, not by the port itself, and leaves the icons alone when there is
    // nothing to change.
    if (host.RateText() == "57600")
        return;
    ReopenAt(kBoardBaud);
    host.SetRateIndex(kRateIndex57600);
    host.ShowLinkGood();
}

int BaudForRateText(const std::string& rateText)
{
    int rate = 0;
    // Text that does not parse, or a zero, falls back to the board rate, so OpenTargetPort does
    // not take the result for its "leave the rate" value of 0.
    if (!ParseWholeNumber(rateText, rate) || rate == 0)
        rate = kBoardBaud;
    return rate;
}

// Returns an empty string on success, otherwise the message of the first step that failed; later
// steps are then skipped. Rate and port are set before the opening, the frame head after it.
std::string OpenTargetPort(const PortOpening& how)
{
    ISerialLink& link = serialLink();
    if (how.reopen)
        link.ClosePort();
    if (how.baud != 0 && !link.SetCommBaud(how.baud))
        return kMsgSetPortFailed;
    // An index outside the list keeps the port already set; index 0 selects port 1.
    if (how.portIndex >= 0 && how.portIndex < static_cast<int>(PortListItems().size())
        && !link.SetCommPort(how.portIndex + 1))
        return kMsgSetPortFailed;
    if (link.OpenPort(kDataBits, kStopBitsOne, kParityNone) != 0)
        return kMsgOpenPortFailed;
    if (!link.SetFrameHead(kFrameHead))
        return how.headRefused;
    return std::string();
}

std::string ApplyPortChange(ITargetHost& host, int portIndex)
{
    PortOpening how;
    how.reopen = true;
    how.portIndex = portIndex;
    return ShowOpening(host, OpenTargetPort(how));
}

std::string ApplyRateChange(ITargetHost& host, const std::string& rateText)
{
    PortOpening how;
    how.reopen = true;
    how.baud = BaudForRateText(rateText);
    how.headRefused = kMsgFrameHeadFailed;
    return ShowOpening(host, OpenTargetPort(how));
}

// Accepts an optional sign followed by decimal digits, with no spaces. value is written only on
// success, so a caller's default survives a refusal.
bool ParseWholeNumber(const std::string& text, int& value)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch < '0' || ch > '9')
            return false;
        v = v * 10 + (ch - '0');
        // Checked after each digit, so the long long cannot overflow however long the text is:
        // "2147483648" is refused at its last digit.
        if (v > INT_MAX)
            return false;
    }
    value = static_cast<int>(negative ? -v : v);
    return true;
}

} // namespace protocol
