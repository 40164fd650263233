// Target link: mode lines and reset pulses, boot-loader synchronisation, the
// board rate, the opening of the port at start-up and on the user's port and
// rate changes. All talk to the port through serialLink() and to the main
// window through an ITargetHost.
#ifndef ORVANE_PROTOCOL_TARGETLINK_H
#define ORVANE_PROTOCOL_TARGETLINK_H

#include "protocol/targethost.h"

#include <string>
#include <vector>

namespace protocol {

// Items of the main window's lists: "2400" .. "115200" and "COM1" .. "COM4".
const std::vector<std::string>& RateListItems();
const std::vector<std::string>& PortListItems();

// Messages of the port and rate changes.
inline constexpr const char* kMsgSetPortFailed = "设置串口失败!";
inline constexpr const char* kMsgOpenPortFailed = "打开串口失败!";
inline constexpr const char* kMsgFrameHeadFailed = "帧起始符设置失败!";

// IsKx40Board for the host's family text and type code.
bool IsKx40Board(const ITargetHost& host);

// DTR set (boot loader) or clear (user program), then the reset pulse of the
// selected target on RTS.
void EnterIspMode(ITargetHost& host);
void EnterRunMode(ITargetHost& host);

// Brings the boot loader into step: nine tries, the last three at 9600 baud
// (the fall-back stays in force). Returns 'U' on success, another character
// when the boot loader did not answer. Shows the link icons.
char SyncWithDevice(ITargetHost& host);

// Puts the port back at 57600 baud unless the rate list already shows it.
void RestoreDefaultBaud(ITargetHost& host);

// The rate list's text as a baud rate: its whole number, 57600 when that is
// 0 or the text is none.
int BaudForRateText(const std::string& rateText);

// One opening of the port, as start-up and the port and rate changes make it.
struct PortOpening {
    bool reopen = false; // close the port first
    int baud = 0;        // 0: the library keeps its stored rate
    int portIndex = -1;  // an item of the port list; any other keeps the stored port
    const char* headRefused = kMsgSetPortFailed;
};

// Closes the port when asked, sets the rate and the port, opens the port and
// sets the frame head, stopping at the first step that fails. The result is
// that step's message, or an empty string when every step succeeded. It
// shows no icon: start-up shows the message before the red icon.
std::string OpenTargetPort(const PortOpening& how);

// The link sequences of ComboBox_portChange and ComboBox_rateChange. They
// set the link icons; the result is the text of the message box to show, or
// an empty string when every step succeeded.
std::string ApplyPortChange(ITargetHost& host, int portIndex);
std::string ApplyRateChange(ITargetHost& host, const std::string& rateText);

// A whole decimal number (optional sign, no other characters); false otherwise.
bool ParseWholeNumber(const std::string& text, int& value);

} // namespace protocol

#endif
