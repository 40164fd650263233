// Result codes and the progress callback of the protocol routines, in one
// place so that no call site compares against a bare number.
#ifndef ORVANE_PROTOCOL_TRANSFERRESULT_H
#define ORVANE_PROTOCOL_TRANSFERRESULT_H

#include <functional>

namespace protocol {

// The calling dialog's gauge step: called once per completed request, page
// or record of a range routine.
using ProgressFn = std::function<void()>;

// Result of the read, write and erase routines (board frames and records).
enum TransferResult : int {
    TransferDone = 0,
    TransferRefused = 1,   // refused by the device, or nothing to do
    TransferCommError = 2, // library failure or resynchronisation failed
    TransferCancelled = 3, // AbortRequested found set before an exchange
};

// BlankCheckBoardBank.
enum BoardBlankResult : int {
    BoardBankBlank = 0,
    BoardBankNotBlank = 1, // the first used address is reported
    BoardBankFailure = 2,
};

// BlankCheckIspRange: the boot loader's blank check has meanings of its own.
enum IspBlankResult : int {
    IspRangeHasData = 0, // the first used address is reported
    IspBlankRefused = 1,
    IspBlankCommError = 2,
    IspRangeBlank = 3,
};

// EraseIspChip, EraseIspBlock, EraseIspSector. They never report success:
// an accepted erase is still running in the chip and its completion
// character is awaited by the caller.
enum IspEraseResult : int {
    IspEraseRefused = 1,
    IspEraseCommError = 2,
    IspEraseStarted = 3,
};

// ReadIspByte and ReadIspMiscByte.
enum IspByteResult : int {
    IspByteRead = 0,
    IspByteRefused = 1,
    IspByteCommError = 2,
};

} // namespace protocol

#endif
