#include "opcore/opcore.h"

#include "platform/clock.h"
#include "protocol/boardframes.h"
#include "protocol/deviceid.h"
#include "protocol/isprecords.h"
#include "protocol/ispread.h"
#include "protocol/ispwrite.h"
#include "protocol/seriallink.h"
#include "protocol/targetlink.h"
#include "serial_link/kestrin.h"

#include <algorithm>

namespace opcore {

namespace {

constexpr char kSyncOk = 'U';
constexpr unsigned char kEraseDone = '.';
// The completion buffer holds a blank until a character arrives.
constexpr unsigned char kNoCharacter = ' ';
// Misc bytes of the boot loader: manufacturer and device.
constexpr unsigned char kMiscManufacturer = 0x00;
constexpr unsigned char kMiscDevice = 0x01;

std::string JoinPairs(const unsigned char* bytes, int n)
{
    std::string text;
    for (int i = 0; i < n; ++i) {
        char pair[2];
        protocol::BytesToHexText(bytes + i, 1, pair);
        if (i > 0)
            text += ' ';
        text.append(pair, 2);
    }
    return text;
}

} // namespace

int AddressDigits(int deviceTypeCode)
{
    return protocol::HasBoardEntry(deviceTypeCode) ? 5 : 4;
}

RangeError CheckRange(std::uint32_t start, std::uint32_t end, std::uint32_t size)
{
    if (size == 0 || start > size - 1 || end > size - 1)
        return RangeError::TooLarge;
    if (end < start)
        return RangeError::EndBeforeStart;
    return RangeError::None;
}

bool TouchesBoardIoMap(std::uint32_t start, std::uint32_t end)
{
    // Its page window cannot reach into the I/O map once neither end lies there.
    return protocol::InBoardIoMap(start) || protocol::InBoardIoMap(end);
}

bool StartIspSession(protocol::ITargetHost& host, bool oscillator)
{
    if (protocol::SyncWithDevice(host) != kSyncOk)
        return false;
    if (oscillator)
        protocol::SendIspOscillator(host);
    return true;
}

int ReadBoardWindow(protocol::ITargetHost& host, std::uint32_t start, std::uint32_t end, std::uint32_t limit,
                    Bytes& window, std::uint32_t& first, const protocol::ProgressFn& progress)
{
    std::uint32_t last = 0;
    protocol::BoardWindow(start, end, first, last);
    if (limit == 0)
        return protocol::TransferRefused;
    last = std::min(last, limit - 1);
    window.assign(last - first + 1, 0);
    return protocol::ReadBoardRange(host, int(first), int(last), window.data(), window.size(), progress);
}

int ReadRange(protocol::ITargetHost& host, std::uint32_t start, std::uint32_t end, std::uint32_t limit,
              Bytes& data, const protocol::ProgressFn& progress)
{
    if (end < start)
        return protocol::TransferRefused;
    switch (protocol::FamilyOf(host.DeviceTypeCode())) {
    case protocol::DeviceFamily::Board: {
        Bytes window;
        std::uint32_t first = 0;
        const int r = ReadBoardWindow(host, start, end, limit, window, first, progress);
        if (r != protocol::TransferDone)
            return r;
        if (end - first >= window.size())
            return protocol::TransferRefused;
        data.assign(window.begin() + (start - first), window.begin() + (end - first + 1));
        return r;
    }
    case protocol::DeviceFamily::Isp:
        data.assign(end - start + 1, 0);
        return protocol::ReadIspRange(host, int(start), int(end), data.data(), data.size(), progress);
    case protocol::DeviceFamily::None:
        break;
    }
    return protocol::TransferRefused;
}

int ReadUnits(protocol::DeviceFamily family, std::uint32_t start, std::uint32_t end)
{
    if (family != protocol::DeviceFamily::Board)
        return protocol::IspUnits(start, end);
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    protocol::BoardWindow(start, end, first, last);
    return protocol::BoardUnits(first, last);
}

int ProgramRange(protocol::ITargetHost& host, std::uint32_t start, std::uint32_t end,
                 const unsigned char* image, std::size_t imageSize, const protocol::ProgressFn& progress)
{
    switch (protocol::FamilyOf(host.DeviceTypeCode())) {
    case protocol::DeviceFamily::Board: {
        int r = protocol::TransferDone;
        for (const protocol::Segment& s : protocol::BoardSegments(start, end)) {
            host.ShowLinkGood();
            r = protocol::WriteBoardRange(host, int(s.first), int(s.last), image, imageSize, progress);
            if (r != protocol::TransferDone)
                break;
        }
        return r;
    }
    case protocol::DeviceFamily::Isp:
        host.ShowLinkGood();
        return protocol::WriteIspRecords(host, int(start), int(end), image, imageSize, progress);
    case protocol::DeviceFamily::None:
        break;
    }
    return protocol::TransferRefused;
}

int ProgramUnits(protocol::DeviceFamily family, std::uint32_t start, std::uint32_t end)
{
    if (family != protocol::DeviceFamily::Board)
        return protocol::IspUnits(start, end);
    int pages = 0;
    for (const protocol::Segment& s : protocol::BoardSegments(start, end))
        pages += protocol::BoardUnits(s.first, s.last);
    return pages;
}

int EraseBoardRange(protocol::ITargetHost& host, std::uint32_t start, std::uint32_t end,
                    const PageSource& pageSource, const protocol::ProgressFn& progress)
{
    for (const protocol::Segment& s : protocol::BoardSegments(start, end)) {
        Bytes copy(s.last - s.first + 1);
        if (!pageSource(s.first, copy.size(), copy.data()))
            return kPageSourceFailed;
        // Only the range becomes 0xFF; the rest of its pages keep their bytes.
        const std::uint32_t from = std::max(start, s.first);
        const std::uint32_t to = std::min(end, s.last);
        if (from <= to)
            std::fill(copy.begin() + (from - s.first), copy.begin() + (to - s.first + 1), 0xFF);
        host.ShowLinkGood();
        const int r = protocol::WriteBoardRangeFrom(host, int(s.first), int(s.last), copy.data(), copy.size(),
                                                    progress);
        if (r != protocol::TransferDone)
            return r;
    }
    return protocol::TransferDone;
}

int EraseBoardRangeUnits(std::uint32_t start, std::uint32_t end)
{
    return ProgramUnits(protocol::DeviceFamily::Board, start, end);
}

int StartIspUnitErase(protocol::ITargetHost& host, bool sector, int index)
{
    return sector ? protocol::EraseIspSector(host, protocol::SectorEraseBase(index))
                  : protocol::EraseIspBlock(host, protocol::BlockEraseBase(index));
}

bool AwaitEraseCompletion(int timeoutMs, int sliceMs, const std::function<bool()>& stop)
{
    const int slice = std::max(1, sliceMs);
    unsigned char c = kNoCharacter;
    int waited = 0;
    while (!stop() && waited < timeoutMs) {
        const int part = std::min(slice, timeoutMs - waited);
        c = kNoCharacter;
        const int rc = serialLink().ReadBlock(&c, 1, part);
        // Only an empty slice goes on waiting; a character or a failure ends it.
        if (rc != KESTRIN_NO_DATA)
            break;
        waited += part;
    }
    return c == kEraseDone;
}

UnitEraseOutcome EraseIspUnits(protocol::ITargetHost& host, bool sector, int count,
                               const std::function<int(int unit)>& ticked,
                               const std::function<bool()>& started, int timeoutMs, int sliceMs,
                               const std::function<bool()>& stop)
{
    UnitEraseOutcome o;
    for (int i = 0; i < count; ++i) {
        o.unit = i;
        const int t = ticked(i);
        if (t < 0) {
            o.end = UnitEraseEnd::Stopped;
            return o;
        }
        if (t == 0)
            continue;
        if (stop()) {
            o.end = UnitEraseEnd::Stopped;
            return o;
        }
        o.result = StartIspUnitErase(host, sector, i);
        if (o.result != protocol::IspEraseStarted) {
            o.end = UnitEraseEnd::NotStarted;
            return o;
        }
        if (!started()) {
            o.end = UnitEraseEnd::Stopped;
            return o;
        }
        const bool done = AwaitEraseCompletion(timeoutMs, sliceMs, stop);
        if (stop()) {
            o.end = UnitEraseEnd::Stopped;
            return o;
        }
        if (!done) {
            o.end = UnitEraseEnd::NotCompleted;
            return o;
        }
    }
    o.end = UnitEraseEnd::Done;
    return o;
}

int BlankCheckBoardBanks(protocol::ITargetHost& host, const std::vector<int>& banks,
                         const std::function<bool(int bank)>& beforeBank,
                         const std::function<void()>& afterBlank, int& bank, std::uint16_t& firstUsed)
{
    for (int b : banks) {
        if (!beforeBank(b))
            return protocol::TransferCancelled;
        bank = b;
        firstUsed = 0;
        const int r = protocol::BlankCheckBoardBank(host, static_cast<unsigned char>(b), firstUsed);
        if (r != protocol::BoardBankBlank)
            return r;
        afterBlank();
    }
    return protocol::BoardBankBlank;
}

int BlankCheckBoardWindow(protocol::ITargetHost& host, std::uint32_t start, std::uint32_t end,
                          BoardBlankFinding& finding, const protocol::ProgressFn& progress)
{
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    protocol::BoardWindow(start, end, first, last);
    Bytes window(last - first + 1, 0xFF);
    host.ShowLinkGood();
    const int r =
        protocol::ReadBoardRangeRaw(host, int(first), int(last), window.data(), window.size(), progress);
    if (r != protocol::TransferDone)
        return r;
    // Only the range is judged, and never a bank's I/O map.
    finding = BoardBlankFinding();
    for (std::uint32_t a = start; a <= end; ++a) {
        if (protocol::InBoardIoMap(a) || window[a - first] == 0xFF)
            continue;
        if (!finding.found)
            finding.lowest = a;
        finding.highest = a;
        finding.found = true;
    }
    return r;
}

namespace {

int Promised(int result)
{
    // Anything the routine does not promise is a communication failure,
    // never a blank chip.
    if (result != protocol::IspRangeHasData && result != protocol::IspBlankRefused
        && result != protocol::IspRangeBlank)
        return protocol::IspBlankCommError;
    return result;
}

} // namespace

int BlankCheckIspBlocks(protocol::ITargetHost& host, const std::function<int(int block)>& ticked, int pauseMs,
                        bool& stopped, std::uint16_t& firstUsed)
{
    stopped = false;
    int result = protocol::IspRangeBlank;
    for (int k = 0; k < protocol::kBlockCount; ++k) {
        const int t = ticked(k);
        if (t < 0) {
            stopped = true;
            return result;
        }
        if (t == 0)
            continue;
        const protocol::Block& b = protocol::BlockAt(k);
        result = protocol::BlankCheckIspRange(host, int(b.first), int(b.last), firstUsed);
        if (result != protocol::IspRangeBlank)
            break;
        appClock().sleep(pauseMs);
    }
    return Promised(result);
}

int BlankCheckIspRange(protocol::ITargetHost& host, std::uint32_t start, std::uint32_t end,
                       std::uint16_t& firstUsed)
{
    return Promised(protocol::BlankCheckIspRange(host, int(start), int(end), firstUsed));
}

bool ReadIdentification(protocol::ITargetHost& host, std::string& idText)
{
    if (protocol::FamilyOf(host.DeviceTypeCode()) != protocol::DeviceFamily::Isp)
        return protocol::DetectDeviceId(host, idText);
    if (!StartIspSession(host, false))
        return false;
    if (protocol::IsKx40Board(host))
        return protocol::DetectDeviceId(host, idText);
    // A chip answers no board frame: its loader gives the two bytes.
    unsigned char id[2] = {};
    if (protocol::ReadIspMiscByte(host, kMiscManufacturer, id[0]) != protocol::IspByteRead
        || protocol::ReadIspMiscByte(host, kMiscDevice, id[1]) != protocol::IspByteRead)
        return false;
    idText = JoinPairs(id, 2);
    return true;
}

int ReadConfig(protocol::ITargetHost& host, protocol::IspConfig& config)
{
    if (!StartIspSession(host, false))
        return protocol::TransferCommError;
    return protocol::ReadIspConfig(host, config);
}

ConfigWriteResult WriteConfig(protocol::ITargetHost& host, const protocol::IspConfigWanted& wanted)
{
    ConfigWriteResult w;
    protocol::IspConfig before;
    w.result = ReadConfig(host, before);
    if (w.result != protocol::TransferDone)
        return w;
    w.before = true;

    for (const std::string& record : protocol::PlanConfigWrite(before, wanted)) {
        w.result = protocol::WriteIspConfigRecord(host, record);
        if (w.result != protocol::TransferDone)
            break;
    }

    // The status byte and the vector count as written only when they read
    // back. A security bit cannot be read back (the byte's layout is not
    // known): its record answered '.' is all there is to go by.
    w.readBack = protocol::ReadIspConfig(host, w.after);
    w.matches = w.readBack == protocol::TransferDone && w.after.status == wanted.status
                && w.after.vector == wanted.vector;
    if (w.result == protocol::TransferDone && !w.matches)
        w.result = w.readBack == protocol::TransferDone ? protocol::TransferRefused : w.readBack;
    return w;
}

} // namespace opcore
