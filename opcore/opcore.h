// The device steps of every operation, with no window in them: which routine
// runs for which family and range, in which order, the waits of the
// boot-loader erase and blank check, the configuration write. The operation
// dialogs call these for their runs and orvane-cli for its commands; each
// front end keeps its own texts and reports.
#ifndef ORVANE_OPCORE_OPCORE_H
#define ORVANE_OPCORE_OPCORE_H

#include "protocol/devicemodel.h"
#include "protocol/ispconfig.h"
#include "protocol/memorymap.h"
#include "protocol/targethost.h"
#include "protocol/transferresult.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace opcore {

using Bytes = std::vector<unsigned char>;

// ---- Addresses ----

// Hex digits an address box takes: five for the board branch, four else.
int AddressDigits(int deviceTypeCode);

enum class RangeError { None, TooLarge, EndBeforeStart };
// The range rule of the action buttons: both ends inside a device (or
// buffer) of `size` bytes, the end not below the start.
RangeError CheckRange(std::uint32_t start, std::uint32_t end, std::uint32_t size);
// A board range may neither begin nor end in a bank's I/O map.
bool TouchesBoardIoMap(std::uint32_t start, std::uint32_t end);

// ---- Boot-loader session ----

// Brings the boot loader into step; with `oscillator` the oscillator record
// follows, as the program dialog sends it. False when the loader did not answer.
bool StartIspSession(protocol::ITargetHost& host, bool oscillator);

// ---- Read ----

// Board: the whole 256-byte requests around [start, end], cut at `limit`
// (the buffer's or device's last address + 1). `window` gets the bytes of
// [first, first + window.size()).
int ReadBoardWindow(protocol::ITargetHost& host, std::uint32_t start, std::uint32_t end, std::uint32_t limit,
                    Bytes& window, std::uint32_t& first, const protocol::ProgressFn& progress);
// [start, end] of either family into `data` (end - start + 1 bytes). Board
// bytes in a bank's I/O map read as 0xFF.
int ReadRange(protocol::ITargetHost& host, std::uint32_t start, std::uint32_t end, std::uint32_t limit,
              Bytes& data, const protocol::ProgressFn& progress);
// Units (requests or records) a ReadRange takes.
int ReadUnits(protocol::DeviceFamily family, std::uint32_t start, std::uint32_t end);

// ---- Program ----

// Writes [start, end] from `image` (index = address): a board in the whole
// pages around the range, one run per bank segment (the I/O map of a bank
// the range crosses is left out), a chip in 16-byte records.
int ProgramRange(protocol::ITargetHost& host, std::uint32_t start, std::uint32_t end,
                 const unsigned char* image, std::size_t imageSize, const protocol::ProgressFn& progress);
int ProgramUnits(protocol::DeviceFamily family, std::uint32_t start, std::uint32_t end);

// ---- Erase ----

// A board range erase rewrites the pages around the range with the range
// as 0xFF and the rest of each page from `pageSource` (first address, count,
// destination; false when it cannot give them, which ends the erase with
// kPageSourceFailed before that page is sent).
constexpr int kPageSourceFailed = -1;
using PageSource = std::function<bool(std::uint32_t first, std::size_t count, unsigned char* dst)>;
int EraseBoardRange(protocol::ITargetHost& host, std::uint32_t start, std::uint32_t end,
                    const PageSource& pageSource, const protocol::ProgressFn& progress);
int EraseBoardRangeUnits(std::uint32_t start, std::uint32_t end);

// Starts the erase of a boot-loader BLOCK (0 to 4) or, with `sector`, a
// 4 KB block (0 to 15): an IspEraseResult.
int StartIspUnitErase(protocol::ITargetHost& host, bool sector, int index);

