// Board frames: the binary command protocol of the KX download boards,
// exchanged with SendOrder under the frame head 0x52 (two-byte big-endian
// length). Frame builders are pure; the routines run the exchanges.
#ifndef ORVANE_PROTOCOL_BOARDFRAMES_H
#define ORVANE_PROTOCOL_BOARDFRAMES_H

#include "protocol/memorymap.h"
#include "protocol/targethost.h"
#include "protocol/transferresult.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace protocol {

using Bytes = std::vector<unsigned char>;

// Board commands and reply statuses.
constexpr unsigned char kBoardCmdRead = 0x22;
constexpr unsigned char kBoardCmdWrite = 0x23;
constexpr unsigned char kBoardCmdErase = 0x24;
constexpr unsigned char kBoardCmdBlankCheck = 0x25;
constexpr unsigned char kBoardCmdDeviceId = 0x26;
constexpr unsigned char kBoardStatusDone = 0xA0;
constexpr unsigned char kBoardStatusNotBlank = 0xA1;
constexpr unsigned char kBoardEraseWholeChip = 0xFF;
constexpr int kBoardLastAddress = kBankCount * int(kBankSize) - 1; // 20-bit addresses

// Reply buffers: the longest reply each command may bring.
constexpr int kBoardReadReplySize = 261;
constexpr int kBoardShortReplySize = 7;
constexpr int kBoardIdReplySize = 9;

// The two's complement of the 8-bit sum of n bytes.
unsigned char FrameChecksum(const unsigned char* bytes, std::size_t n);

// A whole frame: head 0x52, command, L (payload + checksum) big-endian,
// payload, checksum.
Bytes BuildBoardFrame(unsigned char command, const Bytes& payload);
// Read count (1 to 256) bytes at a 20-bit address.
Bytes BoardReadFrame(int address, int count);
// Write one 256-byte page at a 20-bit address.
Bytes BoardWriteFrame(int address, const unsigned char* page);
// Erase bank 0 to 7, or 0xFF for the whole chip.
Bytes BoardEraseFrame(unsigned char bank);
Bytes BoardBlankCheckFrame(unsigned char bank);
Bytes BoardDeviceIdFrame();

// Reads [start, end] (inclusive, 20-bit) into dst, which holds dstCapacity
// bytes. Bytes whose address has its low 16 bits at 0xF000 or above (the
// board's I/O map) are stored as 0xFF. 0 done, 1 refused or nothing to read
// (also a range that is reversed, beyond 20 bits or larger than dst),
// 2 communication failure, 3 cancelled. On a failure dst holds the requests
// completed before it and is no good read.
int ReadBoardRange(ITargetHost& host, int start, int end, unsigned char* dst, std::size_t dstCapacity,
                   const ProgressFn& progress);
// As ReadBoardRange, storing every byte received (no I/O-map rule).
int ReadBoardRangeRaw(ITargetHost& host, int start, int end, unsigned char* dst, std::size_t dstCapacity,
                      const ProgressFn& progress);
// 0 blank, 1 not blank (firstUsed set), 2 failure.
int BlankCheckBoardBank(ITargetHost& host, unsigned char bank, std::uint16_t& firstUsed);
// Writes [start, end] in 256-byte pages taken from image, the caller's copy
// of the hex buffer (imageSize bytes, index = address). The range must be
// whole pages: a remainder is refused (1) before any traffic. A page the
// image does not hold stops the write with 1 when it is reached.
int WriteBoardRange(ITargetHost& host, int start, int end, const unsigned char* image, std::size_t imageSize,
                    const ProgressFn& progress);
// As WriteBoardRange with the pages taken from src (srcSize bytes).
int WriteBoardRangeFrom(ITargetHost& host, int start, int end, const unsigned char* src, std::size_t srcSize,
                        const ProgressFn& progress);
// Bank 0 to 7 or kBoardEraseWholeChip. 0, 1 or 2.
int EraseBoardBank(ITargetHost& host, unsigned char bank);
// The four ID bytes, at the port's present rate. False after three failed tries.
bool ReadDeviceId(std::array<unsigned char, 4>& id);

} // namespace protocol

#endif
