#include "protocol/ispconfig.h"

#include "protocol/devicemodel.h"
#include "protocol/isprecords.h"
#include "protocol/ispread.h"
#include "protocol/protocolconstants.h"
#include "protocol/seriallink.h"
#include "protocol/transferresult.h"

namespace protocol {

namespace {

constexpr unsigned char kFunctionEraseVector = 0x04;
constexpr unsigned char kFunctionProgramSecurity = 0x05;
constexpr unsigned char kFunctionProgramByte = 0x06;
constexpr unsigned char kSelectStatus = 0x00;
constexpr unsigned char kSelectVector = 0x01;

std::string Pair(unsigned char b)
{
    char text[2];
    BytesToHexText(&b, 1, text);
    return std::string(text, 2);
}

std::string MiscWriteRecord(unsigned char function, unsigned char select)
{
    return BuildIspRecord(kIspTypeErase, 0, Pair(function) + Pair(select));
}

std::string MiscWriteRecord(unsigned char function, unsigned char select, unsigned char value)
{
    return BuildIspRecord(kIspTypeErase, 0, Pair(function) + Pair(select) + Pair(value));
}

int ReadConfigByte(ITargetHost& host, unsigned char select, unsigned char& value)
{
    switch (ReadIspByte(host, kIspByteReadConfig, select, value)) {
    case IspByteRead:
        return TransferDone;
    case IspByteRefused:
        return TransferRefused;
    default:
        return TransferCommError;
    }
}

} // namespace

bool TakesIspConfigRecords(int deviceTypeCode)
{
    return IsBootLoaderFamily(deviceTypeCode) && !IsXaChip(deviceTypeCode);
}

IspResetTarget ResetTargetOf(const IspConfig& config)
{
    if (config.status == 0)
        return IspResetTarget::UserProgram;
    return config.vector == kIspLoaderVector ? IspResetTarget::Loader : IspResetTarget::MissesLoader;
}

std::string IspConfigReadRecord(unsigned char select)
{
    return IspByteReadRecord(kIspByteReadConfig, select);
}

std::string IspEraseVectorStatusRecord()
{
    return MiscWriteRecord(kFunctionEraseVector, 0x00);
}

std::string IspProgramStatusRecord(unsigned char value)
{
    return MiscWriteRecord(kFunctionProgramByte, kSelectStatus, value);
}

std::string IspProgramVectorRecord(unsigned char value)
{
    return MiscWriteRecord(kFunctionProgramByte, kSelectVector, value);
}

std::string IspProgramSecurityRecord(int bit)
{
    return MiscWriteRecord(kFunctionProgramSecurity, static_cast<unsigned char>(bit - 1));
}

std::vector<std::string> PlanConfigWrite(const IspConfig& before, const IspConfigWanted& wanted)
{
    std::vector<std::string> records;
    IspConfig planned = before;
    if ((before.status & wanted.status) != wanted.status
        || (before.vector & wanted.vector) != wanted.vector) {
        records.push_back(IspEraseVectorStatusRecord());
        planned.status = planned.vector = kIspErasedConfigByte;
    }
    // Status 00h runs the user's code whatever the vector, so it goes first
    // when it is wanted: a vector record that fails after it cannot leave a
    // reset that misses the loader. Any other status sends a reset through
    // the vector, which then goes first.
    const bool statusFirst = wanted.status == 0;
    if (statusFirst && planned.status != wanted.status)
        records.push_back(IspProgramStatusRecord(wanted.status));
    if (planned.vector != wanted.vector)
        records.push_back(IspProgramVectorRecord(wanted.vector));
    if (!statusFirst && planned.status != wanted.status)
        records.push_back(IspProgramStatusRecord(wanted.status));
    for (int b = 1; b <= kIspSecurityBits; ++b)
        if (wanted.securityBits[std::size_t(b - 1)])
            records.push_back(IspProgramSecurityRecord(b));
    return records;
}

int ReadIspConfig(ITargetHost& host, IspConfig& config)
{
    int r = ReadConfigByte(host, kIspConfigStatus, config.status);
    if (r == TransferDone)
        r = ReadConfigByte(host, kIspConfigVector, config.vector);
    if (r == TransferDone)
        r = ReadConfigByte(host, kIspConfigSecurity, config.security);
    return r;
}

int WriteIspConfigRecord(ITargetHost& host, const std::string& record)
{
    // The echo, then '.' for accepted.
    const int len = int(record.size());
    std::vector<unsigned char> reply;
    int attempts = kIspAttempts;
    const int r = IspRetry(host, attempts, false, [&] {
        reply.assign(std::size_t(len + 1), 0);
        const int sent =
            serialLink().SendData(reinterpret_cast<const unsigned char*>(record.data()), reply.data(), len,
                                  kIspRecordTimeoutMs, len + 1, kIspAccepted, true, int(reply.size()));
        if (sent != 0)
            return IspFailed(TransferCommError);
        if (EchoMatches(reply.data(), record, len))
            return IspEnded(TransferDone);
        return IspFailed(TransferRefused);
    });
    if (r != TransferDone)
        return r;
    // A refusal after a good echo ends the write at once.
    return reply[std::size_t(len)] == kIspAccepted ? TransferDone : TransferRefused;
}

} // namespace protocol
