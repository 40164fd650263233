#include "protocol/isprecords.h"

#include "protocol/targetlink.h"
#include "protocol/transferresult.h"

namespace protocol {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int Nibble(char c)
{
    const int v = HexDigitValue(static_cast<unsigned char>(c));
    return v < 0 ? 0 : v;
}

std::string Pair(unsigned char b)
{
    return std::string{kHexDigits[b >> 4], kHexDigits[b & 0x0F]};
}

std::string Address(std::uint16_t a)
{
    return Pair(static_cast<unsigned char>(a >> 8)) + Pair(static_cast<unsigned char>(a));
}

} // namespace

void BytesToHexText(const unsigned char* src, int n, char* dst)
{
    for (int i = 0; i < n; ++i) {
        dst[2 * i] = kHexDigits[src[i] >> 4];
        dst[2 * i + 1] = kHexDigits[src[i] & 0x0F];
    }
}

unsigned char HexPairToByte(char hi, char lo)
{
    return static_cast<unsigned char>(Nibble(hi) << 4 | Nibble(lo));
}

int HexDigitValue(char32_t c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'A' && c <= 'F')
        return int(c - 'A') + 10;
    if (c >= 'a' && c <= 'f')
        return int(c - 'a') + 10;
    return -1;
}

bool IsHexDigit(char32_t c)
{
    return HexDigitValue(c) >= 0;
}

std::string BuildIspRecord(unsigned char type, std::uint16_t address, const std::string& dataPairs)
{
    std::string record = ":" + Pair(static_cast<unsigned char>(dataPairs.size() / 2)) + Address(address)
                         + Pair(type) + dataPairs;
    unsigned sum = 0;
    for (std::size_t i = 1; i + 1 < record.size(); i += 2)
        sum += HexPairToByte(record[i], record[i + 1]);
    return record + Pair(static_cast<unsigned char>(0u - sum));
}

std::string IspDataRecord(std::uint16_t address, const unsigned char* bytes, int count)
{
    std::string pairs(static_cast<std::size_t>(2 * count), '0');
    BytesToHexText(bytes, count, &pairs[0]);
    return BuildIspRecord(kIspTypeData, address, pairs);
}

std::string IspOscillatorRecord(unsigned char mhz)
{
    return BuildIspRecord(kIspTypeOscillator, 0, Pair(mhz));
}

std::string IspEraseChipRecord()
{
    return BuildIspRecord(kIspTypeErase, 0, "0700");
}

std::string IspEraseBlockRecord(unsigned char blockHigh)
{
    return BuildIspRecord(kIspTypeErase, 0, "01" + Pair(blockHigh));
}

std::string IspEraseSectorRecord(unsigned char blockBase)
{
    // The boot loader takes the 4 KB sub-code as '0' and a lower-case 'c'.
    return BuildIspRecord(kIspTypeErase, 0, "0c" + Pair(blockBase));
}

std::string IspDisplayRecord(std::uint16_t start, std::uint16_t end)
{
    return BuildIspRecord(kIspTypeDisplay, 0, Address(start) + Address(end) + "00") + ".";
}

std::string IspBlankCheckRecord(std::uint16_t start, std::uint16_t end)
{
    return BuildIspRecord(kIspTypeDisplay, 0, Address(start) + Address(end) + "01") + ".";
}

std::string IspByteReadRecord(unsigned char function, unsigned char index)
{
    return BuildIspRecord(kIspTypeByteRead, 0, Pair(function) + Pair(index));
}

bool EchoMatches(const unsigned char* reply, const std::string& record, int n)
{
    for (int i = 0; i < n; ++i) {
        if (reply[i] != static_cast<unsigned char>(record[static_cast<std::size_t>(i)]))
            return false;
    }
    return true;
}

int IspRetry(ITargetHost& host, int& attempts, bool abortable, const std::function<IspTry()>& attempt)
{
    for (;;) {
        if (abortable) {
            host.ProcessMessages();
            if (host.AbortRequested())
                return TransferCancelled;
        }
        const IspTry t = attempt();
        if (t.ended)
            return t.result;
        if (SyncWithDevice(host) != 'U')
            return TransferCommError;
        if (--attempts <= 0)
            return t.result;
    }
}

} // namespace protocol
