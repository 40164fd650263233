#include "operations/ispconfig.h"

#include "protocol/isprecords.h"
#include "protocol/seriallink.h"
#include "protocol/transferresult.h"

#include <cstring>
#include <vector>

namespace ispconfig {

namespace {

constexpr int kAttempts = 3;
constexpr int kReadTimeoutMs = 600;
constexpr int kWriteTimeoutMs = 1000;
constexpr unsigned char kFunctionReadConfig = 0x07;
constexpr unsigned char kFunctionEraseVector = 0x04;
constexpr unsigned char kFunctionProgramSecurity = 0x05;
constexpr unsigned char kFunctionProgramByte = 0x06;

std::string Pair(unsigned char b)
{
    char text[2];
    protocol::BytesToHexText(&b, 1, text);
    return std::string(text, 2);
}

// One exchange with the resynchronisation rule of every record: the reply
// is the echo of the record followed by `answerLen` characters.
int Exchange(protocol::ITargetHost& host, const std::string& record, int answerLen, int timeoutMs,
             std::vector<unsigned char>& reply)
{
    const int len = int(record.size());
    int attempts = kAttempts;
    return protocol::IspRetry(host, attempts, false, [&] {
        reply.assign(std::size_t(len + answerLen), 0);
        const int r = serialLink().SendData(reinterpret_cast<const unsigned char*>(record.data()),
                                            reply.data(), len, timeoutMs, len + answerLen,
                                            protocol::kIspAccepted, true, int(reply.size()));
        if (r != 0)
            return protocol::IspFailed(protocol::TransferCommError);
        if (protocol::EchoMatches(reply.data(), record, len))
            return protocol::IspEnded(protocol::TransferDone);
        return protocol::IspFailed(protocol::TransferRefused);
    });
}

} // namespace

std::string ReadRecord(unsigned char select)
{
    return protocol::BuildIspRecord(protocol::kIspTypeByteRead, 0, Pair(kFunctionReadConfig) + Pair(select));
}

std::string EraseVectorStatusRecord()
{
    return protocol::BuildIspRecord(protocol::kIspTypeErase, 0, Pair(kFunctionEraseVector) + "00");
}

std::string ProgramStatusRecord(unsigned char value)
{
    return protocol::BuildIspRecord(protocol::kIspTypeErase, 0,
                                    Pair(kFunctionProgramByte) + "00" + Pair(value));
}

std::string ProgramVectorRecord(unsigned char value)
{
    return protocol::BuildIspRecord(protocol::kIspTypeErase, 0,
                                    Pair(kFunctionProgramByte) + "01" + Pair(value));
}

std::string ProgramSecurityRecord(int bit)
{
    return protocol::BuildIspRecord(protocol::kIspTypeErase, 0,
                                    Pair(kFunctionProgramSecurity)
                                        + Pair(static_cast<unsigned char>(bit - 1)));
}

int ReadConfigByte(protocol::ITargetHost& host, unsigned char select, unsigned char& value)
{
    // Echo, two hex digits, '.'.
    std::vector<unsigned char> reply;
    const std::string record = ReadRecord(select);
    const int r = Exchange(host, record, 3, kReadTimeoutMs, reply);
    if (r != protocol::TransferDone)
        return r;
    const std::size_t at = record.size();
    const char hi = char(reply[at]);
    const char lo = char(reply[at + 1]);
    if (protocol::IsIspRefusal(reply[at]) || reply[at + 2] != protocol::kIspAccepted
        || !protocol::IsHexDigit(hi) || !protocol::IsHexDigit(lo))
        return protocol::TransferRefused;
    value = protocol::HexPairToByte(hi, lo);
    return protocol::TransferDone;
}

int ReadConfig(protocol::ITargetHost& host, Config& config)
{
    int r = ReadConfigByte(host, kReadStatus, config.status);
    if (r == protocol::TransferDone)
        r = ReadConfigByte(host, kReadVector, config.vector);
    if (r == protocol::TransferDone)
        r = ReadConfigByte(host, kReadSecurity, config.security);
    return r;
}

int WriteConfigRecord(protocol::ITargetHost& host, const std::string& record)
{
    std::vector<unsigned char> reply;
    const int r = Exchange(host, record, 1, kWriteTimeoutMs, reply);
    if (r != protocol::TransferDone)
        return r;
    return reply[record.size()] == protocol::kIspAccepted ? protocol::TransferDone
                                                          : protocol::TransferRefused;
}

} // namespace ispconfig
