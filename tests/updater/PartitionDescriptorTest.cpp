/*
 * Checks how a partition's bounds are read from a raw block and judged against the vendor area and
 * the map at its start. A helper builds blocks in memory for the parsing tests, so no drive is
 * needed. The two range checks take bounds directly and run from tables, whose rows sit on either
 * side of each limit.
 */
#include "PartitionDescriptor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The size must be at least 512, because the signature goes to bytes 508 to 511 whatever the size.
std::vector<unsigned char> block(std::size_t size, std::uint32_t first, std::uint32_t last,
                                 std::vector<unsigned char> signature = {0x00, 0x00, 0x6A, 0xA6})
{
    // The filler is not zero, so bounds read from a wrong offset come out wrong instead of passing
    // as zeros.
    std::vector<unsigned char> b(size, 0xEE);
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
        b[i] = static_cast<unsigned char>(first >> (8 * i));
        b[4 + i] = static_cast<unsigned char>(last >> (8 * i));
    }
    std::copy(signature.begin(), signature.end(), b.begin() + 508);
    return b;
}

TEST(PartitionDescriptor, ReadsLittleEndianBoundsBehindTheSignature)
{
    const auto b = block(512, 2048, 4095);
    PartitionDescriptor d;
    ASSERT_TRUE(parsePartitionDescriptor(b.data(), b.size(), d));
    EXPECT_EQ(d.first, 2048u);
    EXPECT_EQ(d.last, 4095u);

    // A larger vendor block carries the descriptor in its first 512 bytes.
    const auto big = block(4096, 0x01020304, 0x0A0B0C0D);
    ASSERT_TRUE(parsePartitionDescriptor(big.data(), big.size(), d));
    EXPECT_EQ(d.first, 0x01020304u);
    EXPECT_EQ(d.last, 0x0A0B0C0Du);
}

TEST(PartitionDescriptor, RefusesWrongSignatureOrShortBlock)
{
    PartitionDescriptor d;
    const auto swapped = block(512, 1, 2, {0xA6, 0x6A, 0x00, 0x00});
    EXPECT_FALSE(parsePartitionDescriptor(swapped.data(), swapped.size(), d));
    const auto blank = block(512, 1, 2, {0, 0, 0, 0});
    EXPECT_FALSE(parsePartitionDescriptor(blank.data(), blank.size(), d));
    const auto good = block(512, 1, 2);
    // The block itself is valid; only the length passed is one byte short, so the length alone
    // must cause the refusal.
    EXPECT_FALSE(parsePartitionDescriptor(good.data(), 511, d));
    EXPECT_FALSE(parsePartitionDescriptor(nullptr, 512, d));
}

TEST(PartitionDescriptor, MustLieWithinTheVendorArea)
{
    const struct {
        std::uint32_t first, last;
        std::uint64_t area;
        bool fits;
    } cases[] = {
        {2048, 4095, 4096, true},   // ends on the area's last block
        {2048, 4096, 4096, false},  // one block past it
        {2048, 2048, 4096, true},   // a single block
        {2048, 2047, 4096, false},  // last before first
        {0, 0xFFFFFFFF, 0x100000000ull, true},
        {5, 1, 0x100000000ull, false},
    };
    // Both bounds are inclusive, so the last block must be below the area's size. The area is 64
    // bits wide because 0x100000000 blocks, needed for a last block of 0xFFFFFFFF, do not fit in
    // 32.
    for (const auto& c : cases)
        EXPECT_EQ(partitionFitsArea({c.first, c.last}, c.area), c.fits) << c.first << ".." << c.last << " in " << c.area;
}

TEST(PartitionDescriptor, MustLeaveTheMapAlone)
{
    const struct {
        std::uint32_t first, last;
        bool overlaps;
    } cases[] = {
        {0, 383, true},        // starts on block 0
        {1, 1, true},          // the descriptor's own block
        {1, 0xFFFFFFFF, true},
        {2, 385, false},       // the first block after the map
        {2048, 4095, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(partitionOverlapsMap({c.first, c.last}), c.overlaps) << c.first << ".." << c.last;
}

} // namespace
