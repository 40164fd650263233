/*
 * Reads the device ID of the connected target and turns it into text. A target that IsKx40Board
 * accepts gives three bytes, one ReadIspMiscByte call each; others give four through ReadDeviceId.
 * idText is set only after a complete read, so a failure leaves it unchanged.
 */
#include "protocol/deviceid.h"

#include "protocol/boardframes.h"
#include "protocol/isprecords.h"
#include "protocol/ispread.h"
#include "protocol/targetlink.h"

#include <array>

namespace protocol {

namespace {

constexpr int kKx40IdBytes = 3;

std::string JoinPairs(const unsigned char* bytes, int n)
{
    std::string text;
    for (int i = 0; i < n; ++i) {
        char pair[2];
        BytesToHexText(bytes + i, 1, pair);
        if (i > 0)
            text += ' ';
        // The pair has no terminating zero, hence the explicit length.
        text.append(pair, 2);
    }
    return text;
}

} // namespace

bool DetectDeviceId(ITargetHost& host, std::string& idText)
{
    std::array<unsigned char, 4> id{};
    if (IsKx40Board(host)) {
        for (int index = 0; index < kKx40IdBytes; ++index) {
            if (ReadIspMiscByte(host, static_cast<unsigned char>(index), id[static_cast<std::size_t>(index)])
                != IspByteRead)
                return false;
        }
        idText = JoinPairs(id.data(), kKx40IdBytes);
        return true;
    }
    if (!ReadDeviceId(id))
        return false;
    idText = JoinPairs(id.data(), static_cast<int>(id.size()));
    return true;
}

} // namespace protocol
