// The byte-order helpers: each width in both orders, read and written at an odd address.
#include "ByteOrder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using namespace KivaPlatform;

// The leading 0xEE stands in front of the data, so a read that starts one byte early brings it
// into the result. The eight bytes after it all differ, so swapping any two within a value changes
// the value.
constexpr std::array<std::uint8_t, 9> kBytes{0xEE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
const std::uint8_t* const kAt = kBytes.data() + 1; // not aligned for any of the widths

TEST(ByteOrder, ReadsEachWidthInBothOrders)
{
    EXPECT_EQ(getBigEndian16(kAt), 0x0123u);
    EXPECT_EQ(getBigEndian32(kAt), 0x01234567u);
    EXPECT_EQ(getBigEndian64(kAt), 0x0123456789ABCDEFull);
    EXPECT_EQ(getLittleEndian16(kAt), 0x2301u);
    EXPECT_EQ(getLittleEndian32(kAt), 0x67452301u);
    EXPECT_EQ(getLittleEndian64(kAt), 0xEFCDAB8967452301ull);
}

TEST(ByteOrder, WritesWhatItReadsAndNothingBeside)
{
    struct Case
    {
        const char* name;
        // None of the lambdas captures anything, which is what lets them convert to this plain
        // function pointer. Each reads a value at the second argument and writes it back at the
        // first in the same byte order.
        void (*put)(std::uint8_t*, const std::uint8_t*);
        unsigned width;
    } cases[] = {
        {"big 16", [](std::uint8_t* to, const std::uint8_t* from) { putBigEndian16(to, getBigEndian16(from)); }, 2},
        {"big 32", [](std::uint8_t* to, const std::uint8_t* from) { putBigEndian32(to, getBigEndian32(from)); }, 4},
        {"big 64", [](std::uint8_t* to, const std::uint8_t* from) { putBigEndian64(to, getBigEndian64(from)); }, 8},
        {"little 16", [](std::uint8_t* to, const std::uint8_t* from) { putLittleEndian16(to, getLittleEndian16(from)); }, 2},
        {"little 32", [](std::uint8_t* to, const std::uint8_t* from) { putLittleEndian32(to, getLittleEndian32(from)); }, 4},
        {"little 64", [](std::uint8_t* to, const std::uint8_t* from) { putLittleEndian64(to, getLittleEndian64(from)); }, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::uint8_t, 10> out;
        // 0x55 does not occur in kBytes, so a byte that was never written cannot pass for a copied
        // one.
        out.fill(0x55);
        c.put(out.data() + 1, kAt);
        EXPECT_EQ(out[0], 0x55);
        for (unsigned i = 0; i < c.width; ++i)
            EXPECT_EQ(out[1 + i], kAt[i]) << "byte " << i;
        // For width 2 the guards are out[0] and out[3]; for width 8 they are out[0] and out[9],
        // hence the ten bytes.
        EXPECT_EQ(out[1 + c.width], 0x55);
    }
}

// The round trip above would also pass if get and put shared the same wrong order, so the order of
// the written bytes is checked here on its own.
TEST(ByteOrder, PutsTheMostSignificantByteWhereTheOrderSays)
{
    std::uint8_t big[4] = {};
    std::uint8_t little[4] = {};
    putBigEndian32(big, 0xA66A0000u);
    putLittleEndian32(little, 0xA66A0000u);
    EXPECT_EQ(big[0], 0xA6);
    EXPECT_EQ(big[3], 0x00);
    EXPECT_EQ(little[0], 0x00);
    EXPECT_EQ(little[3], 0xA6);
}

} // namespace
