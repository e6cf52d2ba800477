// Opening the standard block device of a drive: the geometry READ CAPACITY gives, nested opens,
// and the opens that fail.
#include "ForwardingBackend.h"
#include "ScsiDeviceFixture.h"

#include "ScsiIODevice.h"
#include "ScsiCdb.h"
#include "ScsiVendorIODevice.h"

#include "DriverProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace TavexIODevice;
using KivaTest::opcodesOf;
using KivaTest::pattern;
using KivaTest::ScsiDevice;
using TavexScsiLib::ScsiGeneric;
namespace Protocol = KivaPlatform::Protocol;

namespace {

// The simulated drives, except that every capacity answer (standard or vendor) reports a block
// length of 0.
class ZeroBlockLength final : public KivaTest::ForwardingBackend
{
public:
    ZeroBlockLength(std::shared_ptr<KivaPlatform::Backend> inner, std::uint8_t opcode)
        : ForwardingBackend(std::move(inner)), mOpcode(opcode)
    {
    }

    int callStructureIStructureO(KivaPlatform::ConnectionHandle connection, std::uint32_t selector,
                                 const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                                 std::size_t& outputSize) override
    {
        const int result =
            ForwardingBackend::callStructureIStructureO(connection, selector, input, inputSize, output, outputSize);
        if (result == 0 && input[Protocol::kCommandCdbOffset] == mOpcode) {
            std::uint64_t address = 0;
            std::memcpy(&address, input + Protocol::kCommandAddressOffset, sizeof address);
            std::memset(reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(address)) + 4, 0, 4);
        }
        return result;
    }

private:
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
            TavexScsiLib::putBigEndian32(data, mLastBlock);
            TavexScsiLib::putBigEndian32(data + 4, mBlockSize);
        }
        return result;
    }

private:
    std::uint8_t mOpcode;
    std::uint32_t mLastBlock;
    std::uint32_t mBlockSize;
};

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
    EXPECT_EQ(size, 512000u);
    EXPECT_EQ(opcodesOf(commands()), std::vector<std::uint8_t>{Protocol::kReadCapacity10})
        << "no TEST UNIT READY and no INQUIRY";
    device.closeDevice();
}

TEST_F(ScsiDevice, NestedOpenSendsNothingAndTheLastCloseCloses)
{
    makeSmallDrive();
    ScsiIODevice device(discoverDrive());
    ASSERT_TRUE(device.openDevice());
    ASSERT_TRUE(device.openDevice());
    EXPECT_EQ(device.getOpenCount(), 2u);
    EXPECT_EQ(commands().size(), 1u);
    EXPECT_TRUE(device.closeDevice());
    EXPECT_TRUE(device.isOpened());
    EXPECT_FALSE(device.closeDevice());
    EXPECT_FALSE(device.isOpened());

    ASSERT_TRUE(device.openDevice()) << "a closed device opens again";
    EXPECT_EQ(commands().size(), 2u);
    device.closeDevice();
}

struct OpenFailure
{
    const char* name;
    std::function<void(KivaPlatform::Sim::SimDrive&)> shape;
    int connectionsLeftOpen = 0;
};

class ScsiDeviceOpenFailure : public ScsiDevice, public ::testing::WithParamInterface<OpenFailure>
{
};

TEST_P(ScsiDeviceOpenFailure, LeavesTheDeviceClosed)
{
    makeSmallDrive(GetParam().shape);
    expectConnectionsLeftOpen(GetParam().connectionsLeftOpen);
    ScsiIODevice device(discoverDrive());
    EXPECT_FALSE(device.openDevice());
    EXPECT_FALSE(device.isOpened());
    EXPECT_EQ(device.getOpenCount(), 0u);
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

TEST_F(ScsiDevice, BlockLengthZeroFailsTheOpen)
{
    makeSmallDrive();
    const auto drive = discoverDrive();
    for (const bool vendor : {false, true}) {
        KivaPlatform::setCurrentBackend(std::make_shared<ZeroBlockLength>(
            simulator().backendPointer(), vendor ? Protocol::kVendorCapacity : Protocol::kReadCapacity10));
        SmartPtr<BaseIODevice> device(vendor ? static_cast<BaseIODevice*>(new ScsiVendorIODevice(drive))
                                             : new ScsiIODevice(drive));
        EXPECT_FALSE(device->openDevice()) << (vendor ? "vendor" : "standard");
        EXPECT_FALSE(device->isOpened());
        EXPECT_EQ(device->getOpenCount(), 0u);
        unsigned char data[512];
        unsigned int done = 0;
        EXPECT_FALSE(device->readBytes(0, sizeof data, data, &done));
    }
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
    const Case cases[] = {
        {"largest address", false, 0xFFFFFFFFu, 512, true},
        {"64 KiB blocks", true, 4095, 65536, true},
        {"vendor blocks of 64 KiB and one byte", true, 4095, 65537, false},
        {"vendor blocks of 4 GiB less one", true, 4095, 0xFFFFFFFFu, false},
        {"standard blocks of 1 MiB", false, 999, 1u << 20, false},
    };
    for (const Case& c : cases) {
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
            EXPECT_EQ(blocks, std::uint64_t(c.lastBlock) + 1) << c.what;
            EXPECT_EQ(blockSize, c.blockSize) << c.what;
            device->closeDevice();
        }
    }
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
    ScsiIODevice device{TavexSDK::SmartPtr<ScsiGeneric>()};
    EXPECT_FALSE(device.openDevice());
    EXPECT_EQ(device.getOpenCount(), 0u);
    unsigned char block[512];
    EXPECT_FALSE(device.readBlocks(0, 1, block, nullptr));
}

} // namespace
