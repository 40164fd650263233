/*
 * Builds the request frames for the boards and runs the exchanges that read, write, erase and
 * blank-check memory and fetch the device ID. A routine builds a frame and gives it to Exchange,
 * which sends it, has ParseReply check the answer and lets a judge turn the parsed reply into
 * acceptance or a failure result. The attempt counter is passed by reference, so the caller
 * decides how many requests share one budget. The range and bank routines restore the default baud
 * rate first, while ReadDeviceId keeps the present one.
 */
#include "protocol/boardframes.h"

#include "platform/clock.h"
#include "protocol/protocolconstants.h"
#include "protocol/seriallink.h"
#include "protocol/targetlink.h"

#include <algorithm>
#include <cstring>

namespace protocol {

namespace {

constexpr unsigned char kPayloadMarker = 0x10; // constant byte of every payload
constexpr int kHeaderSize = 4;                 // head, command/status, L high, L low

// What one try came to: accepted, or the result the try's failure gives.
constexpr int kAccepted = -1;

// A checked reply: the header's length fits, and the checksum holds.
struct Reply {
    unsigned char status = 0;
    int dataLength = 0; // L - 1
    // Points into the caller's reply buffer, so it holds only until the next try clears that
    // buffer.
    const unsigned char* data = nullptr;
};

bool ParseReply(const unsigned char* reply, int capacity, Reply& out)
{
    // Counts the data and the checksum, so it is at least 1; a buffer still zeroed gives 0 and is
    // refused.
    const int length = reply[2] << 8 | reply[3];
    // A length the buffer cannot hold is a garbled reply, never read past.
    if (length < 1 || kHeaderSize + length > capacity)
        return false;
    // For four data bytes the length is 5, so the checksum sits at index 8 and covers bytes 0 to
    // 7; the whole reply is 9 bytes.
    const int checksumAt = kHeaderSize - 1 + length;
    if (FrameChecksum(reply, static_cast<std::size_t>(checksumAt)) != reply[checksumAt])
        return false;
    out.status = reply[1];
    out.dataLength = length - 1;
    out.data = reply + kHeaderSize;
    return true;
}

// The common exchange rule: one SendOrder per try, 300 ms after a failed try,
// the attempt counter shared with the caller. judge() gives kAccepted or the
// failure's result. With abortHost, pending messages run and the cancel flag
// is tested before every send.
template <typename Judge>
int Exchange(ITargetHost* abortHost, const Bytes& frame, unsigned char* reply, int capacity, int& attempts,
             Judge judge)
{
    ISerialLink& link = serialLink();
    for (;;) {
        if (abortHost) {
            abortHost->ProcessMessages();
            if (abortHost->AbortRequested())
                return TransferCancelled;
        }
        // Zeroed before every try: nothing of an earlier reply may pass for this one.
        std::memset(reply, 0, static_cast<std::size_t>(capacity));
        // Stands when the send fails or the reply does not parse; only a well-formed reply reaches
        // the judge.
        int outcome = TransferCommError;
        if (link.SendOrder(frame.data(), reply, kBoardTimeoutMs, capacity) == 0) {
            Reply parsed;
            if (ParseReply(reply, capacity, parsed))
                outcome = judge(parsed);
        }
        if (outcome == kAccepted)
            return TransferDone;
        appClock().sleep(kBoardRetryPauseMs);
        // Only failed tries draw on the counter, and the last one decides the result: with 3 left,
        // two refusals and then a garbled reply return TransferCommError. The pause comes after
        // the last failure too.
        if (--attempts <= 0)
            return outcome;
    }
}

// Status kBoardStatusDone with exactly the data length expected.
auto ExpectDone(int dataLength)
{
    // The length is captured by value because the lambda outlives this call. The casts make both
    // returns int, as a deduced return type requires.
    return [dataLength](const Reply& r) {
        if (r.status != kBoardStatusDone)
            return static_cast<int>(TransferRefused);
        return r.dataLength == dataLength ? kAccepted : static_cast<int>(TransferCommError);
    };
}

bool RangeFits(int start, int end, std::size_t capacity)
{
    if (start < 0 || end > kBoardLastAddress || end < start)
        return false;
    // The end is inclusive, so 0 to 255 needs 256 bytes. The tests above keep the difference from
    // being negative, which the cast would turn into a huge size.
    return static_cast<std::size_t>(end - start + 1) <= capacity;
}

int ReadRange(ITargetHost& host, int start, int end, unsigned char* dst, std::size_t dstCapacity,
              const ProgressFn& progress, bool maskIoMap)
{
    RestoreDefaultBaud(host);
    // Cleared so that a cancel left over from an earlier operation does not stop this one before
    // its first send.
    host.SetAbortRequested(false);
    if (!dst || !RangeFits(start, end, dstCapacity))
        return TransferRefused;

    // With 256-byte pages, 600 bytes make two full requests and a rest of 88.
    const int n = end - start + 1;
    const int pages = n / kBoardPageSize;
    const int rest = n % kBoardPageSize;
    unsigned char reply[kBoardReadReplySize];

    // `offset` counts from `start` and indexes dst, while `address` is what the board is asked
    // for. ExpectDone(count) has confirmed the data length before the copy, so a failed request
    // leaves its part of dst untouched.
    auto readOne = [&](int offset, int count, int& attempts) {
        const int address = start + offset;
        const Bytes frame = BoardReadFrame(address, count);
        const int result = Exchange(&host, frame, reply, kBoardReadReplySize, attempts, ExpectDone(count));
        if (result != TransferDone)
            return result;
        for (int k = 0; k < count; ++k) {
            const bool io = maskIoMap && InBoardIoMap(std::uint32_t(address + k));
            dst[offset + k] = io ? 0xFF : reply[kHeaderSize + k];
        }
        if (progress)
            progress();
        return static_cast<int>(TransferDone);
    };

    int attempts = kBoardAttempts; // shared by all full requests
    for (int i = 0; i < pages; ++i) {
        const int result = readOne(i * kBoardPageSize, kBoardPageSize, attempts);
        if (result != TransferDone)
            return result;
    }
    if (rest == 0)
        return TransferDone;
    // The rest gets a fresh budget, so failures during the full requests do not leave it short of
    // tries.
    attempts = kBoardAttempts;
    return readOne(pages * kBoardPageSize, rest, attempts);
}

// Writes whole pages; page(i) yields page i's 256 bytes or nullptr.
template <typename PageSource>
int WritePages(ITargetHost& host, int start, int end, const ProgressFn& progress, PageSource page)
{
    // The division drops a remainder, so callers must have passed the range through WholePages
    // first. As the counter is not refilled between pages, failed tries on different pages add up.
    const int n = end - start + 1;
    const int pages = n / kBoardPageSize;
    unsigned char reply[kBoardShortReplySize];
    int attempts = kBoardAttempts; // for the whole call
    for (int i = 0; i < pages; ++i) {
        const int address = start + i * kBoardPageSize;
        const unsigned char* data = page(i);
        if (!data)
            return TransferRefused;
        const Bytes frame = BoardWriteFrame(address, data);
        const int result = Exchange(&host, frame, reply, kBoardShortReplySize, attempts, ExpectDone(0));
        if (result != TransferDone)
            return result;
        if (progress)
            progress();
    }
    return TransferDone;
}

// A write range must be whole pages inside the 20-bit space.
bool WholePages(int start, int end)
{
    if (start < 0 || end > kBoardLastAddress || end < start)
        return false;
    return (end - start + 1) % kBoardPageSize == 0;
}

} // namespace

// Adding the checksum to the bytes it covers gives 0 modulo 256: for 0x52 and 0x22 the sum is 0x74
// and the checksum 0x8C. Unsigned arithmetic keeps the wrap-around well defined.
unsigned char FrameChecksum(const unsigned char* bytes, std::size_t n)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += bytes[i];
    return static_cast<unsigned char>(0u - sum);
}