// How a run of boot-loader unit erases ended.
enum class UnitEraseEnd {
    Done,         // every unit named was erased
    NotStarted,   // `result` (an IspEraseResult) of the unit that failed to start
    NotCompleted, // a unit's completion '.' did not come in time
    Stopped,      // `ticked` or `started` ended the run, or `stop` was asked for
};
struct UnitEraseOutcome {
    UnitEraseEnd end = UnitEraseEnd::Done;
    int unit = 0;
    int result = 0;
};
// Erases the BLOCKs (or, with `sector`, the 4 KB blocks) 0 to `count` - 1
// that `ticked` names (1 erase, 0 skip, -1 end the run), one after the
// other, each started and then awaited; `started` runs once a unit's erase
// is under way (false ends the run).
UnitEraseOutcome EraseIspUnits(protocol::ITargetHost& host, bool sector, int count,
                               const std::function<int(int unit)>& ticked,
                               const std::function<bool()>& started, int timeoutMs, int sliceMs,
                               const std::function<bool()>& stop);

// The completion character of an accepted boot-loader erase, read in slices
// so that `stop` can end the wait between two of them. True only when '.'
// arrived within `timeoutMs`.
bool AwaitEraseCompletion(int timeoutMs, int sliceMs, const std::function<bool()>& stop);

// ---- Blank check ----

// Board banks, one blank-check frame each. `beforeBank` runs before every
// bank and may end the run (false: TransferCancelled); `afterBlank` after
// each blank bank. BoardBankBlank when every bank is blank, else the
// failing bank's result with `bank` and `firstUsed`.
int BlankCheckBoardBanks(protocol::ITargetHost& host, const std::vector<int>& banks,
                         const std::function<bool(int bank)>& beforeBank,
                         const std::function<void()>& afterBlank, int& bank, std::uint16_t& firstUsed);

// Board range: reads the requests around it (every byte as received) and
// judges [start, end] outside the I/O map. On TransferDone `found` tells
// whether data lies there, between `lowest` and `highest`.
struct BoardBlankFinding {
    bool found = false;
    std::uint32_t lowest = 0;
    std::uint32_t highest = 0;
};
int BlankCheckBoardWindow(protocol::ITargetHost& host, std::uint32_t start, std::uint32_t end,
                          BoardBlankFinding& finding, const protocol::ProgressFn& progress);

// Boot-loader blank check of the BLOCKs that `ticked` names (1 ticked, 0 not,
// -1 ends the run, answered with `stopped` set) with `pauseMs` after each
// blank block, or of one range. The result is an IspBlankResult; anything
// else the routine gives counts as IspBlankCommError.
int BlankCheckIspBlocks(protocol::ITargetHost& host, const std::function<int(int block)>& ticked, int pauseMs,
                        bool& stopped, std::uint16_t& firstUsed);
int BlankCheckIspRange(protocol::ITargetHost& host, std::uint32_t start, std::uint32_t end,
                       std::uint16_t& firstUsed);

// ---- Identification ----

// The ID bytes as upper-case hex pairs joined by single spaces: the board's
// ID frame; after synchronisation, the KX-40's three boot-loader byte reads
// or another boot-loader chip's manufacturer and device bytes.
bool ReadIdentification(protocol::ITargetHost& host, std::string& idText);

// ---- Configuration ----

// Synchronisation, then status byte, boot vector and security byte.
int ReadConfig(protocol::ITargetHost& host, protocol::IspConfig& config);

struct ConfigWriteResult {
    int result = protocol::TransferDone; // of the write, or of the read before it
    bool before = false;                 // the read before the write succeeded
    int readBack = protocol::TransferCommError;
    protocol::IspConfig after;
    // The status byte and vector read back as wanted.
    bool matches = false;
    bool ok() const { return result == protocol::TransferDone && matches; }
};
// Synchronisation, the read, the records PlanConfigWrite takes in order, the
// read back. A write that is accepted but does not read back counts as
// TransferRefused.
ConfigWriteResult WriteConfig(protocol::ITargetHost& host, const protocol::IspConfigWanted& wanted);

} // namespace opcore

#endif
