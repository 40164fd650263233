// Device ID detection ("探测 ID"): the KX-40 board answers three boot-loader
// byte reads, every other selection the board's ID frame.
#ifndef ORVANE_PROTOCOL_DEVICEID_H
#define ORVANE_PROTOCOL_DEVICEID_H

#include "protocol/targethost.h"

#include <string>

namespace protocol {

inline constexpr const char* kMsgDetectFailed = "探测失败！";

// True with the ID bytes as upper-case hex pairs joined by single spaces
// ("97 DD 00", "01 02 03 04"), the text of the message box. False on any
// failure, which the caller shows as kMsgDetectFailed. No synchronisation
// first, no rate change, no icons.
bool DetectDeviceId(ITargetHost& host, std::string& idText);

} // namespace protocol

#endif