Bytes BuildBoardFrame(unsigned char command, const Bytes& payload)
{
    // The checksum is counted but the header is not: a six-byte payload gives 7, and a frame of 11
    // bytes.
    const std::size_t length = payload.size() + 1;
    Bytes frame;
    frame.reserve(kHeaderSize + length);
    frame.push_back(static_cast<unsigned char>(kFrameHead));
    frame.push_back(command);
    frame.push_back(static_cast<unsigned char>(length >> 8));
    frame.push_back(static_cast<unsigned char>(length & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());
    // Covers the header as well as the payload, so it has to be added last.
    frame.push_back(FrameChecksum(frame.data(), frame.size()));
    return frame;
}

// The casts keep the low eight bits of each shifted value: address 0x12345 with count 256 gives
// the payload 01 10 23 45 01 00.
Bytes BoardReadFrame(int address, int count)
{
    return BuildBoardFrame(kBoardCmdRead,
                           {static_cast<unsigned char>(address >> 16), kPayloadMarker,
                            static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address),
                            static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count)});
}

// `page` must point to kBoardPageSize readable bytes, which are copied into the frame. The payload
// is 4 + 256 = 260 bytes, so the length field is 261, sent as 01 05.
Bytes BoardWriteFrame(int address, const unsigned char* page)
{
    // Built in a buffer of its final size: GCC 12 takes the growth of a
    // four-byte vector for a write past its end (-Warray-bounds).
    Bytes payload;
    payload.reserve(4 + kBoardPageSize);
    payload.push_back(static_cast<unsigned char>(address >> 16));
    payload.push_back(kPayloadMarker);
    payload.push_back(static_cast<unsigned char>(address >> 8));
    payload.push_back(static_cast<unsigned char>(address));
    payload.insert(payload.end(), page, page + kBoardPageSize);
    return BuildBoardFrame(kBoardCmdWrite, payload);
}

// The bank goes where the read and write frames carry address bits 16 and up.
Bytes BoardEraseFrame(unsigned char bank)
{
    return BuildBoardFrame(kBoardCmdErase, {bank, kPayloadMarker, 0, 0, 0, 0});
}

Bytes BoardBlankCheckFrame(unsigned char bank)
{
    return BuildBoardFrame(kBoardCmdBlankCheck, {bank, kPayloadMarker, 0, 0, 0, 0});
}

