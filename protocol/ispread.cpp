#include "protocol/ispread.h"

#include "platform/clock.h"
#include "protocol/isprecords.h"
#include "protocol/protocolconstants.h"
#include "protocol/seriallink.h"
#include "serial_link/kestrin.h"

#include <cstring>

namespace protocol {

namespace {

constexpr int kIspLastAddress = 0xFFFF;
constexpr char kUnusedTerminator = '\r'; // never used: every reply has a fixed length
constexpr char kByteReadTerminator = '.';
constexpr int kBlankAnswerPos = 21;
constexpr int kByteAnswerPos = 15;
constexpr int kByteEndPos = 17;

// One display record through the exchange and resynchronisation rules; on
// success its count data bytes are in bytes.
int ExchangeDisplay(ITargetHost& host, const std::string& record, int count, int& attempts,
                    unsigned char* bytes)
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
        const char* text = reinterpret_cast<const char*>(reply + kIspDisplayDataPos);
        for (int i = 0; i < 2 * count; ++i) {
            // A data character that is no hex digit was garbled on the line;
            // taking it as 0 would change the user's data.
            if (!IsHexDigit(text[i]))
                return IspFailed(TransferCommError);
        }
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
        address = static_cast<std::uint16_t>(address + kIspRecordBytes);
        const int result = ExchangeDisplay(host, record, kIspRecordBytes, attempts, bytes);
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
    const int result = ExchangeDisplay(host, record, rest, attempts, bytes);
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
            // Echo but no answer at all: nothing says where data begins.
            if (answer == 0)
                return IspFailed(IspBlankCommError);
            const char* a = reinterpret_cast<const char*>(reply + kBlankAnswerPos);
            firstUsed =
                static_cast<std::uint16_t>(HexPairToByte(a[0], a[1]) << 8 | HexPairToByte(a[2], a[3]));
            return IspEnded(IspRangeHasData);
        }
    });
}

int ReadIspMiscByte(ITargetHost& host, unsigned char index, unsigned char& value)
{
    const std::string record = IspByteReadRecord(index);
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

} // namespace protocol
