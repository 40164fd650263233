// Boot-loader read, blank check and byte read.
#ifndef ORVANE_PROTOCOL_ISPREAD_H
#define ORVANE_PROTOCOL_ISPREAD_H

#include "protocol/targethost.h"
#include "protocol/transferresult.h"

#include <cstddef>
#include <cstdint>

namespace protocol {

// Reads [start, end] (inclusive, 16-bit) into dst (dstCapacity bytes), 16
// bytes per display record; the byte at start + k goes to dst[k]. progress
// runs once per stored record. Clears AbortRequested on entry. 0 every byte
// read; 1 empty, reversed or oversized range, or a record refused or
// mis-echoed on its last attempt; 2 library failure or a garbled line on
// the last attempt, or resynchronisation failed; 3 cancelled. A line is
// garbled unless it is CR LF, the record's start address in four hex digits,
// '=', the data pairs and CR LF. On 1, 2 and 3 the
// records completed before the failure are in dst and the rest is untouched:
// dst is then no good read.
int ReadIspRange(ITargetHost& host, int start, int end, unsigned char* dst, std::size_t dstCapacity,
                 const ProgressFn& progress);

// IspRangeHasData (firstUsed set), IspBlankRefused, IspBlankCommError or
// IspRangeBlank. An answer that is not '.', a refusal or hex digits (up to
// four; fewer when it ended early) is a failed exchange. Neither reads nor
// clears AbortRequested.
int BlankCheckIspRange(ITargetHost& host, int start, int end, std::uint16_t& firstUsed);

// One byte-read record for `function` and `index`: IspByteRead (value
// set), IspByteRefused or IspByteCommError.
int ReadIspByte(ITargetHost& host, unsigned char function, unsigned char index, unsigned char& value);
// The misc byte `index` (function 00).
int ReadIspMiscByte(ITargetHost& host, unsigned char index, unsigned char& value);

} // namespace protocol

#endif
