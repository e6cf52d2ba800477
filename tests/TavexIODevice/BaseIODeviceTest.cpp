/*
 * Checks how BaseIODevice counts opens, reports its geometry and turns byte requests into block
 * calls. A recording device logs the calls that reach it, and the tests compare that log with
 * entries built by R and W. Two tables drive the byte engine, one with requests that succeed, run
 * short or pass the end, the other with a device that fails at a chosen block.
 */
#include "BaseIODevice.h"
#include "RecordingIODevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using KivaTest::DeviceCall;
using KivaTest::DeviceLog;
using KivaTest::RecordingIODevice;
using TavexIODevice::BaseIODevice;

namespace {

// The count defaults to one, so R(1) and R(1, 1) are the same entry. The tables write the 1 out
// where the call belongs to the whole-block part of a request.
DeviceCall R(unsigned long long block, unsigned int count = 1)
{
    return {DeviceCall::ReadBlocks, block, count};
}

DeviceCall W(unsigned long long block, unsigned int count = 1)
{
    return {DeviceCall::WriteBlocks, block, count};
}

// Reaches the byte engine directly, to hand it both buffers or neither.
class EngineProbe : public RecordingIODevice
{
public:
    using RecordingIODevice::RecordingIODevice;
    using BaseIODevice::readOrWriteBytes;
};

TEST(BaseIODevice, NestedOpensAreCountedAndTheLastCloseEndsThem)
{
    RecordingIODevice device(512, 4);
    EXPECT_FALSE(device.isOpened());
    EXPECT_EQ(device.getOpenCount(), 0u);

    ASSERT_TRUE(device.openDevice());
    ASSERT_TRUE(device.openDevice());
    EXPECT_EQ(device.getOpenCount(), 2u);

    // closeDevice returns whether the device is still open, not whether closing worked: true from
    // 2 to 1, false from 1 to 0.
    EXPECT_TRUE(device.closeDevice());
    EXPECT_TRUE(device.isOpened());
    EXPECT_EQ(device.getOpenCount(), 1u);

    EXPECT_FALSE(device.closeDevice());
    EXPECT_FALSE(device.isOpened());
    EXPECT_EQ(device.getOpenCount(), 0u);

    // Closing a closed device changes nothing.
    EXPECT_FALSE(device.closeDevice());
    EXPECT_EQ(device.getOpenCount(), 0u);
}

TEST(BaseIODevice, AccessorsReportGeometryOnlyWhileOpen)
{
    RecordingIODevice device(512, 4);
    // Starting at 99 shows that a refused accessor writes 0 and does not leave the caller's value
    // alone.
    unsigned long long blocks = 99;
    unsigned int blockSize = 99;
    unsigned long long size = 99;
    EXPECT_FALSE(device.getNbBlocks(&blocks));
    EXPECT_FALSE(device.getBlockSize(&blockSize));
    EXPECT_FALSE(device.getSize(&size));
    EXPECT_EQ(blocks, 0u);
    EXPECT_EQ(blockSize, 0u);
    EXPECT_EQ(size, 0u);

    ASSERT_TRUE(device.openDevice());
    EXPECT_TRUE(device.getNbBlocks(&blocks));
    EXPECT_TRUE(device.getBlockSize(&blockSize));
    EXPECT_TRUE(device.getSize(&size));
    EXPECT_EQ(blocks, 4u);
    EXPECT_EQ(blockSize, 512u);
    EXPECT_EQ(size, 2048u);

    device.closeDevice();
    EXPECT_FALSE(device.getSize(&size));
    EXPECT_EQ(size, 0u);

    // A closed device can open again and learns its geometry again.
    ASSERT_TRUE(device.openDevice());
    EXPECT_TRUE(device.getSize(&size));
    EXPECT_EQ(size, 2048u);
    device.closeDevice();
}

// A device with only a geometry, to reach sizes and offsets beyond 32 bits without their bytes.
class HugeDevice : public BaseIODevice
{
public:
    bool openDevice() override
    {
        // Taken before the base call, which raises the open count; the geometry is then set on the
        // first open only.
        const bool wasOpen = isOpened();
        BaseIODevice::openDevice();
        if (!wasOpen) {
            // 2^12 bytes times 2^32 blocks make 2^44 bytes, so both the size and the highest block
            // numbers need more than 32 bits.
            mBlockSize = 4096;
            mNbBlocks = 1ull << 32;
        }
        return true;
    }
    bool readBlocks(unsigned long long block, unsigned int count, void* buffer,
                    unsigned int* done) override
    {
        calls.push_back(R(block, count));
        // Widened before the multiplication, which would otherwise be done in 32 bits. Callers get
        // zeros, as no content is kept.
        std::fill_n(static_cast<unsigned char*>(buffer), std::size_t(count) * mBlockSize, 0);
        if (done)
            *done = count;
        return true;
    }
    bool writeBlocks(unsigned long long block, unsigned int count, const void*,
                     unsigned int* done) override
    {
        calls.push_back(W(block, count));
        if (done)
            *done = count;
        return true;
    }
    DeviceLog calls;
};

TEST(BaseIODevice, SizesAndOffsetsUseSixtyFourBits)
{
    HugeDevice device;
    ASSERT_TRUE(device.openDevice());
    unsigned long long size = 0;
    ASSERT_TRUE(device.getSize(&size));
    EXPECT_EQ(size, 1ull << 44);

    // 3 bytes straddling the boundary of blocks 2^32 + 5 and 2^32 + 6.
    const unsigned long long block = (1ull << 32) + 5;
    const unsigned char bytes[3] = {1, 2, 3};
    unsigned int done = 0;
    // Offset 4094 leaves room for two bytes in the first block, and the third goes into the next.
    // Both blocks are covered only in part, so each is read, changed and written back: four calls.
    ASSERT_TRUE(device.writeBytes(block * 4096 + 4094, 3, bytes, &done));
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(device.calls, (DeviceLog{R(block), W(block), R(block + 1), W(block + 1)}));
    device.closeDevice();
}

TEST(BaseIODevice, ClosedDeviceMovesNothingAndSaysSo)
{
    RecordingIODevice device(512, 4);
    device.fillPattern();
    const auto before = device.data();
    // The 0xEE bytes show that a refused read leaves the buffer alone, and the 77 below that done
    // is set to 0.
    std::vector<unsigned char> buffer(1024, 0xEE);

    unsigned int done = 77;
    EXPECT_FALSE(device.readBytes(0, 1024, buffer.data(), &done));
    EXPECT_EQ(done, 0u);
    done = 77;
    EXPECT_FALSE(device.writeBytes(0, 1024, buffer.data(), &done));
    EXPECT_EQ(done, 0u);

    EXPECT_TRUE(device.blockCalls().empty());
    EXPECT_EQ(device.data(), before);
    EXPECT_EQ(buffer, std::vector<unsigned char>(1024, 0xEE));
}

TEST(BaseIODevice, ZeroLengthSucceedsWithoutBlockCalls)
{
    RecordingIODevice device(512, 4);
    ASSERT_TRUE(device.openDevice());
    unsigned char byte = 0;
    unsigned int done = 77;
    // Offset 100 lies inside a block, so this also shows that an unaligned start alone causes no
    // read when no bytes are wanted.
    EXPECT_TRUE(device.readBytes(100, 0, &byte, &done));
    EXPECT_EQ(done, 0u);
    done = 77;
    EXPECT_TRUE(device.writeBytes(100, 0, &byte, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_TRUE(device.blockCalls().empty());
    device.closeDevice();
}

TEST(BaseIODevice, EngineNeedsExactlyOneBuffer)
{
    EngineProbe device(512, 4);
    ASSERT_TRUE(device.openDevice());
    unsigned char in[16] = {};
    const unsigned char out[16] = {};
    unsigned int done = 77;
    // Refused before done is touched, so it keeps its 77, unlike a request on a closed device,
    // which sets it to 0.
    EXPECT_FALSE(device.readOrWriteBytes(0, 16, in, out, &done));
    EXPECT_FALSE(device.readOrWriteBytes(0, 16, nullptr, nullptr, &done));
    EXPECT_EQ(done, 77u);
    EXPECT_TRUE(device.blockCalls().empty());
    device.closeDevice();
}

// One byte request on the small device with everything it must cause.
struct ByteCase
{
    const char* name;
    bool write;
    unsigned long long offset;
    unsigned int length;
    bool result;
    unsigned int done; // checked only when the call succeeds
    // Expected in exactly this order, for failing requests as well.
    DeviceLog calls;
};

// GoogleTest finds this through the argument's type and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const ByteCase& c, std::ostream* out)
{
    *out << c.name;
}

class ByteEngine : public ::testing::TestWithParam<ByteCase>
{
};

// 4 blocks of 512 bytes; requests that reach past 2048 meet the device's own clamp.
TEST_P(ByteEngine, BlockCallsAndBytes)
{
    const ByteCase& c = GetParam();
    RecordingIODevice device(512, 4);
    device.fillPattern();
    const std::vector<unsigned char> before = device.data();
    ASSERT_TRUE(device.openDevice());
    device.clearLog();

    std::vector<unsigned char> buffer(c.length);
    // Neighbouring bytes differ (0xA0, 0xA1, 0xA2 and so on), so data moved to a shifted position
    // does not compare equal.
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<unsigned char>(0xA0 ^ i);
    const std::vector<unsigned char> source = buffer;

    unsigned int done = 77;
    const bool result = c.write ? device.writeBytes(c.offset, c.length, buffer.data(), &done)
                                : device.readBytes(c.offset, c.length, buffer.data(), &done);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(device.blockCalls(), c.calls);
    // After a failure neither done nor the bytes are checked, because blocks ahead of the failing
    // call may already have moved.
    if (!result)
        return;
    EXPECT_EQ(done, c.done);

    if (c.write) {
        // Exactly the requested range changed.
        std::vector<unsigned char> expected = before;
        // The whole device is compared, which also shows that the read and write back of a partial
        // block kept the bytes around the request.
        std::copy(source.begin(), source.end(), expected.begin() + c.offset);
        EXPECT_EQ(device.data(), expected);
    } else {
        // Only the first done bytes are compared, since a short read delivers no more than that.
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + done, before.begin() + c.offset));
        EXPECT_EQ(device.data(), before);
    }
}

// The head and middle case covers bytes 200 to 1323: 312 bytes at the end of block 0, all of block
// 1, then 300 bytes of block 2. The short read after a head takes 412 bytes from block 0 and asks
// for five blocks; three exist, so done is 412 + 1536 = 1948. A read of 2000 bytes from 100 gets
// its three middle blocks in full and then fails on the last 52 bytes, which lie in block 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteEngine,
    ::testing::Values(
        ByteCase{"WriteAcrossABlockBoundary", true, 510, 3, true, 3, {R(0), W(0), R(1), W(1)}},
        ByteCase{"WriteInsideOneBlock", true, 100, 10, true, 10, {R(0), W(0)}},
        ByteCase{"WriteAlignedWholeBlocks", true, 512, 1024, true, 1024, {W(1, 2)}},
        ByteCase{"WriteHeadMiddleTail", true, 200, 1124, true, 1124,
                 {R(0), W(0), W(1, 1), R(2), W(2)}},
        ByteCase{"WriteFirstPartOfABlock", true, 1024, 10, true, 10, {R(2), W(2)}},
        ByteCase{"WriteLastByte", true, 2047, 1, true, 1, {R(3), W(3)}},
        ByteCase{"ReadAcrossABlockBoundary", false, 510, 3, true, 3, {R(0), R(1)}},
        ByteCase{"ReadAlignedWholeBlocks", false, 0, 2048, true, 2048, {R(0, 4)}},
        ByteCase{"ReadHeadMiddleTail", false, 200, 1124, true, 1124, {R(0), R(1, 1), R(2)}},
        // The device cuts the whole-block part at its end: the read reports what arrived and
        // reads no tail.
        ByteCase{"ReadShortMiddleDropsTail", false, 0, 3000, true, 2048, {R(0, 5)}},
        ByteCase{"ReadShortMiddleAfterHead", false, 100, 3000, true, 1948, {R(0), R(1, 5)}},
        // A whole-block part that ends exactly at the device end, then a tail beyond it.
        ByteCase{"ReadTailPastTheEnd", false, 100, 2000, false, 0, {R(0), R(1, 3), R(4)}},
        ByteCase{"ReadStartingPastTheEnd", false, 2048, 512, false, 0, {R(4, 1)}},
        ByteCase{"WriteShortMiddleFails", true, 0, 3000, false, 0, {W(0, 5)}},
        ByteCase{"WriteHeadPastTheEnd", true, 2050, 4, false, 0, {R(4)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BaseIODevice, LargeAlignedWriteIsOneBlockCall)
{
    RecordingIODevice device(512, 256);
    ASSERT_TRUE(device.openDevice());
    std::vector<unsigned char> chunk(65536, 0x5A);
    unsigned int done = 0;
    // 65536 / 512 = 128 blocks. Moving them one at a time would give the same bytes, so only the
    // log can show that a single call was made.
    ASSERT_TRUE(device.writeBytes(0, 65536, chunk.data(), &done));
    EXPECT_EQ(done, 65536u);
    EXPECT_EQ(device.blockCalls(), (DeviceLog{W(0, 128)}));
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), device.data().begin()));
    device.closeDevice();
}

