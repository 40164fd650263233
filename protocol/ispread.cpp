#include "protocol/ispread.h"

#include "platform/clock.h"
#include "protocol/isprecords.h"
#include "protocol/memorymap.h"
#include "protocol/protocolconstants.h"
#include "protocol/seriallink.h"
#include "serial_link/kestrin.h"

#include <cstring>

namespace protocol {

namespace {

constexpr char kUnusedTerminator = '\r'; // never used: every reply has a fixed length
constexpr char kByteReadTerminator = '.';
constexpr int kBlankAnswerPos = 21;
constexpr int kBlankAddressDigits = 4;
constexpr int kByteAnswerPos = 15;
constexpr int kByteEndPos = 17;

// The line a display record answers after its echo: CR LF, the record's
// start address as four hex digits, '=', the data pairs, CR LF. Anything
// else means characters were lost or added on the line, and the data
// would be shifted.
bool DisplayLineIntact(const unsigned char* reply, std::uint16_t address, int count)
{
    const unsigned char* line = reply + kIspDisplayEchoLen;
    if (line[0] != '\r' || line[1] != '\n' || line[6] != '=')
        return false;
    int named = 0;
    for (int i = 2; i < 6; ++i) {
        const int v = HexDigitValue(line[i]);
        if (v < 0)
            return false;
        named = named << 4 | v;
    }
    if (named != address)
        return false;
    const unsigned char* data = reply + kIspDisplayDataPos;
    for (int i = 0; i < 2 * count; ++i) {
        if (!IsHexDigit(data[i]))
            return false;
    }
    return data[2 * count] == '\r' && data[2 * count + 1] == '\n';
}

// One display record through the exchange and resynchronisation rules; on
// success its count data bytes are in bytes.
int ExchangeDisplay(ITargetHost& host, const std::string& record, std::uint16_t address, int count,
                    int& attempts, unsigned char* bytes)
{
    unsigned char reply[kIspDisplayReplyLen];
    const int replyLen = IspDisplayReplyLen(count);
    return IspRetry(host, attempts, true, [&] {
        // Zeroed before every attempt: an earlier reply never completes this one.
        std::memset(reply, 0, sizeof reply);
        const int r = serialLink().SendData(reinterpret_cast<const unsigned char*>(record.data()), reply,
                                            kIspDisplayRecordLen, kIspRecordTimeoutMs, replyLen,
                                            kUnusedTerminator, true, sizeof reply);
        if (r != 0)
            return IspFailed(TransferCommError);
        if (!EchoMatches(reply, record, kIspDisplayEchoLen) || IsIspRefusal(reply[kIspDisplayEchoLen]))
            return IspFailed(TransferRefused);
        // A garbled line is a failed exchange: taking it would store shifted
        // or changed data.
        if (!DisplayLineIntact(reply, address, count))
            return IspFailed(TransferCommError);
        const char* text = reinterpret_cast<const char*>(reply + kIspDisplayDataPos);
        for (int j = 0; j < count; ++j)
            bytes[j] = HexPairToByte(text[2 * j], text[2 * j + 1]);
        return IspEnded(TransferDone);
    });
}

} // namespace

int ReadIspRange(ITargetHost& host, int start, int end, unsigned char* dst, std::size_t dstCapacity,
                 const ProgressFn& progress)
{
    host.SetAbortRequested(false);
    if (!dst || start < 0 || end > kIspLastAddress || end < start)
        return TransferRefused;
    const int n = end - start + 1;
    if (static_cast<std::size_t>(n) > dstCapacity)
        return TransferRefused;

    const int full = n / kIspRecordBytes;
    const int rest = n % kIspRecordBytes;
    std::uint16_t address = static_cast<std::uint16_t>(start);
    unsigned char bytes[kIspRecordBytes];

    int attempts = kIspAttempts; // shared by all full records
    for (int k = 0; k < full; ++k) {
        const std::string record =
            IspDisplayRecord(address, static_cast<std::uint16_t>(address + kIspRecordBytes - 1));
        const int result = ExchangeDisplay(host, record, address, kIspRecordBytes, attempts, bytes);
        address = static_cast<std::uint16_t>(address + kIspRecordBytes);
        if (result != TransferDone)
            return result;
        std::memcpy(dst + k * kIspRecordBytes, bytes, kIspRecordBytes);
        if (progress)
            progress();
    }

    attempts = kIspAttempts;
    if (rest == 0)
        return TransferDone;
    const std::string record = IspDisplayRecord(address, static_cast<std::uint16_t>(address + rest - 1));
    appClock().sleep(kIspLastRecordPauseMs);
    const int result = ExchangeDisplay(host, record, address, rest, attempts, bytes);
    if (result != TransferDone)
        return result;
    std::memcpy(dst + full * kIspRecordBytes, bytes, static_cast<std::size_t>(rest));
    if (progress)
        progress();
    return TransferDone;
}

int BlankCheckIspRange(ITargetHost& host, int start, int end, std::uint16_t& firstUsed)
{
    if (start < 0 || end > kIspLastAddress || end < start)
        return IspBlankRefused;
    const std::string record =
        IspBlankCheckRecord(static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(end));
    unsigned char reply[kIspBlankReplyLen];
    int attempts = kIspAttempts;
    int tolerance = kIspBlankEchoTolerance; // for the whole call

    return IspRetry(host, attempts, false, [&] {
        // A garbled echo earns one free resend: it uses up no attempt and
        // makes no resynchronisation.
        for (;;) {
            std::memset(reply, 0, sizeof reply);
            const int r = serialLink().SendData(reinterpret_cast<const unsigned char*>(record.data()), reply,
                                                kIspDisplayRecordLen, kIspBlankTimeoutMs, kIspBlankReplyLen,
                                                kUnusedTerminator, true, sizeof reply);
            // The blank answer is the single '.', so the exchange normally ends
            // with the read timing out: a time-out is a completed exchange.
            if (r != KESTRIN_OK && r != KESTRIN_READ_TIMEOUT)
                return IspFailed(IspBlankCommError);
            bool resend = false;
            for (int i = 0; i < kIspDisplayEchoLen; ++i) {
                if (reply[i] == static_cast<unsigned char>(record[static_cast<std::size_t>(i)]))
                    continue;
                if (tolerance == 2) {
                    // One free resend after a pause, the reply cleared.
                    tolerance = 1;
                    std::memset(reply, 0, sizeof reply);
                    appClock().sleep(kIspBlankEchoPauseMs);
                    resend = true;
                    break;
                }
                if (tolerance == 1) {
                    tolerance = 0;
                    continue;
                }
                return IspEnded(IspBlankCommError);
            }
            if (resend)
                continue;
            const unsigned char answer = reply[kBlankAnswerPos];
            if (answer == kIspAccepted)
                return IspEnded(IspRangeBlank);
            if (IsIspRefusal(answer))
                return IspFailed(IspBlankRefused);
            // The first used address: hex digits up to where the answer
            // ended. No answer at all, or a character that is no hex digit,
            // says nothing of where data begins.
            if (answer == 0)
                return IspFailed(IspBlankCommError);
            const char* a = reinterpret_cast<const char*>(reply + kBlankAnswerPos);
            bool ended = false;
            for (int i = 0; i < kBlankAddressDigits; ++i) {
                if (a[i] == 0)
                    ended = true;
                else if (ended || !IsHexDigit(static_cast<unsigned char>(a[i])))
                    return IspFailed(IspBlankCommError);
            }
            firstUsed =
                static_cast<std::uint16_t>(HexPairToByte(a[0], a[1]) << 8 | HexPairToByte(a[2], a[3]));
            return IspEnded(IspRangeHasData);
        }
    });
}

int ReadIspByte(ITargetHost& host, unsigned char function, unsigned char index, unsigned char& value)
{
    const std::string record = IspByteReadRecord(function, index);
    unsigned char reply[kIspByteReplyLen];
    int attempts = kIspAttempts;
    return IspRetry(host, attempts, false, [&] {
        std::memset(reply, 0, sizeof reply);
        const int r = serialLink().SendData(reinterpret_cast<const unsigned char*>(record.data()), reply,
                                            kIspByteRecordLen, kIspByteReadTimeoutMs, kIspByteReplyLen,
                                            kByteReadTerminator, true, sizeof reply);
        if (r != 0)
            return IspFailed(IspByteCommError);
        if (!EchoMatches(reply, record, kIspByteRecordLen))
            return IspFailed(IspByteRefused);
        const char hi = static_cast<char>(reply[kByteAnswerPos]);
        const char lo = static_cast<char>(reply[kByteAnswerPos + 1]);
        // A refusal or a malformed answer ends the call at once.
        if (IsIspRefusal(reply[kByteAnswerPos]) || reply[kByteEndPos] != kIspAccepted || !IsHexDigit(hi)
            || !IsHexDigit(lo))
            return IspEnded(IspByteRefused);
        value = HexPairToByte(hi, lo);
        return IspEnded(IspByteRead);
    });
}

int ReadIspMiscByte(ITargetHost& host, unsigned char index, unsigned char& value)
{
    return ReadIspByte(host, kIspByteReadMisc, index, value);
}

} // namespace protocol