// Has no bank byte before the marker, so the payload is five bytes and the length field 6.
Bytes BoardDeviceIdFrame()
{
    return BuildBoardFrame(kBoardCmdDeviceId, {kPayloadMarker, 0, 0, 0, 0});
}

int ReadBoardRange(ITargetHost& host, int start, int end, unsigned char* dst, std::size_t dstCapacity,
                   const ProgressFn& progress)
{
    return ReadRange(host, start, end, dst, dstCapacity, progress, true);
}

int ReadBoardRangeRaw(ITargetHost& host, int start, int end, unsigned char* dst, std::size_t dstCapacity,
                      const ProgressFn& progress)
{
    return ReadRange(host, start, end, dst, dstCapacity, progress, false);
}

int BlankCheckBoardBank(ITargetHost& host, unsigned char bank, std::uint16_t& firstUsed)
{
    RestoreDefaultBaud(host);
    if (bank > 7)
        return BoardBankFailure;
    const Bytes frame = BoardBlankCheckFrame(bank);
    unsigned char reply[kBoardShortReplySize];
    int attempts = kBoardAttempts;
    bool notBlank = false;
    std::uint16_t address = 0;
    // A used bank is a valid answer, so the judge accepts it and the flag tells the two cases
    // apart; treated as a failure, it would be retried until the attempts ran out. With no host
    // passed, the check cannot be cancelled midway.
    const int result = Exchange(nullptr, frame, reply, kBoardShortReplySize, attempts, [&](const Reply& r) {
        if (r.status == kBoardStatusDone && r.dataLength == 0)
            return kAccepted;
        if (r.status == kBoardStatusNotBlank && r.dataLength == 2) {
            notBlank = true;
            // High byte first: 12 34 gives 0x1234.
            address = static_cast<std::uint16_t>(r.data[0] << 8 | r.data[1]);
            return kAccepted;
        }
        return static_cast<int>(BoardBankFailure);
    });
    if (result != TransferDone)
        return BoardBankFailure;
    if (!notBlank)
        return BoardBankBlank;
    // Written in this case only; for a blank bank or a failure the caller's value stays as it was.
    firstUsed = address;
    return BoardBankNotBlank;
}

int WriteBoardRange(ITargetHost& host, int start, int end, const unsigned char* image, std::size_t imageSize,
                    const ProgressFn& progress)
{
    RestoreDefaultBaud(host);
    host.SetAbortRequested(false);
    if (!WholePages(start, end))
        return TransferRefused;
    return WritePages(host, start, end, progress, [&](int i) -> const unsigned char* {
        // The image is indexed by address: with start 0x1000, page 2 is taken from 0x1200. The
        // bound is tested page by page, so pages before a missing one have already been sent.
        const std::size_t at = static_cast<std::size_t>(start) + static_cast<std::size_t>(i) * kBoardPageSize;
        if (!image || at + kBoardPageSize > imageSize)
            return nullptr;
        return image + at;
    });
}

int WriteBoardRangeFrom(ITargetHost& host, int start, int end, const unsigned char* src, std::size_t srcSize,
                        const ProgressFn& progress)
{
    RestoreDefaultBaud(host);
    host.SetAbortRequested(false);
    // Here src begins with the first page whatever `start` is, so its size can be checked in full
    // before any traffic.
    if (!src || !WholePages(start, end) || static_cast<std::size_t>(end - start + 1) > srcSize)
        return TransferRefused;
    return WritePages(host, start, end, progress,
                      [&](int i) { return src + static_cast<std::size_t>(i) * kBoardPageSize; });
}

int EraseBoardBank(ITargetHost& host, unsigned char bank)
{
    RestoreDefaultBaud(host);
    // Banks 0 to 7 or the whole-chip value pass; others are refused before a frame is sent.
    if (bank > 7 && bank != kBoardEraseWholeChip)
        return TransferRefused;
    const Bytes frame = BoardEraseFrame(bank);
    unsigned char reply[kBoardShortReplySize];
    int attempts = kBoardAttempts;
    return Exchange(nullptr, frame, reply, kBoardShortReplySize, attempts, ExpectDone(0));
}

bool ReadDeviceId(std::array<unsigned char, 4>& id)
{
    const Bytes frame = BoardDeviceIdFrame();
    unsigned char reply[kBoardIdReplySize];
    int attempts = kBoardAttempts;
    for (;;) {
        appClock().sleep(kBoardIdPauseMs);
        // One try at a time: the pause comes before each of them.
        int single = 1;
        // With a budget of one, Exchange makes a single try and the outer counter does the
        // counting.
        if (Exchange(nullptr, frame, reply, kBoardIdReplySize, single, ExpectDone(4)) == TransferDone) {
            // ExpectDone(4) has confirmed that four data bytes follow the header; on failure `id`
            // is left unchanged.
            std::copy(reply + kHeaderSize, reply + kHeaderSize + 4, id.begin());
            return true;
        }
        if (--attempts <= 0)
            return false;
    }
}

} // namespace protocol
