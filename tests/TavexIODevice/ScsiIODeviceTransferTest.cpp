// Blocks and bytes through the standard block device of a drive: requests refused, cut at the end
// or split to fit the command, writes that reach the drive or are refused.
#include "ScsiDeviceFixture.h"

#include "ScsiIODevice.h"

#include "DriverProtocol.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace TavexIODevice;
using KivaTest::opcodesOf;
using KivaTest::pattern;
using KivaTest::ScsiDevice;
using KivaPlatform::Sim::SimDescription;
namespace Protocol = KivaPlatform::Protocol;

namespace {

// Covers a closed device, a missing buffer, and starts at or beyond block 1000. Each must be
// turned down before a command is sent, which the empty log proves.
TEST_F(ScsiDevice, RefusedBlockRequestsSendNothing)
{
    makeSmallDrive();
    ScsiIODevice device(discoverDrive());
    std::vector<unsigned char> buffer(512);
    // Only a call that writes the count could change 77, so one check at the end covers all the
    // requests.
    unsigned int done = 77;
    EXPECT_FALSE(device.readBlocks(0, 1, buffer.data(), &done)) << "closed";
    ASSERT_TRUE(device.openDevice());
    // Must come after the open, whose capacity command would otherwise make the log non-empty.
    clearLog();
    EXPECT_FALSE(device.readBlocks(0, 1, nullptr, &done)) << "no buffer";
    EXPECT_FALSE(device.readBlocks(1000, 1, buffer.data(), &done)) << "at the end";
    EXPECT_FALSE(device.writeBlocks(1000, 1, buffer.data(), &done)) << "at the end";
    EXPECT_FALSE(device.writeBlocks(5000, 1, buffer.data(), &done)) << "past the end";
    EXPECT_EQ(done, 77u);
    EXPECT_TRUE(log().empty());
    device.closeDevice();
}

// Only 1000 - 998 = 2 of the five blocks exist. The device shortens the request itself, so the
// drive never sees an address past its end.
TEST_F(ScsiDevice, RequestRunningPastTheEndIsCut)
{
    makeSmallDrive();
    ScsiIODevice device(discoverDrive());
    ASSERT_TRUE(device.openDevice());
    clearLog();
    std::vector<unsigned char> buffer(5 * 512);
    unsigned int done = 0;
    ASSERT_TRUE(device.readBlocks(998, 5, buffer.data(), &done));
    // A caller must go by this count, as the remaining three blocks of the buffer are not part of
    // the result.
    EXPECT_EQ(done, 2u);
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].opcode(), Protocol::kRead10);
    EXPECT_EQ(sent[0].block(), 998u);
    EXPECT_EQ(sent[0].count(), 2u);
    EXPECT_EQ(sent[0].length, 1024u);
    device.closeDevice();
}

// The comparison goes through the simulator's store and not through readBlocks, so it checks the
// place and content of blocks 10 to 12 independently.
TEST_F(ScsiDevice, WrittenBlocksReachTheDrive)
{
    makeSmallDrive();
    ScsiIODevice device(discoverDrive());
    ASSERT_TRUE(device.openDevice());
    const auto written = pattern(3 * 512, 1);
    unsigned int done = 0;
    ASSERT_TRUE(device.writeBlocks(10, 3, written.data(), &done));
    EXPECT_EQ(done, 3u);
    QByteArray image;
    std::string error;
    ASSERT_TRUE(store().readStorage(0, 10, 3, image, error)) << error;
    EXPECT_EQ(0, std::memcmp(image.constData(), written.data(), written.size()));
    device.closeDevice();
}

// A failed write must not touch the count, or a caller adding up progress would include blocks the
// drive refused.
TEST_F(ScsiDevice, RefusedWriteIsNotCountedAsWritten)
{
    makeSmallDrive();
    ScsiIODevice device(discoverDrive());
    ASSERT_TRUE(device.openDevice());
    // Set only once the device is open, so that the write fails and not the open.
    change([](SimDescription& d) { d.drives[0].faults.notReady = true; });
    const auto data = pattern(512, 2);
    unsigned int done = 77;
    EXPECT_FALSE(device.writeBlocks(0, 1, data.data(), &done));
    EXPECT_EQ(done, 77u);
    unsigned int bytes = 0;
    EXPECT_FALSE(device.writeBytes(100, 10, data.data(), &bytes));
    device.closeDevice();
}

// Shows that splitting is invisible to the caller: one call, one total of 70000, and data that
// reads back equal across the seam.
TEST_F(ScsiDevice, RequestsBeyondTheCountFieldAreSplit)
{
    makeDrives(1); // 131072 ordinary blocks
    ScsiIODevice device(discoverDrive());
    ASSERT_TRUE(device.openDevice());
    // Removes the open's capacity command, so that exactly two writes and two reads remain to be
    // counted.
    clearLog();
    const unsigned int blocks = 70000;
    const auto written = pattern(std::size_t(blocks) * 512, 3);
    unsigned int done = 0;
    ASSERT_TRUE(device.writeBlocks(100, blocks, written.data(), &done));
    EXPECT_EQ(done, blocks);
    std::vector<unsigned char> read(written.size());
    ASSERT_TRUE(device.readBlocks(100, blocks, read.data(), &done));
    EXPECT_EQ(done, blocks);
    EXPECT_TRUE(read == written);

    const auto sent = commands();
    ASSERT_EQ(sent.size(), 4u);
    // The pieces must follow each other without gap or overlap: 65535 blocks from 100, then 4465
    // from 65635, the same for writing and reading.
    const struct
    {
        std::uint8_t opcode;
        std::uint32_t block;
        std::uint32_t count;
    } expected[] = {{Protocol::kWrite10, 100, 65535},
                    {Protocol::kWrite10, 100 + 65535, blocks - 65535},
                    {Protocol::kRead10, 100, 65535},
                    {Protocol::kRead10, 100 + 65535, blocks - 65535}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[i].opcode(), expected[i].opcode) << i;
        EXPECT_EQ(sent[i].block(), expected[i].block) << i;
        EXPECT_EQ(sent[i].count(), expected[i].count) << i;
        // The lengths are 33553920 and 2286080 bytes, together the 35840000 bytes of the buffer.
        EXPECT_EQ(sent[i].length, expected[i].count * 512) << i;
        EXPECT_EQ(sent[i].status, Protocol::kStatusGood) << i;
    }
    device.closeDevice();
}

// The write crosses the border at byte 512, so it has to preserve the first 510 bytes of block 0
// and the last 511 of block 1.
TEST_F(ScsiDevice, ByteAccessPatchesPartialBlocks)
{
    makeSmallDrive();
    ScsiIODevice device(discoverDrive());
    ASSERT_TRUE(device.openDevice());
    const auto before = pattern(2 * 512, 4);
    ASSERT_TRUE(device.writeBlocks(0, 2, before.data(), nullptr));
    const unsigned char three[3] = {0xA1, 0xA2, 0xA3};
    unsigned int done = 0;
    ASSERT_TRUE(device.writeBytes(510, 3, three, &done));
    EXPECT_EQ(done, 3u);
    std::vector<unsigned char> after(2 * 512);
    ASSERT_TRUE(device.readBlocks(0, 2, after.data(), nullptr));
    // The expected image is the old content with three bytes replaced, so damage anywhere else in
    // the two blocks fails the test too.
    auto expected = before;
    std::memcpy(expected.data() + 510, three, 3);
    EXPECT_TRUE(after == expected);
    device.closeDevice();
}

} // namespace
