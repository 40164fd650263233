// The library as loaded, before any setter: a process of its own.
#include "serial_link/kestrin.h"
#include "tests/support/ptypair.h"

#include <gtest/gtest.h>

namespace {

// COM1 at 9600 baud with head 0x12 (the three-byte layout), closed.
TEST(KestrinAfterLoading, Com1At9600WithHead0x12AndClosed)
{
    PtyPair com1(1);
    ASSERT_TRUE(com1.isOpen());
    EXPECT_EQ(nullptr, GetCommHandle());
    const Bytes frame{0x12, 0x05, 0x02, 0xAA, 0xBB, 0xEE, 0xEE};
    unsigned char reply[8];
    EXPECT_EQ(KESTRIN_NOT_OPEN, SendOrder(frame.data(), reply, 100, sizeof reply));

    ASSERT_EQ(KESTRIN_OK, OpenPort(8, 0, 0));
    EXPECT_NE(nullptr, GetCommHandle());
    EXPECT_EQ(9600, ttyOutputRate(com1.slaveFd()));

    com1.answer(5, {{0x33, 0x12, 0x85, 0x01, 0xCC}});
    EXPECT_EQ(KESTRIN_OK, SendOrder(frame.data(), reply, 500, sizeof reply));
    com1.join();
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 5), com1.request());
    EXPECT_EQ(Bytes({0x12, 0x85, 0x01, 0xCC}), Bytes(reply, reply + 4));
    ClosePort();
    EXPECT_EQ(nullptr, GetCommHandle());
}

} // namespace
