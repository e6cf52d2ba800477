/*
 * Tests that clear, compare and copy block devices in chunks of 64 KiB. A test builds one or two
 * Device fixtures, calls a utility through their held pointer, then checks through the raw pointer
 * which bytes changed and which block calls were logged, in order. A ProgressLog passed as the
 * last argument collects the progress: clearing reports after a chunk is done, while comparing and
 * copying report before a chunk starts. Faults are set by block number before the call, so the
 * test knows which chunk must fail.
 */
#include "BaseIODevice.h"
#include "RecordingIODevice.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using KivaTest::DeviceCall;
using KivaTest::DeviceLog;
using KivaTest::RecordingIODevice;
using TavexIODevice::BaseIODevice;
using TavexIODevice::clearDevice;
using TavexIODevice::compareIODevice;
using TavexIODevice::copyIODevice;
using TavexSDK::SmartPtr;

namespace {

using Report = std::pair<unsigned long long, unsigned long long>;
using Reports = std::vector<Report>;

// Keeps the reports in arrival order, so a test can compare the whole sequence and not just the
// final value.
class ProgressLog : public TavexSDK::statusObject
{
public:
    void reportProgress(unsigned long long done, unsigned long long total) override
    {
        reports.emplace_back(done, total);
    }
    Reports reports;
};

DeviceCall W(unsigned long long block, unsigned int count)
{
    return {DeviceCall::WriteBlocks, block, count};
}

// An open recording device of 512-byte blocks, held as the utilities take it.
struct Device
{
    // raw is declared before held and so is initialised first, which lets held be built from it.
    // Both point at the same object: the utilities take held, while raw reaches the recording
    // functions. Devices of equal size and seed start with equal bytes, which the compare tests
    // rely on.
    explicit Device(unsigned long long blocks, unsigned char seed = 1)
        : raw(new RecordingIODevice(512, blocks)), held(SmartPtr<RecordingIODevice>(raw))
    {
        // The log is cleared last, so a test sees just the calls made after this setup.
        raw->fillPattern(seed);
        raw->openDevice();
        raw->clearLog();
    }
    // The body runs before held is destroyed, so raw still points at a live object here. It
    // matches the open in the constructor.
    ~Device() { raw->closeDevice(); }

