// Boot-loader data write, oscillator record and erase records.
#ifndef ORVANE_PROTOCOL_ISPWRITE_H
#define ORVANE_PROTOCOL_ISPWRITE_H

#include "protocol/targethost.h"
#include "protocol/transferresult.h"

#include <cstddef>

namespace protocol {

// Programs [start, end] (inclusive, 16-bit) with the bytes of image, the
// caller's copy of the hex buffer (imageSize bytes, index = address), 16
// bytes per data record; progress runs once per accepted record. 0 every
// record accepted; 1 the image does not hold the range, the range is empty,
// reversed or beyond 16 bits, or a record was refused or mis-echoed on its
// last attempt; 2 library failure on the last attempt or resynchronisation
// failed; 3 cancelled. AbortRequested is cleared once the range is found in
// the image.
int WriteIspRecords(ITargetHost& host, int start, int end, const unsigned char* image, std::size_t imageSize,
                    const ProgressFn& progress);

// Sends the oscillator record for the host's oscillator text (whole MHz).
// Nothing is examined afterwards; a text that is no whole number from 0 to
// 255 sends nothing.
void SendIspOscillator(ITargetHost& host);

// Start an erase. IspEraseStarted once the chip has echoed the record: the
// erase is running and its completion character '.' is still to come (read
// it with ReadBlock before any other exchange, which would discard it).
// IspEraseRefused: wrong echo on the last attempt; IspEraseCommError: library
// failure on the last attempt or resynchronisation failed.
int EraseIspChip(ITargetHost& host);
int EraseIspBlock(ITargetHost& host, unsigned char blockHigh);  // 0x00 .. 0xC0
int EraseIspSector(ITargetHost& host, unsigned char blockBase); // 4 KB block x 16

} // namespace protocol

#endif
