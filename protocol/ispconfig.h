// Configuration bytes of the Philips boot loader: security bits, status
// byte and boot vector, read with the byte-read record (type 05, function
// 07) and written with misc-write records (type 03). PlanConfigWrite decides
// which records a write takes and in which order; it is pure.
#ifndef ORVANE_PROTOCOL_ISPCONFIG_H
#define ORVANE_PROTOCOL_ISPCONFIG_H

#include "protocol/targethost.h"

#include <array>
#include <string>
#include <vector>

namespace protocol {

// Selection codes of the configuration read.
constexpr unsigned char kIspConfigSecurity = 0x00;
constexpr unsigned char kIspConfigStatus = 0x01;
constexpr unsigned char kIspConfigVector = 0x02;

// Security bits 1 to 3. Which bits of the byte the loader reports for them
// stand for which security bit is not known: the byte is shown as it comes,
// never taken apart.
constexpr int kIspSecurityBits = 3;

// The boot loader's entry in the boot ROM is FC00h: with a non-zero status
// byte a reset jumps to the boot vector's page, so FCh reaches the loader.
constexpr unsigned char kIspLoaderVector = 0xFC;
// What erasing the boot vector and status byte leaves in both.
constexpr unsigned char kIspErasedConfigByte = 0xFF;

struct IspConfig {
    unsigned char status = 0;
    unsigned char vector = 0;
    unsigned char security = 0; // as the loader reports it
};

// What the user asks a write for; security bit n is securityBits[n - 1].
struct IspConfigWanted {
    unsigned char status = 0;
    unsigned char vector = 0;
    std::array<bool, kIspSecurityBits> securityBits{};
};

// The loader's records for the configuration bytes are those of the 80C51
// chips; the XA chip's loader does not take them.
bool TakesIspConfigRecords(int deviceTypeCode);

// Where a reset of a chip holding `config` goes: status 00h runs the user's
// code, otherwise the reset follows the vector into the boot ROM, which
// reaches the loader only at FCh.
enum class IspResetTarget { UserProgram, Loader, MissesLoader };
IspResetTarget ResetTargetOf(const IspConfig& config);

std::string IspConfigReadRecord(unsigned char select);
// Erase the boot vector and the status byte (function 04).
std::string IspEraseVectorStatusRecord();
// Program the status byte (function 06, select 00) or boot vector (06, 01).
std::string IspProgramStatusRecord(unsigned char value);
std::string IspProgramVectorRecord(unsigned char value);
// Program security bit 1 (no programming), 2 (no verify) or 3 (no
// external memory): function 05, select 00 .. 02.
std::string IspProgramSecurityRecord(int bit);

// The records that take a chip holding `before` to `wanted`, in the order
// they are sent. Flash bits only go from 1 to 0: the two bytes are erased
// (to FFh) only when programming alone cannot reach the new values. The
// two bytes go in the order that never passes through a reset that misses
// the loader where the other order would not (the erased state aside, whose
// vector FFh leads to FF00h): status first when the wanted status is 00h
// (the reset then runs the user's code, whatever the vector), the vector
// first otherwise. The security bits come last. Every wanted security bit
// is sent: the byte the chip reports does not tell which bits it already has.
std::vector<std::string> PlanConfigWrite(const IspConfig& before, const IspConfigWanted& wanted);

// Status byte, boot vector and security byte, in that order, each with the
// byte read (ReadIspByte, function 07); stops at the first failure with its
// result: TransferDone, TransferRefused (refused or a bad answer) or
// TransferCommError.
int ReadIspConfig(ITargetHost& host, IspConfig& config);
// Sends one misc-write record: TransferDone when accepted ('.'),
// TransferRefused, or TransferCommError (after the attempts of every record,
// with resynchronisation).
int WriteIspConfigRecord(ITargetHost& host, const std::string& record);

} // namespace protocol

#endif
