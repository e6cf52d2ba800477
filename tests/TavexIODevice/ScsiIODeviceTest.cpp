/*
 * Runs the standard and the vendor block device against simulated drives and checks both what the
 * callers get back and which SCSI commands were sent for it. A test describes a drive, discovers
 * it, opens a device on it and then compares results with the simulator's command log or with the
 * stored bytes. Answers a simulated drive would not give by itself come from backends that forward
 * the call and then overwrite the reply in the caller's buffer. Command counts are exact, so the
 * log is cleared after the open where a test counts only its own transfers.
 */
#include "ForwardingBackend.h"
#include "SimDrivesTest.h"

#include "ScsiIODevice.h"
#include "ScsiCdb.h"
#include "ScsiVendorIODevice.h"

#include "DriverProtocol.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace TavexIODevice;
using TavexScsiLib::ScsiGeneric;
using TavexScsiLib::ScsiTavexVendor;
using TavexScsiLib::spDriveInfo;
using KivaTest::SimDrivesTest;
using KivaPlatform::Sim::SimDescription;
using KivaTest::SimLogEntry;
namespace Protocol = KivaPlatform::Protocol;

namespace {

// Reduces the log to its opcodes, so that the kind, number and order of commands can be checked in
// a single comparison.
std::vector<std::uint8_t> opcodesOf(const std::vector<SimLogEntry>& commands)
{
    std::vector<std::uint8_t> opcodes;
    for (const auto& entry : commands)
        opcodes.push_back(entry.opcode());
    return opcodes;
}

// Repeatable test data, with the seed telling one test's data from another's. The low byte of i *
// 131 repeats every 256 bytes, so without the i >> 9 term all 512-byte blocks would be equal and a
// misplaced block would go unnoticed. With seed 1, byte 0 is 1 and byte 512, the start of the next
// block, is 1 ^ 1 = 0. The whole pattern repeats after 256 blocks.
std::vector<unsigned char> pattern(std::size_t size, unsigned seed)
{
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 131 + seed) ^ (i >> 9));
    return bytes;
}

// The simulated drives, except that every capacity answer (standard or vendor) reports a block
// length of 0.
class ZeroBlockLength final : public KivaTest::ForwardingBackend
{
public:
    ZeroBlockLength(std::shared_ptr<KivaPlatform::Backend> inner, std::uint8_t opcode)
        : ForwardingBackend(std::move(inner)), mOpcode(opcode)
    {
    }

    // Lets the inner backend run the command first, because only then is there an answer in the
    // data buffer to overwrite.
    int callStructureIStructureO(KivaPlatform::ConnectionHandle connection, std::uint32_t selector,
                                 const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                                 std::size_t& outputSize) override
    {
        const int result =
            ForwardingBackend::callStructureIStructureO(connection, selector, input, inputSize, output, outputSize);
        // A call that failed is passed on as it is; there is no answer to change.
        if (result == 0 && input[Protocol::kCommandCdbOffset] == mOpcode) {
            // The command structure carries the address of the caller's data buffer as a 64-bit
            // number. It is copied out with memcpy, which makes no demand on the alignment of the
            // input bytes.
            std::uint64_t address = 0;
            std::memcpy(&address, input + Protocol::kCommandAddressOffset, sizeof address);
            // Bytes 4 to 7 of the answer are the block length. Bytes 0 to 3, the last block
            // address, keep their real value, so the zero length alone decides the outcome.
            std::memset(reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(address)) + 4, 0, 4);
        }
        // The result stays 0, so the caller sees a command that succeeded but gave an unusable
        // answer.
        return result;
    }

private:
    // First CDB byte of the command whose answer is changed. Opening a vendor device sends the
    // standard capacity command as well, and that one has to stay intact for the open to get as
    // far as the vendor one.
    std::uint8_t mOpcode;
};

// The simulated drives, except that the capacity answer of one opcode is replaced whole.
class CapacityAnswer final : public KivaTest::ForwardingBackend
{
public:
    CapacityAnswer(std::shared_ptr<KivaPlatform::Backend> inner, std::uint8_t opcode, std::uint32_t lastBlock,
                   std::uint32_t blockSize)
        : ForwardingBackend(std::move(inner)), mOpcode(opcode), mLastBlock(lastBlock), mBlockSize(blockSize)
    {
    }

