// Where the devices keep their bytes: the download board's eight 64 KB banks
// with the I/O map at the top of each, the boot-loader chips' BLOCKs and 4 KB
// sectors, the units a run counts, and the pages a board write covers.
// Pure functions.
#ifndef ORVANE_PROTOCOL_MEMORYMAP_H
#define ORVANE_PROTOCOL_MEMORYMAP_H

#include "protocol/protocolconstants.h"

#include <cstdint>
#include <vector>

namespace protocol {

// Board banks: box n of the BANK group is bank n, 0x10000 bytes from n * 0x10000.
constexpr int kBankCount = 8;
constexpr std::uint32_t kBankSize = 0x10000;
std::uint32_t BankFirst(int bank);
std::uint32_t BankLast(int bank);

// The top 4 KB of every 64 KB bank are the board's I/O map.
constexpr int kBoardIoMapStart = 0xF000;
inline bool InBoardIoMap(std::uint32_t address)
{
    return (address & 0xFFFF) >= std::uint32_t(kBoardIoMapStart);
}
// Programming a whole bank writes what lies below its I/O map, 240 pages.
constexpr std::uint32_t kBankWritableLast = kBoardIoMapStart - 1;

// Boot-loader chips take 16-bit addresses.
constexpr int kIspLastAddress = 0xFFFF;

// Boot-loader BLOCKs: 0x0000-0x1FFF, 0x2000-0x3FFF, then three of 16 KB up
// to 0xFFFF; units are the 16-byte records a block takes.
constexpr int kBlockCount = 5;
struct Block {
    std::uint32_t first;
    std::uint32_t last;
    int units;
};
const Block& BlockAt(int index);

// BLOCK boxes offered for a type code: the blocks that begin within its
// memory size (one for 8 KB, two for 16 KB, three for 32 KB, all five for
// 64 KB and more, and for the no-device code 10000).
int BlocksOffered(int deviceTypeCode);

// Type codes 14 and 15 erase in sixteen 4 KB sectors instead of BLOCKs.
constexpr int kSectorCount = 16;
constexpr std::uint32_t kSectorSize = 0x1000;

// The boot loader names the block or sector to erase by the high byte of its
// first address (a sector's number times 16).
unsigned char BlockEraseBase(int block);
unsigned char SectorEraseBase(int sector);

// Bytes per board request (one page) and per boot-loader display record.
constexpr std::uint32_t kBoardUnitBytes = kBoardPageSize;
constexpr std::uint32_t kIspUnitBytes = kIspRecordBytes;

// Units of a run over [first, last]: 256-byte requests or 16-byte records;
// 0 for a reversed range.
int BoardUnits(std::uint32_t first, std::uint32_t last);
int IspUnits(std::uint32_t first, std::uint32_t last);

// A board range read asks for whole 256-byte requests around [start, end].
void BoardWindow(std::uint32_t start, std::uint32_t end, std::uint32_t& first, std::uint32_t& last);

struct Segment {
    std::uint32_t first;
    std::uint32_t last;
};

// The pages a board write of [start, end] covers: whole 256-byte pages
// around the range, one segment per bank, each stopping below its bank's
// I/O map except the last. More than one segment means the range crosses
// banks.
std::vector<Segment> BoardSegments(std::uint32_t start, std::uint32_t end);

} // namespace protocol

#endif
