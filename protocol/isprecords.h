// Boot-loader records: ASCII records in Intel HEX form sent raw to the
// chip's serial boot loader, which echoes each record and then answers.
// Builders and codecs are pure; IspRetry is the retry and resynchronisation
// loop that every record routine runs its exchanges in.
#ifndef ORVANE_PROTOCOL_ISPRECORDS_H
#define ORVANE_PROTOCOL_ISPRECORDS_H

#include "protocol/targethost.h"

#include <cstdint>
#include <functional>
#include <string>

namespace protocol {

// Each byte as two upper-case hex digits; dst gets 2 * n characters and no
// terminator.
void BytesToHexText(const unsigned char* src, int n, char* dst);
// '0'-'9', 'A'-'F', 'a'-'f' give their nibble; any other character 0.
unsigned char HexPairToByte(char hi, char lo);
// The value of a hex digit of either case, -1 for any other character: a
// byte of a record or a character typed in a window alike.
int HexDigitValue(char32_t c);
// True when c is a hex digit of either case.
bool IsHexDigit(char32_t c);

// Record types.
constexpr unsigned char kIspTypeData = 0x00;
constexpr unsigned char kIspTypeOscillator = 0x02;
constexpr unsigned char kIspTypeErase = 0x03;
constexpr unsigned char kIspTypeDisplay = 0x04;
constexpr unsigned char kIspTypeByteRead = 0x05;

// Functions of the byte-read record: the misc bytes (device ID) and the
// configuration bytes (security bits, status byte, boot vector).
constexpr unsigned char kIspByteReadMisc = 0x00;
constexpr unsigned char kIspByteReadConfig = 0x07;

// ':', count, address, type, the data pairs as given, checksum. The checksum
// is taken over the pairs, so the lower-case 'c' of the 4 KB erase counts
// as 0x0C.
std::string BuildIspRecord(unsigned char type, std::uint16_t address, const std::string& dataPairs);
std::string IspDataRecord(std::uint16_t address, const unsigned char* bytes, int count);
std::string IspOscillatorRecord(unsigned char mhz);
std::string IspEraseChipRecord();
std::string IspEraseBlockRecord(unsigned char blockHigh);  // 0x00, 0x20, 0x40, 0x80, 0xC0
std::string IspEraseSectorRecord(unsigned char blockBase); // 4 KB block number x 16
// Display (read) and blank-check records carry a trailing '.' that belongs
// to no pair and is not echoed.
std::string IspDisplayRecord(std::uint16_t start, std::uint16_t end);
std::string IspBlankCheckRecord(std::uint16_t start, std::uint16_t end);
std::string IspByteReadRecord(unsigned char function, unsigned char index);

// Exchange table: reply lengths and answer positions.
constexpr int kIspDataRecordLen = 43; // 16 data bytes
constexpr int kIspDataReplyLen = 46;
constexpr int kIspDisplayRecordLen = 22; // with its '.'
constexpr int kIspDisplayEchoLen = 21;
constexpr int kIspDisplayReplyLen = 62; // 16 data bytes
constexpr int kIspDisplayDataPos = 28;
constexpr int kIspBlankReplyLen = 25;
constexpr int kIspOscRecordLen = 13;
constexpr int kIspOscReplyLen = 16;
constexpr int kIspEraseRecordLen = 15;
constexpr int kIspEraseReplyLen = 15;
constexpr int kIspByteRecordLen = 15;
constexpr int kIspByteReplyLen = 20;
constexpr char kIspAccepted = '.';

inline int IspDataRecordLen(int count)
{
    return 2 * count + 11;
}
inline int IspDisplayReplyLen(int count)
{
    return 2 * count + 30;
}
inline bool IsIspRefusal(unsigned char c)
{
    return c == 'X' || c == 'R';
}

// The reply's first n characters equal the record's.
bool EchoMatches(const unsigned char* reply, const std::string& record, int n);

// What one try of a record exchange came to: the exchange's result, or a
// failure, which the retry loop answers.
struct IspTry {
    bool ended;
    int result; // a failure's: what the exchange returns once no attempt remains
};
inline IspTry IspEnded(int result)
{
    return {true, result};
}
inline IspTry IspFailed(int failureResult)
{
    return {false, failureResult};
}

// The retry loop of every record exchange. `attempt` sends the record once.
// After a failed try: SyncWithDevice; when that fails, TransferCommError;
// otherwise one of `attempts` is used up and the record is sent again, or,
// when none remain, the try's failure result is returned. `attempts` is the
// caller's, so that records may share one budget. With `abortable` the
// host's messages are served before every try, and an abort asked for ends
// the exchange with TransferCancelled.
int IspRetry(ITargetHost& host, int& attempts, bool abortable, const std::function<IspTry()>& attempt);

} // namespace protocol

#endif