    // Works on the finished answer as ZeroBlockLength does, but writes all eight bytes, so nothing
    // of the drive's real geometry is left.
    int callStructureIStructureO(KivaPlatform::ConnectionHandle connection, std::uint32_t selector,
                                 const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                                 std::size_t& outputSize) override
    {
        const int result =
            ForwardingBackend::callStructureIStructureO(connection, selector, input, inputSize, output, outputSize);
        if (result == 0 && input[Protocol::kCommandCdbOffset] == mOpcode) {
            std::uint64_t address = 0;
            std::memcpy(&address, input + Protocol::kCommandAddressOffset, sizeof address);
            auto* data = reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(address));
            // Both numbers travel with the highest byte first: a last block of 4095 is stored as
            // 00 00 0F FF and a block length of 65537 as 00 01 00 01.
            TavexScsiLib::putBigEndian32(data, mLastBlock);
            TavexScsiLib::putBigEndian32(data + 4, mBlockSize);
        }
        return result;
    }

private:
    std::uint8_t mOpcode;
    // Address of the last block, not the number of blocks: 4095 stands for 4096 blocks.
    std::uint32_t mLastBlock;
    std::uint32_t mBlockSize;
};

// Common base of the standard and the vendor tests, so that both work on the same small drive.
class ScsiDevice : public SimDrivesTest
{
protected:
    // A drive of 1000 ordinary blocks of 512 bytes and a vendor area of 4096 blocks.
    void makeSmallDrive(const std::function<void(KivaPlatform::Sim::SimDrive&)>& shape = {})
    {
        KivaPlatform::Sim::SimDriveSetup setup;
        setup.storageBlocks = 1000;
        setup.volumes = 0;
        // Deliberately different from storageBlocks: a block count of 1000 or 4096 tells a test
        // which of the two geometries a device has taken.
        setup.vendorBlocks = 4096;
        // The partition covers vendor blocks 64 to 4095, up to the last one. The descriptor test
        // expects to read exactly these two numbers back.
        setup.partitionFirst = 64;
        setup.partitionLast = 4095;
        // The shape is optional and is tested before use, because calling an empty std::function
        // throws.
        makeDrives(1, setup, [&](SimDescription& d) {
            if (shape)
                shape(d.drives[0]);
        });
    }
};

// The single logged command proves two things: opening needs only the capacity, and the three
// getters answer from what the open has stored.
TEST_F(ScsiDevice, OpensWithTheGeometryOfReadCapacity)
{
    makeSmallDrive();
    ScsiIODevice device(discoverDrive());
    ASSERT_TRUE(device.openDevice());
    unsigned long long blocks = 0, size = 0;
    unsigned int blockSize = 0;
    EXPECT_TRUE(device.getNbBlocks(&blocks));
    EXPECT_TRUE(device.getBlockSize(&blockSize));
    EXPECT_TRUE(device.getSize(&size));
    EXPECT_EQ(blocks, 1000u);
    EXPECT_EQ(blockSize, 512u);
    // 1000 blocks of 512 bytes each.
    EXPECT_EQ(size, 512000u);
    EXPECT_EQ(opcodesOf(commands()), std::vector<std::uint8_t>{Protocol::kReadCapacity10})
        << "no TEST UNIT READY and no INQUIRY";
    device.closeDevice();
}

// Opens are counted, and only the step from 0 to 1 talks to the drive.
TEST_F(ScsiDevice, NestedOpenSendsNothingAndTheLastCloseCloses)
{
    makeSmallDrive();
    ScsiIODevice device(discoverDrive());
    ASSERT_TRUE(device.openDevice());
    ASSERT_TRUE(device.openDevice());
    EXPECT_EQ(device.getOpenCount(), 2u);
    EXPECT_EQ(commands().size(), 1u);
    // The return value tells whether the device is still open, not whether the call worked: going
    // from 2 to 1 gives true, going from 1 to 0 gives false.
    EXPECT_TRUE(device.closeDevice());
    EXPECT_TRUE(device.isOpened());
    EXPECT_FALSE(device.closeDevice());
    EXPECT_FALSE(device.isOpened());

    ASSERT_TRUE(device.openDevice()) << "a closed device opens again";
    // The second capacity command shows that a reopened device reads its geometry afresh.
    EXPECT_EQ(commands().size(), 2u);
    device.closeDevice();
}