    RecordingIODevice* raw;
    SmartPtr<BaseIODevice> held;
};

// 300 blocks: two full 64 KiB chunks and one of 22528 bytes.
constexpr unsigned long long kBlocks = 300;
// 300 * 512 = 153600 bytes, so the chunks start at 0, 65536 and 131072.
constexpr unsigned long long kSize = kBlocks * 512;

TEST(ClearDevice, LengthZeroClearsTheWholeDeviceChunkByChunk)
{
    Device device(kBlocks);
    ProgressLog progress;
    EXPECT_TRUE(clearDevice(device.held, 0, 0, progress));
    EXPECT_EQ(device.raw->data(), std::vector<unsigned char>(kSize, 0));
    EXPECT_EQ(device.raw->blockCalls(), (DeviceLog{W(0, 128), W(128, 128), W(256, 44)}));
    // Reported after each chunk: the last report is the full length.
    EXPECT_EQ(progress.reports, (Reports{{65536, kSize}, {131072, kSize}, {kSize, kSize}}));
}

TEST(ClearDevice, ClearsExactlyTheRange)
{
    Device device(kBlocks);
    const auto before = device.raw->data();
    ProgressLog progress;
    // The range ends at 71000 and neither end lies on a 512-byte boundary, so the other bytes of
    // the first and last block must survive. Chunks count from the offset: 65536 bytes, then the
    // remaining 4464.
    EXPECT_TRUE(clearDevice(device.held, 1000, 70000, progress));
    auto expected = before;
    std::fill(expected.begin() + 1000, expected.begin() + 71000, 0);
    EXPECT_EQ(device.raw->data(), expected);
    EXPECT_EQ(progress.reports, (Reports{{65536, 70000}, {70000, 70000}}));
}

struct RefusedClear
{
    const char* name;
    unsigned long long offset;
    unsigned long long length;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the bytes of the struct.
void PrintTo(const RefusedClear& c, std::ostream* out)
{
    *out << c.name;
}

class ClearDeviceRefuses : public ::testing::TestWithParam<RefusedClear>
{
};

// A refused range leaves no trace, so it has to be checked before the first chunk is touched or
// reported.
TEST_P(ClearDeviceRefuses, RangesOutsideTheDevice)
{
    Device device(kBlocks);
    const auto before = device.raw->data();
    ProgressLog progress;
    EXPECT_FALSE(clearDevice(device.held, GetParam().offset, GetParam().length, progress));
    EXPECT_TRUE(device.raw->blockCalls().empty());
    EXPECT_EQ(device.raw->data(), before);
    EXPECT_TRUE(progress.reports.empty());
}

// Length 0 stands for 153600 bytes even at offset 512, so that range would end at 154112 and is
// refused. The last case ends one byte too far: 153500 + 101 = 153601.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClearDeviceRefuses,
    ::testing::Values(RefusedClear{"LengthZeroMeansTheFullSizeFromTheOffset", 512, 0},
                      RefusedClear{"OffsetAtTheEnd", kSize, 1},
                      RefusedClear{"RunsPastTheEnd", kSize - 100, 101}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClearDevice, StopsAtTheFirstFailedChunk)
{
    Device device(kBlocks);
    // Block 200 lies in the second chunk, blocks 128 to 255. The failed write is still logged, but
    // it is not reported and the third chunk is not tried.
    device.raw->failWritesAt(200);
    ProgressLog progress;
    EXPECT_FALSE(clearDevice(device.held, 0, 0, progress));
    EXPECT_EQ(device.raw->blockCalls(), (DeviceLog{W(0, 128), W(128, 128)}));
    EXPECT_EQ(progress.reports, (Reports{{65536, kSize}}));
}

TEST(ClearDevice, EmptyOrClosedDevices)
{
    Device empty(0);
    EXPECT_TRUE(clearDevice(empty.held, 0, 0));
    EXPECT_TRUE(empty.raw->blockCalls().empty());

    Device closed(4);
    closed.raw->closeDevice();
    EXPECT_FALSE(clearDevice(closed.held, 0, 0));
    // Opened again so that the close in the destructor has an open to match.
    closed.raw->openDevice();
}

TEST(CompareIODevice, IdenticalDevicesReportBeforeEachChunk)
{
    Device first(kBlocks, 5);
    Device second(kBlocks, 5);
    ProgressLog progress;
    // The last report is 131072, the start of the final chunk; the full length is not reported
    // even on success.
    EXPECT_EQ(compareIODevice(first.held, second.held, progress), 0);
    EXPECT_EQ(progress.reports, (Reports{{0, kSize}, {65536, kSize}, {131072, kSize}}));
}

TEST(CompareIODevice, DifferenceInTheLastByte)
{
    Device first(kBlocks, 5);
    Device second(kBlocks, 5);
    second.raw->data().back() ^= 1;
    EXPECT_EQ(compareIODevice(first.held, second.held), 1);
}

TEST(CompareIODevice, StopsAtTheFirstDifferingChunk)
{
    Device first(kBlocks, 5);
    Device second(kBlocks, 5);
    // Byte 70000 lies in the second chunk, 65536 to 131071, so the third must be neither reported
    // nor read.
    second.raw->data()[70000] ^= 1;
    ProgressLog progress;
    EXPECT_EQ(compareIODevice(first.held, second.held, progress), 1);
    EXPECT_EQ(progress.reports, (Reports{{0, kSize}, {65536, kSize}}));
    EXPECT_EQ(first.raw->blockCalls().size(), 2u);
}

TEST(CompareIODevice, DifferentSizesDifferWithoutReading)
{
    Device first(kBlocks);
    Device second(kBlocks + 1);
    EXPECT_EQ(compareIODevice(first.held, second.held), 1);
    EXPECT_TRUE(first.raw->blockCalls().empty());
    EXPECT_TRUE(second.raw->blockCalls().empty());
}

TEST(CompareIODevice, EmptyDevicesAreIdentical)
{
    Device first(0);
    Device second(0);
    ProgressLog progress;
    EXPECT_EQ(compareIODevice(first.held, second.held, progress), 0);
    EXPECT_TRUE(progress.reports.empty());
}

TEST(CompareIODevice, FailedReadsOrClosedDevicesGiveMinusOne)
{
    // Block 150 is in the second chunk, so the first one compares equal before the read fails. The
    // contents match, so -1 comes from the failure, whichever side it is on.
    for (const bool failFirst : {true, false}) {
        Device first(kBlocks, 5);
        Device second(kBlocks, 5);
        (failFirst ? first : second).raw->failReadsAt(150);
        EXPECT_EQ(compareIODevice(first.held, second.held), -1);
    }
    Device open(4);
    Device closed(4);
    closed.raw->closeDevice();
    EXPECT_EQ(compareIODevice(open.held, closed.held), -1);
    EXPECT_EQ(compareIODevice(closed.held, open.held), -1);
    closed.raw->openDevice();
}

TEST(CopyIODevice, CopiesTheSourceOntoTheStartOfTheDestination)
{
    Device destination(kBlocks + 10, 9);
    Device source(kBlocks, 3);
    // Built before the copy: the 300 source blocks, then the destination's own last 10 blocks,
    // 5120 bytes that must stay as they were.
    auto expected = source.raw->data();
    expected.insert(expected.end(), destination.raw->data().begin() + kSize,
                    destination.raw->data().end());
    ProgressLog progress;
    EXPECT_TRUE(copyIODevice(destination.held, source.held, progress));
    EXPECT_EQ(destination.raw->data(), expected);
    EXPECT_EQ(progress.reports, (Reports{{0, kSize}, {65536, kSize}, {131072, kSize}}));
}

TEST(CopyIODevice, LargerSourceIsRefusedWithoutReading)
{
    Device destination(kBlocks);
    Device source(kBlocks + 1);
    const auto before = destination.raw->data();
    EXPECT_FALSE(copyIODevice(destination.held, source.held));
    EXPECT_TRUE(source.raw->blockCalls().empty());
    EXPECT_EQ(destination.raw->data(), before);
}

TEST(CopyIODevice, EmptySourceCopiesNothing)
{
    Device destination(4);
    Device source(0);
    ProgressLog progress;
    EXPECT_TRUE(copyIODevice(destination.held, source.held, progress));
    EXPECT_TRUE(destination.raw->blockCalls().empty());
    EXPECT_TRUE(progress.reports.empty());
}

TEST(CopyIODevice, StopsAtTheFirstFailedChunk)
{
    {
        Device destination(kBlocks);
        Device source(kBlocks);
        // The first chunk is already written when the read of blocks 128 to 255 fails, so a failed
        // copy leaves the destination partly overwritten.
        source.raw->failReadsAt(150);
        EXPECT_FALSE(copyIODevice(destination.held, source.held));
        EXPECT_EQ(destination.raw->blockCalls(), (DeviceLog{W(0, 128)}));
    }
    {
        Device destination(kBlocks);
        Device source(kBlocks);
        // The first write fails after its chunk was announced and read, which gives one report of
        // 0 and one source read.
        destination.raw->failWritesAt(0);
        ProgressLog progress;
        EXPECT_FALSE(copyIODevice(destination.held, source.held, progress));
        EXPECT_EQ(source.raw->blockCalls().size(), 1u);
        EXPECT_EQ(progress.reports, (Reports{{0, kSize}}));
    }
    Device open(4);
    Device closed(4);
    closed.raw->closeDevice();
    EXPECT_FALSE(copyIODevice(open.held, closed.held));
    EXPECT_FALSE(copyIODevice(closed.held, open.held));
    closed.raw->openDevice();
}

} // namespace
