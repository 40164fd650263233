// Configuration bytes of the Philips boot loader: security bits, status
// byte and boot vector, read with the misc-read record (type 05, function
// 07) and written with misc-write records (type 03).
#ifndef ORVANE_OPERATIONS_ISPCONFIG_H
#define ORVANE_OPERATIONS_ISPCONFIG_H

#include <string>

namespace protocol {
class ITargetHost;
}

namespace ispconfig {

// Selection codes of the misc read, function 07.
constexpr unsigned char kReadSecurity = 0x00;
constexpr unsigned char kReadStatus = 0x01;
constexpr unsigned char kReadVector = 0x02;

// Security bits 1 to 3. Which bits of the byte the loader reports for them
// stand for which security bit is not known: the byte is shown as it comes,
// never taken apart.
constexpr int kSecurityBits = 3;

// The boot loader's entry in the boot ROM is FC00h: with a non-zero status
// byte a reset jumps to the boot vector's page, so FCh reaches the loader.
constexpr unsigned char kLoaderVector = 0xFC;
// What erasing the boot vector and status byte leaves in both.
constexpr unsigned char kErasedByte = 0xFF;

struct Config {
    unsigned char status = 0;
    unsigned char vector = 0;
    unsigned char security = 0; // as the loader reports it
};

std::string ReadRecord(unsigned char select);
// Erase the boot vector and the status byte (function 04).
std::string EraseVectorStatusRecord();
// Program the status byte (function 06, select 00) or boot vector (06, 01).
std::string ProgramStatusRecord(unsigned char value);
std::string ProgramVectorRecord(unsigned char value);
// Program security bit 1 (no programming), 2 (no verify) or 3 (no
// external memory): function 05, select 00 .. 02.
std::string ProgramSecurityRecord(int bit);

// 0 with the byte in value; 1 refused or a bad answer; 2 communication
// error (after three attempts with resynchronisation, as every record).
int ReadConfigByte(protocol::ITargetHost& host, unsigned char select, unsigned char& value);
// Status byte, boot vector and security bits, in that order; stops at the
// first failure with its result.
int ReadConfig(protocol::ITargetHost& host, Config& config);
// Sends one misc-write record: 0 accepted ('.'), 1 refused, 2 communication.
int WriteConfigRecord(protocol::ITargetHost& host, const std::string& record);

} // namespace ispconfig

#endif