// One way of making the open fail, with the number of connections the simulator is expected to
// have open at the end of the test.
struct OpenFailure
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    std::function<void(KivaPlatform::Sim::SimDrive&)> shape;
    int connectionsLeftOpen = 0;
};

class ScsiDeviceOpenFailure : public ScsiDevice, public ::testing::WithParamInterface<OpenFailure>
{
};

// A failed open must leave the same state as no open at all: count 0, not opened and no size to
// report.
TEST_P(ScsiDeviceOpenFailure, LeavesTheDeviceClosed)
{
    makeSmallDrive(GetParam().shape);
    expectConnectionsLeftOpen(GetParam().connectionsLeftOpen);
    ScsiIODevice device(discoverDrive());
    EXPECT_FALSE(device.openDevice());
    EXPECT_FALSE(device.isOpened());
    EXPECT_EQ(device.getOpenCount(), 0u);
    // Starts at 1 so that the 0 written by the failing getSize can be seen.
    unsigned long long size = 1;
    EXPECT_FALSE(device.getSize(&size));
    EXPECT_EQ(size, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, ScsiDeviceOpenFailure,
    ::testing::Values(OpenFailure{"NotReady", [](auto& d) { d.faults.notReady = true; }},
                      // The release fails once the drive is gone, so its connection stays open.
                      OpenFailure{"Gone", [](auto& d) { d.faults.vanishAfter = 0; }, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A block length of 0 would leave byte offsets without a block to belong to, so the open itself
// has to refuse it, for either kind of capacity command.
TEST_F(ScsiDevice, BlockLengthZeroFailsTheOpen)
{
    makeSmallDrive();
    const auto drive = discoverDrive();
    for (const bool vendor : {false, true}) {
        // Each round wraps the simulator's own backend and not the current one, so the second
        // wrapper does not sit on top of the first.
        KivaPlatform::setCurrentBackend(std::make_shared<ZeroBlockLength>(
            simulator().backendPointer(), vendor ? Protocol::kVendorCapacity : Protocol::kReadCapacity10));
        // The cast gives both branches of the conditional the type BaseIODevice*.
        SmartPtr<BaseIODevice> device(vendor ? static_cast<BaseIODevice*>(new ScsiVendorIODevice(drive))
                                             : new ScsiIODevice(drive));
        EXPECT_FALSE(device->openDevice()) << (vendor ? "vendor" : "standard");
        EXPECT_FALSE(device->isOpened());
        EXPECT_EQ(device->getOpenCount(), 0u);
        unsigned char data[512];
        unsigned int done = 0;
        // The device is closed, so this must be refused before anything is worked out from the
        // block length.
        EXPECT_FALSE(device->readBytes(0, sizeof data, data, &done));
    }
    // One command from the standard device and three from the vendor device, whose zero length
    // comes only with its last command. The refused reads add nothing.
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].opcode(), Protocol::kReadCapacity10);
    EXPECT_EQ(sent[3].opcode(), Protocol::kVendorCapacity);
}

// A last block address of 0xFFFFFFFF is 2^32 blocks, not 0; a block length above 64 KiB is
// refused before a buffer of that size could be asked for.
TEST_F(ScsiDevice, CapacityAnswersAtTheEdges)
{
    makeSmallDrive();
    const auto drive = discoverDrive();
    struct Case { const char* what; bool vendor; std::uint32_t lastBlock; std::uint32_t blockSize; bool opens; };
    // 65536 is the largest block length accepted and 65537 the smallest one refused. The refused
    // lengths are tried with both kinds of device.
    const Case cases[] = {
        {"largest address", false, 0xFFFFFFFFu, 512, true},
        {"64 KiB blocks", true, 4095, 65536, true},
        {"vendor blocks of 64 KiB and one byte", true, 4095, 65537, false},
        {"vendor blocks of 4 GiB less one", true, 4095, 0xFFFFFFFFu, false},
        {"standard blocks of 1 MiB", false, 999, 1u << 20, false},
    };
    for (const Case& c : cases) {
        // Wrapping the simulator's backend again for each case keeps the answer of the previous
        // case from interfering.
        KivaPlatform::setCurrentBackend(std::make_shared<CapacityAnswer>(
            simulator().backendPointer(), c.vendor ? Protocol::kVendorCapacity : Protocol::kReadCapacity10,
            c.lastBlock, c.blockSize));
        SmartPtr<BaseIODevice> device(c.vendor ? static_cast<BaseIODevice*>(new ScsiVendorIODevice(drive))
                                               : new ScsiIODevice(drive));
        EXPECT_EQ(device->openDevice(), c.opens) << c.what;
        if (c.opens) {
            unsigned long long blocks = 0;
            unsigned int blockSize = 0;
            EXPECT_TRUE(device->getNbBlocks(&blocks));
            EXPECT_TRUE(device->getBlockSize(&blockSize));
            // Widened before the addition: in 32 bits 0xFFFFFFFF + 1 would be 0, while here it is
            // 4294967296.
            EXPECT_EQ(blocks, std::uint64_t(c.lastBlock) + 1) << c.what;
            EXPECT_EQ(blockSize, c.blockSize) << c.what;
            device->closeDevice();
        }
    }
    // The command object's own Capacity returns the count in 32 bits, where 2^32 does not fit, so
    // it is checked apart from the 64-bit getNbBlocks of the devices.
    KivaPlatform::setCurrentBackend(std::make_shared<CapacityAnswer>(simulator().backendPointer(),
                                                                     Protocol::kReadCapacity10, 0xFFFFFFFFu, 512));
    ScsiGeneric scsi(drive);
    ASSERT_TRUE(scsi.Open());
    unsigned int blocks = 0;
    unsigned int blockSize = 0;
    EXPECT_TRUE(scsi.Capacity(blocks, blockSize));
    EXPECT_EQ(blocks, 0xFFFFFFFFu) << "the 32-bit form saturates instead of wrapping to 0";
    scsi.Close();
}

TEST_F(ScsiDevice, EmptyCommandObjectFailsToOpen)
{
    makeSmallDrive();
    // The braces matter: with parentheses this line would declare a function. Using -> on an empty
    // SmartPtr ends the process, so the open has to test the pointer before sending anything.
    ScsiIODevice device{TavexSDK::SmartPtr<ScsiGeneric>()};
    EXPECT_FALSE(device.openDevice());
    EXPECT_EQ(device.getOpenCount(), 0u);
    unsigned char block[512];
    EXPECT_FALSE(device.readBlocks(0, 1, block, nullptr));
}

// Requests that cannot succeed are turned down before a command is built, and they leave the
// caller's count alone.
TEST_F(ScsiDevice, RefusedBlockRequestsSendNothing)
{
    makeSmallDrive();
    ScsiIODevice device(discoverDrive());
    std::vector<unsigned char> buffer(512);
    // A marker no request here could produce; finding it unchanged shows that done was not
    // written.
    unsigned int done = 77;
    EXPECT_FALSE(device.readBlocks(0, 1, buffer.data(), &done)) << "closed";
    ASSERT_TRUE(device.openDevice());
    // Drops the capacity command of the open, so that an empty log at the end means that none of
    // the requests below was sent.
    clearLog();
    EXPECT_FALSE(device.readBlocks(0, 1, nullptr, &done)) << "no buffer";
    // The blocks are numbered 0 to 999, so 1000 is the first one that does not exist.
    EXPECT_FALSE(device.readBlocks(1000, 1, buffer.data(), &done)) << "at the end";
    EXPECT_FALSE(device.writeBlocks(1000, 1, buffer.data(), &done)) << "at the end";
    EXPECT_FALSE(device.writeBlocks(5000, 1, buffer.data(), &done)) << "past the end";
    EXPECT_EQ(done, 77u);
    EXPECT_TRUE(log().empty());
    device.closeDevice();
}

// A request that starts inside the drive succeeds even if it runs over the end, so a caller has to
// look at done and not only at the result. Of the five blocks from 998 on, only 998 and 999 exist,
// which makes 2 blocks or 1024 bytes.
TEST_F(ScsiDevice, RequestRunningPastTheEndIsCut)
{
    makeSmallDrive();
    ScsiIODevice device(discoverDrive());
    ASSERT_TRUE(device.openDevice());
    clearLog();
    std::vector<unsigned char> buffer(5 * 512);
    unsigned int done = 0;
    ASSERT_TRUE(device.readBlocks(998, 5, buffer.data(), &done));
    EXPECT_EQ(done, 2u);
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].opcode(), Protocol::kRead10);
    EXPECT_EQ(sent[0].block(), 998u);
    EXPECT_EQ(sent[0].count(), 2u);
    EXPECT_EQ(sent[0].length, 1024u);
    device.closeDevice();
}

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
    // Reads the simulator's storage directly: a fault shared by the device's write and read paths
    // would cancel out if the data were read back through the device.
    ASSERT_TRUE(store().readStorage(0, 10, 3, image, error)) << error;
    EXPECT_EQ(0, std::memcmp(image.constData(), written.data(), written.size()));
    device.closeDevice();
}

