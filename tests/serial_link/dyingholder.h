// kestrin_dying_holder: a program that opens COM1 through the Kestrin library
// and then dies by a signal, started afresh by the tests so that its signal
// dispositions are those of a real program.
//   kestrin_dying_holder SIGNAL HOW BEFORE
// HOW: "kill" waits for the test to send SIGNAL, "terminal" for the kernel to
// send it from its controlling terminal (which the test gives it), "reopen"
// closes the port and opens it again first, then waits as "kill"; "raise"
// sends it to itself; "fault" makes a real SIGSEGV or SIGBUS; "abort" calls
// abort().
// BEFORE, the disposition in place when the port opens: "default", "handler"
// (one that exits with kPreviousHandlerRan, or kPreviousHandlerNotTheFault
// when a fault reaches it as a sent signal) or "ignored".
// It writes kOpenedByte to standard output once the port is open, and
// kSurvivedByte when it is still alive after raising the signal.
#ifndef ORVANE_TESTS_SERIAL_LINK_DYINGHOLDER_H
#define ORVANE_TESTS_SERIAL_LINK_DYINGHOLDER_H

constexpr char kOpenedByte = 'o';
constexpr char kSurvivedByte = 's';
constexpr int kPreviousHandlerRan = 42;
constexpr int kPreviousHandlerNotTheFault = 43;
constexpr int kHolderUsage = 2;
constexpr int kHolderNotOpened = 3;
constexpr int kHolderNoFault = 4;

#endif