// A request together with the one block at which the device refuses reads or writes.
struct FailureCase
{
    const char* name;
    bool write;
    unsigned long long offset;
    unsigned int length;
    bool failRead; // else fail writes
    unsigned long long failBlock;
    // The failing call is the last entry, as the device logs it before the engine gives up.
    DeviceLog calls;
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class ByteEngineFailure : public ::testing::TestWithParam<FailureCase>
{
};

// The engine stops at the first failing block call.
TEST_P(ByteEngineFailure, StopsAtTheFirstFailingCall)
{
    const FailureCase& c = GetParam();
    RecordingIODevice device(512, 4);
    if (c.failRead)
        device.failReadsAt(c.failBlock);
    else
        device.failWritesAt(c.failBlock);
    ASSERT_TRUE(device.openDevice());
    device.clearLog();

    std::vector<unsigned char> buffer(c.length, 0x11);
    // A null count pointer is passed on purpose: the byte count is optional.
    const bool result = c.write ? device.writeBytes(c.offset, c.length, buffer.data(), nullptr)
                                : device.readBytes(c.offset, c.length, buffer.data(), nullptr);
    EXPECT_FALSE(result);
    EXPECT_EQ(device.blockCalls(), c.calls);
    device.closeDevice();
}

// The rows share one request, bytes 200 to 1323, which splits into a head in block 0, the whole of
// block 1 and a tail in block 2. A write takes five steps, and each write row fails at a different
// one; the read rows fail in the middle and at the tail.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteEngineFailure,
    ::testing::Values(
        FailureCase{"HeadReadOfAWrite", true, 200, 1124, true, 0, {R(0)}},
        FailureCase{"HeadWriteBack", true, 200, 1124, false, 0, {R(0), W(0)}},
        FailureCase{"MiddleWrite", true, 200, 1124, false, 1, {R(0), W(0), W(1, 1)}},
        FailureCase{"TailReadOfAWrite", true, 200, 1124, true, 2, {R(0), W(0), W(1, 1), R(2)}},
        FailureCase{"TailWriteBack", true, 200, 1124, false, 2,
                    {R(0), W(0), W(1, 1), R(2), W(2)}},
        FailureCase{"MiddleRead", false, 200, 1124, true, 1, {R(0), R(1, 1)}},
        FailureCase{"TailRead", false, 200, 1124, true, 2, {R(0), R(1, 1), R(2)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BaseIODevice, OneOpenLeftIsClosedByTheDestructor)
{
    // Shared with the device, so the log can still be read after the device is gone.
    auto log = std::make_shared<DeviceLog>();
    {
        RecordingIODevice device(512, 4, log);
        ASSERT_TRUE(device.openDevice());
        // Allocates the one-block buffer, which the destructor must free.
        const unsigned char byte = 1;
        ASSERT_TRUE(device.writeBytes(3, 1, &byte, nullptr));
    }
    // The last entry shows that the destructor ran to its end with one open outstanding, which it
    // accepts, unlike the two in the death test below.
    EXPECT_EQ(log->back(), DeviceCall{DeviceCall::Destroyed});
}

// GoogleTest runs suites whose names end in DeathTest ahead of the others, so keep the ending when
// renaming.
class BaseIODeviceDeathTest : public ::testing::Test
{
};

TEST_F(BaseIODeviceDeathTest, DestroyingADeviceOpenTwiceIsFatal)
{
    // In this style the child process starts the test program afresh and runs just this test,
    // which does not depend on the state of other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child process, so the abort does not end the test program. The delete is
    // explicit because the destructor must meet an open count of 2.
    auto destroyOpenedTwice = [] {
        auto* device = new RecordingIODevice(512, 4);
        device->openDevice();
        device->openDevice();
        delete device;
    };
    // The pattern is matched against the child's standard error and spells out the whole message,
    // position included, so it has to change whenever that message does.
    EXPECT_DEATH(destroyOpenedTwice(),
                 "^TavexIODevice/source/BaseIODevice:351: failed assertion `mOpenCount <= 1'\n");
}

} // namespace