TEST_F(ScsiDevice, RefusedWriteIsNotCountedAsWritten)
{
    makeSmallDrive();
    ScsiIODevice device(discoverDrive());
    ASSERT_TRUE(device.openDevice());
    // Set only after the open, because a drive that is not ready already fails the capacity
    // command and the device would never open.
    change([](SimDescription& d) { d.drives[0].faults.notReady = true; });
    const auto data = pattern(512, 2);
    unsigned int done = 77;
    EXPECT_FALSE(device.writeBlocks(0, 1, data.data(), &done));
    EXPECT_EQ(done, 77u);
    unsigned int bytes = 0;
    // Ten bytes at offset 100 lie within block 0, whose other bytes have to be kept, so this
    // request cannot be met without the drive either.
    EXPECT_FALSE(device.writeBytes(100, 10, data.data(), &bytes));
    device.closeDevice();
}

// The count field of the 10-byte commands has 16 bits, so one command moves at most 65535 blocks.
// 70000 blocks become 65535 from block 100 on and 4465 from block 65635 on, in both directions.
TEST_F(ScsiDevice, RequestsBeyondTheCountFieldAreSplit)
{
    makeDrives(1); // 131072 ordinary blocks
    ScsiIODevice device(discoverDrive());
    ASSERT_TRUE(device.openDevice());
    clearLog();
    const unsigned int blocks = 70000;
    // The split falls at 65535 blocks, which is no multiple of the pattern's period of 256 blocks,
    // so a second command that started again at the front of the buffer would be noticed.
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
        // The byte length must follow the block count of each part, not that of the whole request:
        // 65535 * 512 = 33553920 for the first one.
        EXPECT_EQ(sent[i].length, expected[i].count * 512) << i;
        EXPECT_EQ(sent[i].status, Protocol::kStatusGood) << i;
    }
    device.closeDevice();
}

