// Address entry, validation, the bank and block captions and the outcome
// table of the operation dialogs.
#include "operations/opframe.h"

#include "protocol/transferresult.h"

#include <gtest/gtest.h>

using namespace opframe;

// Checks the rules that the operation dialogs share, as plain calls with no window. Together they
// follow an operation: how long an address may be for a kind and device code, which keys an edit
// takes, whether two texts form a valid range, how banks, blocks and addresses are written out,
// and what a transfer result means for beeps, messages, log and closing. The functions are called
// independently of one another, so the tests need no order.
TEST(OpFrame, AddressLength)
{
    struct Case {
        OpKind kind;
        int code;
        int maxLen;
    };
    // Both kind and code count: code 0 gives five digits for Read but four for Verify, and code 13
    // four for BlankCheck but five for Erase.
    const Case cases[] = {
        {OpKind::Read, 0, 5},   {OpKind::Read, 2, 5},    {OpKind::Read, 3, 5},
        {OpKind::Read, 4, 4},   {OpKind::Read, 20, 4},   {OpKind::Read, 10000, 4},
        {OpKind::Read, -1, 5},  {OpKind::Program, 2, 5}, {OpKind::BlankCheck, 13, 4},
        {OpKind::Erase, 13, 5}, {OpKind::Verify, 0, 4},  {OpKind::Read, 21, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(addressMaxLength(c.kind, c.code), c.maxLen);
    }
}

TEST(OpFrame, KeyFilter)
{
    struct Case {
        char16_t ch;
        int len;
        bool selection;
        int max;
        bool accepted;
    };
    // A full edit refuses a digit unless a selection will be replaced, but takes backspace (8)
    // even then. Only ASCII hex digits pass, of either case; the Arabic-Indic digit 0x0661 does
    // not, although QChar::isDigit() accepts it.
    const Case cases[] = {
        {'0', 0, false, 5, true},     {'9', 4, false, 5, true},  {'a', 2, false, 4, true},
        {'F', 2, false, 4, true},     {'f', 5, false, 5, false}, {'f', 5, true, 5, true},
        {'g', 0, false, 5, false},    {'G', 0, false, 5, false}, {'-', 0, false, 5, false},
        {' ', 0, false, 5, false},    {'x', 0, false, 5, false}, {8, 5, false, 5, true},
        {8, 0, false, 4, true},       {13, 0, false, 4, false},  {0x0661, 0, false, 5, false},
        {0xFF10, 0, false, 5, false}, // full-width digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.ch));
        EXPECT_EQ(acceptAddressKey(QChar(c.ch), c.len, c.selection, c.max), c.accepted);
    }
}

TEST(OpFrame, RangeValidation)
{
    struct Case {
        const char* start;
        const char* end;
        std::uint32_t size;
        int digits;
        RangeError error;
        std::uint32_t s;
        std::uint32_t e;
    };
    // Blank text is Incomplete. Text that is not hex, has more digits than allowed or reaches size
    // is TooLarge, and that outranks the order check: 2000 to 1FFF in 0x2000 bytes is TooLarge,
    // not EndBeforeStart. 100000010 would wrap to 0x10 in 32 bits and must not pass.
    const Case cases[] = {
        {"", "", 0x10000, 4, RangeError::Incomplete, 0, 0},
        {"0", "", 0x10000, 4, RangeError::Incomplete, 0, 0},
        {"", "FFFF", 0x10000, 4, RangeError::Incomplete, 0, 0},
        {"  ", "1", 0x10000, 4, RangeError::Incomplete, 0, 0},
        {"0", "0", 0x10000, 4, RangeError::None, 0, 0},
        {"10", "F", 0x10000, 4, RangeError::EndBeforeStart, 0x10, 0xF},
        {"0", "FFFF", 0x10000, 4, RangeError::None, 0, 0xFFFF},
        {"0", "10000", 0x10000, 5, RangeError::TooLarge, 0, 0},
        {"2000", "1FFF", 0x2000, 4, RangeError::TooLarge, 0, 0},
        {"0", "7ffff", 0x80000, 5, RangeError::None, 0, 0x7FFFF},
        {"0", "80000", 0x80000, 5, RangeError::TooLarge, 0, 0},
        // Pasted text: never a negative or wrapped address, never a throw.
        {"-1", "10", 0x10000, 4, RangeError::TooLarge, 0, 0},
        {"0x10", "20", 0x10000, 4, RangeError::TooLarge, 0, 0},
        {"12G4", "20", 0x10000, 4, RangeError::TooLarge, 0, 0},
        {"0", "FFFFFFFF", 0x80000, 5, RangeError::TooLarge, 0, 0},
        {"0", "100000010", 0x80000, 5, RangeError::TooLarge, 0, 0},
        {"0", "00010", 0x10000, 4, RangeError::TooLarge, 0, 0},
        {" 10 ", "20", 0x10000, 4, RangeError::None, 0x10, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.end);
        const Range r = validateRange(QString::fromUtf8(c.start), QString::fromUtf8(c.end), c.size, c.digits);
        EXPECT_EQ(r.error, c.error);
        // For the other errors the addresses are not compared, so the zeros in those rows state
        // nothing.
        if (c.error == RangeError::None || c.error == RangeError::EndBeforeStart) {
            EXPECT_EQ(r.start, c.s);
            EXPECT_EQ(r.end, c.e);
        }
    }
}

TEST(OpFrame, CaptionsAndLogAddresses)
{
    EXPECT_EQ(bankCaption(0), QStringLiteral("BANK 0 (0x00000-0x0FFFF)"));
    EXPECT_EQ(bankCaption(7), QStringLiteral("BANK 7 (0x70000-0x7FFFF)"));
    // Banks are equal 64 KB steps, but blocks differ in size: BLOCK 0 spans 8 KB and BLOCK 4 spans
    // 16 KB.
    EXPECT_EQ(blockCaption(0), QStringLiteral("BLOCK 0 (0x0000-0x1FFF)"));
    EXPECT_EQ(blockCaption(4), QStringLiteral("BLOCK 4 (0xC000-0xFFFF)"));
    EXPECT_EQ(hex5(0x1F), QStringLiteral("0001F"));
    EXPECT_EQ(hex5(0xABCDE), QStringLiteral("ABCDE"));
    EXPECT_EQ(ioMapRefusal(QStringLiteral("查空")),
              QStringLiteral("地址范围已经延伸到I/O映射区(F000H-FFFFH),查空无效"));
}

TEST(OpFrame, OutcomeTable)
{
    const Outcome done = outcomeFor(protocol::TransferDone);
    EXPECT_EQ(done.beeps, 1);
    EXPECT_TRUE(done.successText && done.log && done.closeIfAsked);
    EXPECT_FALSE(done.commError || done.failureText || done.closeAlways);

    const Outcome refused = outcomeFor(protocol::TransferRefused);
    EXPECT_EQ(refused.beeps, 3);
    EXPECT_TRUE(refused.failureText && refused.log);
    EXPECT_FALSE(refused.commError || refused.closeIfAsked || refused.closeAlways);

    const Outcome cancelled = outcomeFor(protocol::TransferCancelled);
    EXPECT_EQ(cancelled.beeps, 0);
    EXPECT_TRUE(cancelled.closeAlways);
    EXPECT_FALSE(cancelled.log || cancelled.successText || cancelled.commError);

    // An unknown result is never reported as success.
    for (int r : {int(protocol::TransferCommError), -1, 4, 1033}) {
        // The unknown values share the outcome of TransferCommError, and the dialog stays open
        // because neither close flag is set.
        const Outcome o = outcomeFor(r);
        EXPECT_EQ(o.beeps, 3);
        EXPECT_TRUE(o.commError && o.log);
        EXPECT_FALSE(o.successText || o.closeIfAsked || o.closeAlways);
    }
}
