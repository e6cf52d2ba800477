// ScsiIODevice over a simulated drive: its geometry, the opens that fail, and block and byte
// access through READ(10) and WRITE(10).
#include "ScsiDeviceFixture.h"

#include "ForwardingBackend.h"
#include "ScsiCdb.h"

namespace {

using namespace ScsiDeviceTesting;

// The simulated drives, except that every capacity answer (standard or vendor) reports a block
// length of 0.
class ZeroBlockLength final : public KivaTest::ForwardingBackend
{
public:
    // The opcode selects which capacity command is falsified; the other passes through unchanged.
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
        // Only a call that succeeded has an answer to change. The first byte of the command block
        // is its opcode.
        if (result == 0 && input[Protocol::kCommandCdbOffset] == mOpcode) {
            std::uint64_t address = 0;
            // The input structure carries the address of the caller's data buffer as a 64-bit
            // number. It is copied out with memcpy because its place in the byte array need not be
            // aligned.
            std::memcpy(&address, input + Protocol::kCommandAddressOffset, sizeof address);
            // Bytes 4 to 7 of the answer hold the block length; the last block address in bytes 0
            // to 3 stays as the drive gave it.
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
    // lastBlock is the address of the last block, not the number of blocks: 999 stands for 1000
    // blocks.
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
        // Lets the simulated drive answer first and then overwrites its eight bytes in the
        // caller's buffer, so the command still travels the normal way and appears in the log.
        if (result == 0 && input[Protocol::kCommandCdbOffset] == mOpcode) {
            std::uint64_t address = 0;
            std::memcpy(&address, input + Protocol::kCommandAddressOffset, sizeof address);
            auto* data = reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(address));
            // SCSI numbers are big-endian, so both fields are written byte by byte whatever the
            // order of the host.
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

// The size is the product of the two others, 1000 * 512 = 512000. The log holds exactly one
// command, which also shows that discovering the drive sends none.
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

// closeDevice() returns whether the device is still open: true after the first of two closes,
// false after the last. Callers must therefore not take false for a failure.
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
    // Opening after a full close asks for the capacity again, hence the second command.
    EXPECT_EQ(commands().size(), 2u);
    device.closeDevice();
}

// One way for an open to fail: shape sets up the faulty drive, and connectionsLeftOpen is how many
// connections the fixture should expect to remain afterwards.
struct OpenFailure
{
    // Becomes the suffix of the test's name, so it must be unique and made of characters a test
    // name may have.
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
    // Starts at 1 so that the 0 expected below proves that a failed getSize() writes its result.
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

// A block length of 0 would leave nothing to divide byte offsets by, so both kinds of device must
// fail to open and must refuse byte access afterwards.
TEST_F(ScsiDevice, BlockLengthZeroFailsTheOpen)
{
    makeSmallDrive();
    const auto drive = discoverDrive();
    for (const bool vendor : {false, true}) {
        // Each pass wraps the simulator's own backend, so the wrappers do not pile up and only one
        // opcode is falsified at a time.
        KivaPlatform::setCurrentBackend(std::make_shared<ZeroBlockLength>(
            simulator().backendPointer(), vendor ? Protocol::kVendorCapacity : Protocol::kReadCapacity10));
        // The cast gives both branches of the conditional one type, the common base.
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
    // Four commands over both passes: the standard query comes first and the vendor query last.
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
    // The limit is tried from both sides, 65536 opens and 65537 does not. Far larger lengths are
    // refused as well, on both kinds of device.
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
        // Every case must match its expectation, but the geometry is read only from those that
        // open.
        EXPECT_EQ(device->openDevice(), c.opens) << c.what;
        if (c.opens) {
            unsigned long long blocks = 0;
            unsigned int blockSize = 0;
            EXPECT_TRUE(device->getNbBlocks(&blocks));
            EXPECT_TRUE(device->getBlockSize(&blockSize));
            // Widened before adding: 0xFFFFFFFF + 1 is 4294967296 in 64 bits but would be 0 in 32.
            EXPECT_EQ(blocks, std::uint64_t(c.lastBlock) + 1) << c.what;
            EXPECT_EQ(blockSize, c.blockSize) << c.what;
            device->closeDevice();
        }
    }
    // The last case left its own answer in force, so the largest address is set up again, this
    // time for the command object without a device around it.
    KivaPlatform::setCurrentBackend(std::make_shared<CapacityAnswer>(simulator().backendPointer(),
                                                                     Protocol::kReadCapacity10, 0xFFFFFFFFu, 512));
    ScsiGeneric scsi(drive);
    ASSERT_TRUE(scsi.Open());
    unsigned int blocks = 0;
    unsigned int blockSize = 0;
    EXPECT_TRUE(scsi.Capacity(blocks, blockSize));
    // 2^32 blocks do not fit an unsigned int of 32 bits, so the count stops at 4294967295.
    EXPECT_EQ(blocks, 0xFFFFFFFFu) << "the 32-bit form saturates instead of wrapping to 0";
    scsi.Close();
}

TEST_F(ScsiDevice, EmptyCommandObjectFailsToOpen)
{
    makeSmallDrive();
    // Braces are needed here: with parentheses the line would declare a function instead of a
    // device.
    ScsiIODevice device{TavexSDK::SmartPtr<ScsiGeneric>()};
    EXPECT_FALSE(device.openDevice());
    EXPECT_EQ(device.getOpenCount(), 0u);
    unsigned char block[512];
    EXPECT_FALSE(device.readBlocks(0, 1, block, nullptr));
}

// Valid starting blocks are 0 to 999. A request that starts at 1000 or later is refused whole,
// unlike one that starts inside and runs over.
TEST_F(ScsiDevice, RefusedBlockRequestsSendNothing)
{
    makeSmallDrive();
    ScsiIODevice device(discoverDrive());
    std::vector<unsigned char> buffer(512);
    // A value no request here could produce, so finding it unchanged shows that refused requests
    // leave the count alone.
    unsigned int done = 77;
    EXPECT_FALSE(device.readBlocks(0, 1, buffer.data(), &done)) << "closed";
    ASSERT_TRUE(device.openDevice());
    // The open itself sent a capacity command, so the log is cleared to make it show the requests
    // alone.
    clearLog();
    EXPECT_FALSE(device.readBlocks(0, 1, nullptr, &done)) << "no buffer";
    EXPECT_FALSE(device.readBlocks(1000, 1, buffer.data(), &done)) << "at the end";
    EXPECT_FALSE(device.writeBlocks(1000, 1, buffer.data(), &done)) << "at the end";
    EXPECT_FALSE(device.writeBlocks(5000, 1, buffer.data(), &done)) << "past the end";
    EXPECT_EQ(done, 77u);
    EXPECT_TRUE(log().empty());
    device.closeDevice();
}

// Blocks 998 to 1002 are asked for and the drive ends at 999, so two are read. The call still
// succeeds, and only the count tells the caller that it was cut.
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
    // The transfer length shrinks with the count: 2 * 512 = 1024, although the buffer has room for
    // five blocks.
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
    // Reads the simulator's storage directly, so an error made alike by the device's write and
    // read could not hide.
    ASSERT_TRUE(store().readStorage(0, 10, 3, image, error)) << error;
    EXPECT_EQ(0, std::memcmp(image.constData(), written.data(), written.size()));
    device.closeDevice();
}

TEST_F(ScsiDevice, RefusedWriteIsNotCountedAsWritten)
{
    makeSmallDrive();
    ScsiIODevice device(discoverDrive());
    ASSERT_TRUE(device.openDevice());
    // The fault comes after the open, because a drive that is not ready would already fail the
    // open.
    change([](SimDescription& d) { d.drives[0].faults.notReady = true; });
    const auto data = pattern(512, 2);
    unsigned int done = 77;
    EXPECT_FALSE(device.writeBlocks(0, 1, data.data(), &done));
    EXPECT_EQ(done, 77u);
    unsigned int bytes = 0;
    // Ten bytes inside one block: the byte path must report the refusal too.
    EXPECT_FALSE(device.writeBytes(100, 10, data.data(), &bytes));
    device.closeDevice();
}

// The count field of READ(10) and WRITE(10) has 16 bits, so one command moves at most 65535 blocks
// and 70000 need two. Blocks 100 to 70099 lie within the drive, so nothing is cut at the end.
TEST_F(ScsiDevice, RequestsBeyondTheCountFieldAreSplit)
{
    makeDrives(1); // 131072 ordinary blocks
    ScsiIODevice device(discoverDrive());
    ASSERT_TRUE(device.openDevice());
    clearLog();
    const unsigned int blocks = 70000;
    // The pattern mixes in the number of the 512-byte block, so neighbouring blocks differ and a
    // second piece placed one block off would be noticed.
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
        EXPECT_EQ(sent[i].length, expected[i].count * 512) << i;
        EXPECT_EQ(sent[i].status, Protocol::kStatusGood) << i;
    }
    device.closeDevice();
}

// Bytes 510 to 512 are the last two of block 0 and the first of block 1. Neither block is covered
// whole, so the rest of both must survive the write.
TEST_F(ScsiDevice, ByteAccessPatchesPartialBlocks)
{
    makeSmallDrive();
    ScsiIODevice device(discoverDrive());
    ASSERT_TRUE(device.openDevice());
    const auto before = pattern(2 * 512, 4);
    // A null count pointer is accepted when the caller does not need the number.
    ASSERT_TRUE(device.writeBlocks(0, 2, before.data(), nullptr));
    const unsigned char three[3] = {0xA1, 0xA2, 0xA3};
    unsigned int done = 0;
    ASSERT_TRUE(device.writeBytes(510, 3, three, &done));
    EXPECT_EQ(done, 3u);
    std::vector<unsigned char> after(2 * 512);
    ASSERT_TRUE(device.readBlocks(0, 2, after.data(), nullptr));
    auto expected = before;
    std::memcpy(expected.data() + 510, three, 3);
    EXPECT_TRUE(after == expected);
    device.closeDevice();
}

} // namespace