TEST_F(ScsiDevice, ByteAccessPatchesPartialBlocks)
{
    makeSmallDrive();
    ScsiIODevice device(discoverDrive());
    ASSERT_TRUE(device.openDevice());
    const auto before = pattern(2 * 512, 4);
    ASSERT_TRUE(device.writeBlocks(0, 2, before.data(), nullptr));
    const unsigned char three[3] = {0xA1, 0xA2, 0xA3};
    unsigned int done = 0;
    // Bytes 510 and 511 end block 0 and byte 512 begins block 1, so both blocks are only partly
    // replaced and the rest of each has to survive.
    ASSERT_TRUE(device.writeBytes(510, 3, three, &done));
    EXPECT_EQ(done, 3u);
    std::vector<unsigned char> after(2 * 512);
    ASSERT_TRUE(device.readBlocks(0, 2, after.data(), nullptr));
    // Built from the old contents with just the three bytes changed, so the comparison also covers
    // the 1021 bytes that must stay as they were.
    auto expected = before;
    std::memcpy(expected.data() + 510, three, 3);
    EXPECT_TRUE(after == expected);
    device.closeDevice();
}

// Adds nothing to the fixture; it only gives the vendor tests a suite name of their own.
class VendorDevice : public ScsiDevice
{
};

// The order is fixed: standard capacity, vendor access, vendor capacity. The test follows it
// through a nested open, both closes and a reopening.
TEST_F(VendorDevice, FirstOpenReadsCapacitySwitchesAccessOnAndReadsTheVendorCapacity)
{
    makeSmallDrive();
    ScsiVendorIODevice device(discoverDrive());
    ASSERT_TRUE(device.openDevice());
    EXPECT_EQ(opcodesOf(commands()), (std::vector<std::uint8_t>{Protocol::kReadCapacity10, Protocol::kEnableRaw,
                                                                 Protocol::kVendorCapacity}));
    EXPECT_EQ(commands()[1].cdb[1], 0x17) << "switched on";
    unsigned long long blocks = 0;
    ASSERT_TRUE(device.getNbBlocks(&blocks));
    EXPECT_EQ(blocks, 4096u) << "the vendor geometry replaces the standard one";

    // Only the count goes up: the log still holds the three commands of the first open.
    ASSERT_TRUE(device.openDevice());
    EXPECT_EQ(commands().size(), 3u);
    // Cleared here so that anything sent by the two closes would stand out.
    clearLog();
    device.closeDevice();
    device.closeDevice();
    EXPECT_TRUE(commands().empty()) << "closing sends no switch-off";

    // The drive is still in vendor access from the first time, yet the device does not rely on
    // that and sends the whole sequence again.
    ASSERT_TRUE(device.openDevice());
    EXPECT_EQ(opcodesOf(commands()), (std::vector<std::uint8_t>{Protocol::kReadCapacity10, Protocol::kEnableRaw,
                                                                 Protocol::kVendorCapacity}))
        << "every first open repeats the sequence";
    device.closeDevice();

    EXPECT_TRUE(description().drives[0].vendorAccess) << "the drive stays in vendor access";
}

