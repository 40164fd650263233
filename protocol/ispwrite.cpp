/*
 * Writes a memory range as a run of boot-loader data records, and starts chip, block or sector
 * erases, judging each of these exchanges by the echo of the record. Both kinds of exchange run
 * inside IspRetry, whose callback reports an attempt through IspFailed or IspEnded. A write stops
 * at the first record that does not end in TransferDone, so the records before it have already
 * been accepted. An erase returns once the echo matches, while the chip is still working.
 */
#include "protocol/ispwrite.h"

#include "platform/clock.h"
#include "protocol/isprecords.h"
#include "protocol/memorymap.h"
#include "protocol/protocolconstants.h"
#include "protocol/seriallink.h"
#include "serial_link/kestrin.h"
#include "protocol/targetlink.h"

#include <cstring>

namespace protocol {

namespace {

constexpr char kUnusedTerminator = '\r'; // never used: every reply has a fixed length

int ExchangeData(ITargetHost& host, const std::string& record, int& attempts)
{
    // Stays outside the callback so that attempts share one buffer; its capacity goes to SendData
    // separately from the expected length.
    unsigned char reply[kIspDataReplyLen];
    const int length = static_cast<int>(record.size());
    return IspRetry(host, attempts, true, [&] {
        // Zeroed before every attempt: an earlier echo never completes this one.
        std::memset(reply, 0, sizeof reply);
        // The expected reply is the echo, as long as the record, plus three more characters; the
        // first of these, at reply[length], is the status.
        const int r =
            serialLink().SendData(reinterpret_cast<const unsigned char*>(record.data()), reply, length,
                                  kIspRecordTimeoutMs, length + 3, kUnusedTerminator, true, sizeof reply);
        if (r != 0)
            return IspFailed(TransferCommError);
        if (EchoMatches(reply, record, length) && reply[length] == kIspAccepted)
            return IspEnded(TransferDone);
        return IspFailed(TransferRefused);
    });
}

int EraseWith(ITargetHost& host, const std::string& record)
{
    unsigned char reply[kIspEraseReplyLen];
    int attempts = kIspEraseAttempts;
    return IspRetry(host, attempts, false, [&] {
        std::memset(reply, 0, sizeof reply);
        // A read time-out is not a library failure here: the zeroed buffer then fails the echo
        // check, unless the echo had arrived in full.
        const int r = serialLink().SendData(reinterpret_cast<const unsigned char*>(record.data()), reply,
                                            kIspEraseRecordLen, kIspEraseTimeoutMs, kIspEraseReplyLen,
                                            kUnusedTerminator, true, sizeof reply);
        appClock().sleep(kIspErasePauseMs);
        if (r != KESTRIN_OK && r != KESTRIN_READ_TIMEOUT)
            return IspFailed(IspEraseCommError);
        if (!EchoMatches(reply, record, kIspEraseRecordLen))
            return IspFailed(IspEraseRefused);
        return IspEnded(IspEraseStarted); // the status character stays queued for the caller
    });
}

} // namespace

int WriteIspRecords(ITargetHost& host, int start, int end, const unsigned char* image, std::size_t imageSize,
                    const ProgressFn& progress)
{
    // An empty range, end == start - 1, passes this test and is refused further down, after the
    // cancel flag has been cleared.
    if (start < 0 || end > kIspLastAddress || end < start - 1)
        return TransferRefused;
    const int n = end - start + 1;
    if (n > 0 && (!image || static_cast<std::size_t>(end) >= imageSize))
        return TransferRefused;

    // Comes after the range checks, so a call refused by them leaves a pending cancel request as
    // it was.
    host.SetAbortRequested(false);
    if (n == 0)
        return TransferRefused;
    const unsigned char* data = image + start;

    // For 0x0000 to 0x0024, n is 37: two full records at 0x0000 and 0x0010, then a rest of 5 bytes
    // at 0x0020.
    const int full = n / kIspRecordBytes;
    const int rest = n % kIspRecordBytes;
    std::uint16_t address = static_cast<std::uint16_t>(start);

    int attempts = kIspAttempts; // shared by all full records
    for (int k = 0; k < full; ++k) {
        const std::string record = IspDataRecord(address, data + k * kIspRecordBytes, kIspRecordBytes);
        // Wraps to 0 after a full record that ends at 0xFFFF; no bytes are left then, so the
        // wrapped address is not sent.
        address = static_cast<std::uint16_t>(address + kIspRecordBytes);
        const int result = ExchangeData(host, record, attempts);
        if (result != TransferDone)
            return result;
        if (progress)
            progress();
    }

    // The short last record gets a fresh budget, whatever the full records used up.
    attempts = kIspAttempts;
    if (rest == 0)
        return TransferDone;
    const std::string record = IspDataRecord(address, data + full * kIspRecordBytes, rest);
    appClock().sleep(kIspLastRecordPauseMs);
    const int result = ExchangeData(host, record, attempts);
    if (result != TransferDone)
        return result;
    if (progress)
        progress();
    return TransferDone;
}

void SendIspOscillator(ITargetHost& host)
{
    int mhz = 0;
    // The record holds the frequency in one byte, hence the limit of 0xFF; a text such as
    // "11.0592" fails to parse at the point.
    if (!ParseWholeNumber(host.OscillatorText(), mhz) || mhz < 0 || mhz > 0xFF)
        return;
    const std::string record = IspOscillatorRecord(static_cast<unsigned char>(mhz));
    unsigned char reply[kIspOscReplyLen] = {};
    appClock().sleep(kIspOscPauseMs);
    serialLink().SendData(reinterpret_cast<const unsigned char*>(record.data()), reply, kIspOscRecordLen,
                          kIspOscTimeoutMs, kIspOscReplyLen, kUnusedTerminator, true, sizeof reply);
}

int EraseIspChip(ITargetHost& host)
{
    return EraseWith(host, IspEraseChipRecord());
}

int EraseIspBlock(ITargetHost& host, unsigned char blockHigh)
{
    return EraseWith(host, IspEraseBlockRecord(blockHigh));
}

int EraseIspSector(ITargetHost& host, unsigned char blockBase)
{
    return EraseWith(host, IspEraseSectorRecord(blockBase));
}

} // namespace protocol
