// Boot-loader records: ASCII records in Intel HEX form sent raw to the
// chip's serial boot loader, which echoes each record and then answers.
// Builders and codecs are pure; IspAfterFailure is the resynchronisation
// rule that every record routine applies after a failed exchange.
#ifndef ORVANE_PROTOCOL_ISPRECORDS_H
#define ORVANE_PROTOCOL_ISPRECORDS_H

#include "protocol/targethost.h"

#include <cstdint>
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

// ':', count, address, type, the data pairs as given, checksum. The checksum
// is taken over the pairs, so the lower-case 'c' of the 4 KB erase counts
// as 0x0C.
std::string BuildIspRecord(unsigned char type, std::uint16_t address,
                           const std::string& dataPairs);
std::string IspDataRecord(std::uint16_t address, const unsigned char* bytes, int count);
std::string IspOscillatorRecord(unsigned char mhz);
std::string IspEraseChipRecord();
std::string IspEraseBlockRecord(unsigned char blockHigh);   // 0x00, 0x20, 0x40, 0x80, 0xC0
std::string IspEraseSectorRecord(unsigned char blockBase);  // 4 KB block number x 16
// Display (read) and blank-check records carry a trailing '.' that belongs
// to no pair and is not echoed.
std::string IspDisplayRecord(std::uint16_t start, std::uint16_t end);
std::string IspBlankCheckRecord(std::uint16_t start, std::uint16_t end);
std::string IspByteReadRecord(unsigned char index);

// Exchange table: reply lengths and answer positions.
constexpr int kIspDataRecordLen = 43;        // 16 data bytes
constexpr int kIspDataReplyLen = 46;
constexpr int kIspDisplayRecordLen = 22;     // with its '.'
constexpr int kIspDisplayEchoLen = 21;
constexpr int kIspDisplayReplyLen = 62;      // 16 data bytes
constexpr int kIspDisplayDataPos = 28;
constexpr int kIspBlankReplyLen = 25;
constexpr int kIspOscRecordLen = 13;
constexpr int kIspOscReplyLen = 16;
constexpr int kIspEraseRecordLen = 15;
constexpr int kIspEraseReplyLen = 15;
constexpr int kIspByteRecordLen = 15;
constexpr int kIspByteReplyLen = 20;
constexpr char kIspAccepted = '.';

inline int IspDataRecordLen(int count) { return 2 * count + 11; }
inline int IspDataReplyLen(int count) { return 2 * count + 14; }
inline int IspDisplayReplyLen(int count) { return 2 * count + 30; }
inline bool IsIspRefusal(unsigned char c) { return c == 'X' || c == 'R'; }

// The reply's first n characters equal the record's.
bool EchoMatches(const unsigned char* reply, const std::string& record, int n);

// The resynchronisation rule after a failed exchange: SyncWithDevice; when it
// fails, TransferCommError; otherwise one attempt is used up and, when none
// remain, failureResult. kIspResend means: send the same record again.
constexpr int kIspResend = -1;
int IspAfterFailure(ITargetHost& host, int& attempts, int failureResult);

} // namespace protocol

#endif