struct VendorOpenFailure
{
    const char* name;
    std::function<void(KivaPlatform::Sim::SimDrive&)> shape;
    // The commands expected up to and including the one that is refused.
    std::vector<std::uint8_t> sent;
};

class VendorDeviceOpenFailure : public ScsiDevice, public ::testing::WithParamInterface<VendorOpenFailure>
{
};

// The sequence has to stop at the first refusal, which the exact list of opcodes shows.
TEST_P(VendorDeviceOpenFailure, LeavesTheDeviceClosed)
{
    makeSmallDrive(GetParam().shape);
    ScsiVendorIODevice device(discoverDrive());
    EXPECT_FALSE(device.openDevice());
    EXPECT_FALSE(device.isOpened());
    EXPECT_EQ(device.getOpenCount(), 0u);
    EXPECT_EQ(opcodesOf(commands()), GetParam().sent);
}

// When vendor access is refused, the device does not fall back to the standard geometry it has
// already read; the open fails as a whole.
INSTANTIATE_TEST_SUITE_P(
    Drives, VendorDeviceOpenFailure,
    ::testing::Values(
        VendorOpenFailure{"AccessRefused", [](auto& d) { d.faults.rawRefused = true; },
                          {Protocol::kReadCapacity10, Protocol::kEnableRaw}},
        VendorOpenFailure{"StandardCapacityRefused", [](auto& d) { d.faults.notReady = true; },
                          {Protocol::kReadCapacity10}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VendorDevice, SharesItsCommandObject)
{
    makeSmallDrive();
    TavexSDK::SmartPtr<ScsiTavexVendor> vendor(new ScsiTavexVendor(discoverDrive()));
    {
        // The device shares the object with the test. The inner scope destroys the device first,
        // so that the object can be used afterwards through the test's own pointer.
        ScsiVendorIODevice device(vendor);
        ASSERT_TRUE(device.openDevice());
        EXPECT_TRUE(vendor->RawEnabled()) << "the device switched the shared object";
        device.closeDevice();
    }
    unsigned blocks = 0, blockSize = 0;
    EXPECT_TRUE(vendor->CapacityV(blocks, blockSize)) << "the object outlives the device";
    EXPECT_EQ(blocks, 4096u);
}

// Reads the partition's first block from the descriptor and then rewrites data there, as a caller
// that finds the partition by itself would do.
TEST_F(VendorDevice, ReadsTheDescriptorAndRewritesSixtyFourKibInOneCommandEach)
{
    makeSmallDrive();
    SmartPtr<BaseIODevice> device(new ScsiVendorIODevice(discoverDrive()));
    ASSERT_TRUE(device->openDevice());
    clearLog();

    unsigned char descriptor[512];
    unsigned int done = 0;
    // The ull suffix makes the offset a 64-bit product, so the same expression also holds for
    // blocks beyond 4 GiB.
    ASSERT_TRUE(device->readBytes(512ull * Protocol::kDescriptorBlock, 512, descriptor, &done));
    EXPECT_EQ(done, 512u);
    std::uint32_t first = 0, last = 0, signature = 0;
    std::memcpy(&first, descriptor + Protocol::kDescriptorFirstOffset, 4);
    std::memcpy(&last, descriptor + Protocol::kDescriptorLastOffset, 4);
    std::memcpy(&signature, descriptor + Protocol::kDescriptorSignatureOffset, 4);
    EXPECT_EQ(signature, Protocol::kDescriptorSignature);
    // The partition limits given to the drive in makeSmallDrive.
    EXPECT_EQ(first, 64u);
    EXPECT_EQ(last, 4095u);

    // Block 64 begins at byte 32768. Offset and length are both multiples of 512, so no block is
    // written in part and no read has to come before the write.
    const unsigned long long offset = 512ull * first;
    const auto image = pattern(65536, 5);
    ASSERT_TRUE(device->writeBytes(offset, 65536, image.data(), &done));
    EXPECT_EQ(done, 65536u);
    std::vector<unsigned char> back(65536);
    ASSERT_TRUE(device->readBytes(offset, 65536, back.data(), &done));
    EXPECT_EQ(done, 65536u);
    EXPECT_TRUE(back == image);
    device->closeDevice();

    const auto sent = commands();
    // One descriptor read, one write and one read: 65536 bytes are 128 blocks and travel in a
    // single command each way.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].opcode(), Protocol::kVendorRead);
    EXPECT_EQ(sent[0].block(), 1u);
    EXPECT_EQ(sent[0].count(), 1u);
    EXPECT_EQ(sent[1].opcode(), Protocol::kVendorWrite);
    EXPECT_EQ(sent[1].block(), first);
    EXPECT_EQ(sent[1].count(), 128u);
    EXPECT_EQ(sent[2].opcode(), Protocol::kVendorRead);
    EXPECT_EQ(sent[2].count(), 128u);

    QByteArray stored;
    std::string error;
    // Compares with the simulator's vendor area itself, so that the check does not depend on the
    // device's own read.
    ASSERT_TRUE(store().readVendor(0, first, 128, stored, error)) << error;
    EXPECT_EQ(0, std::memcmp(stored.constData(), image.data(), image.size()));
}

TEST_F(VendorDevice, VendorWriteErrorFailsTheWrite)
{
    makeSmallDrive([](auto& d) { d.faults.writeErrorAt = 100; });
    ScsiVendorIODevice device(discoverDrive());
    ASSERT_TRUE(device.openDevice());
    const auto data = pattern(8 * 512, 6);
    unsigned int done = 77;
    // Blocks 96 to 103 include the bad block 100, so the whole request fails and done keeps its
    // marker, although some of the blocks come before the error.
    EXPECT_FALSE(device.writeBlocks(96, 8, data.data(), &done));
    EXPECT_EQ(done, 77u);
    // Blocks 101 to 104 lie just behind the bad one. Their success shows that the earlier error
    // has not left the device unusable.
    EXPECT_TRUE(device.writeBlocks(101, 4, data.data(), &done));
    EXPECT_EQ(done, 4u);
    device.closeDevice();
}

// The device leaves its scope with an open count of 1 and no closeDevice call, so its destructor
// has to give the connection back.
TEST_F(VendorDevice, DestroyedWhileOpenOnceClosesCleanly)
{
    makeSmallDrive();
    {
        ScsiVendorIODevice device(discoverDrive());
        ASSERT_TRUE(device.openDevice());
    }
    EXPECT_EQ(backend().openConnections(), 0);
}

} // namespace
