// Retry budgets, pauses and time-outs of the target protocol. The values are
// those the download boards and the Philips boot loaders were built against.
#ifndef ORVANE_PROTOCOL_PROTOCOLCONSTANTS_H
#define ORVANE_PROTOCOL_PROTOCOLCONSTANTS_H

namespace protocol {

// Serial line.
constexpr int kBoardBaud = 57600;   // board frames always travel at this rate
constexpr int kFallbackBaud = 9600; // boot-loader fall-back when autobaud fails
constexpr int kRateIndex9600 = 2;   // items of the main window's rate list
constexpr int kRateIndex57600 = 5;
constexpr int kDataBits = 8;
constexpr int kStopBitsOne = 0;
constexpr int kParityNone = 0;
constexpr int kFrameHead = 0x52;

// Mode lines: DTR selects boot loader (set) or user program (clear); an RTS
// pulse resets the target.
constexpr int kModeSettleMs = 20; // after DTR changes, before the reset pulse
constexpr int kKx40ResetHighMs = 50;
constexpr int kKx40ResetAfterMs = 100;
constexpr int kXaResetHighMs = 20;
constexpr int kXaResetAfterMs = 20;
constexpr int kResetLowMs = 20;
constexpr int kResetAfterMs = 20;

// Boot-loader autobaud synchronisation.
constexpr int kSyncSettleMs = 100; // after EnterIspMode, before the first try
constexpr int kSyncTryTimeoutMs = 20;
constexpr int kSyncTriesPerStage = 3; // three stages: as is, after a new reset, at 9600
constexpr int kSyncLastReplyWaitMs = 250;
// An echo can come later than its try waits for it (an adapter holds it, the
// rate is low): the next try then takes it, and its own echo follows. After a
// try that followed an unanswered one, what still arrives is dropped until
// the line stays quiet this long (twice the library's adapter delay floor),
// so that it cannot land in the next record's reply.
constexpr int kSyncQuietMs = 60;
constexpr int kSyncMaxLateEchoes = 8;

// Board frames.
constexpr int kBoardTimeoutMs = 1000;
constexpr int kBoardAttempts = 3;
constexpr int kBoardRetryPauseMs = 300;
constexpr int kBoardIdPauseMs = 100; // before every device-ID try
constexpr int kBoardPageSize = 256;

// Boot-loader records.
constexpr int kIspAttempts = 3;
constexpr int kIspEraseAttempts = 2;
constexpr int kIspRecordTimeoutMs = 1000; // data, display and configuration-write records
constexpr int kIspOscTimeoutMs = 400;
constexpr int kIspEraseTimeoutMs = 500;
constexpr int kIspBlankTimeoutMs = 8000; // a blank answer costs the whole wait
constexpr int kIspByteReadTimeoutMs = 600;
constexpr int kIspLastRecordPauseMs = 50; // once, before the short last record
constexpr int kIspOscPauseMs = 100;
constexpr int kIspErasePauseMs = 100;     // after every erase send
constexpr int kIspBlankEchoPauseMs = 150; // before the free resend of the blank check
constexpr int kIspBlankEchoTolerance = 2;
constexpr int kIspRecordBytes = 16;
// The chip sends '.' when an accepted erase has finished; the waiting
// worker reads it with ReadBlock for at most this long.
constexpr int kIspEraseCompletionTimeoutMs = 90000;

} // namespace protocol

#endif
