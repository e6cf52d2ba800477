// The descriptor block as the drive's side writes it: the bytes the host reads back.
#include "PartitionDescriptorFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace KivaPlatform;

TEST(PartitionDescriptorFormat, MakesTheBlockItReads)
{
    std::vector<std::uint8_t> block(4096, 0);
    PartitionDescriptorFormat::make({0x01020304, 0x0A0B0C0D}, block.data());
    const std::vector<std::uint8_t> bounds(block.begin(), block.begin() + 8);
    EXPECT_EQ(bounds, (std::vector<std::uint8_t>{0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A}));
    const std::vector<std::uint8_t> signature(block.begin() + 508, block.begin() + 512);
    EXPECT_EQ(signature, (std::vector<std::uint8_t>{0x00, 0x00, 0x6A, 0xA6}));
    EXPECT_EQ(std::count(block.begin() + 8, block.begin() + 508, 0), 500);
    EXPECT_EQ(std::count(block.begin() + 512, block.end(), 0), 4096 - 512);

    PartitionDescriptor read;
    ASSERT_TRUE(PartitionDescriptorFormat::parse(block.data(), block.size(), read));
    EXPECT_EQ(read.first, 0x01020304u);
    EXPECT_EQ(read.last, 0x0A0B0C0Du);
}

TEST(PartitionDescriptorFormat, AnAreaHoldsItFromItsSecondBlockOf512Bytes)
{
    const struct {
        std::uint64_t blocks;
        std::uint32_t blockSize;
        bool holds;
    } cases[] = {
        {2, 512, true}, {1, 512, false}, {0, 512, false}, {2, 511, false}, {262144, 65536, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PartitionDescriptorFormat::areaHoldsDescriptor(c.blocks, c.blockSize), c.holds)
            << c.blocks << " blocks of " << c.blockSize;
}

} // namespace
