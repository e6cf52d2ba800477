// ScsiVendorIODevice over a simulated drive: its first open, the opens that fail, its shared command
// object, and reads and writes of the vendor area.
#include "ScsiDeviceFixture.h"

namespace {

using namespace ScsiDeviceTesting;

class VendorDevice : public ScsiDevice
{
};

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

    ASSERT_TRUE(device.openDevice());
    EXPECT_EQ(commands().size(), 3u);
    clearLog();
    device.closeDevice();
    device.closeDevice();
    EXPECT_TRUE(commands().empty()) << "closing sends no switch-off";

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
    std::vector<std::uint8_t> sent;
};

class VendorDeviceOpenFailure : public ScsiDevice, public ::testing::WithParamInterface<VendorOpenFailure>
{
};

TEST_P(VendorDeviceOpenFailure, LeavesTheDeviceClosed)
{
    makeSmallDrive(GetParam().shape);
    ScsiVendorIODevice device(discoverDrive());
    EXPECT_FALSE(device.openDevice());
    EXPECT_FALSE(device.isOpened());
    EXPECT_EQ(device.getOpenCount(), 0u);
    EXPECT_EQ(opcodesOf(commands()), GetParam().sent);
}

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
        ScsiVendorIODevice device(vendor);
        ASSERT_TRUE(device.openDevice());
        EXPECT_TRUE(vendor->RawEnabled()) << "the device switched the shared object";
        device.closeDevice();
    }
    unsigned blocks = 0, blockSize = 0;
    EXPECT_TRUE(vendor->CapacityV(blocks, blockSize)) << "the object outlives the device";
    EXPECT_EQ(blocks, 4096u);
}

TEST_F(VendorDevice, ReadsTheDescriptorAndRewritesSixtyFourKibInOneCommandEach)
{
    makeSmallDrive();
    SmartPtr<BaseIODevice> device(new ScsiVendorIODevice(discoverDrive()));
    ASSERT_TRUE(device->openDevice());
    clearLog();

    unsigned char descriptor[512];
    unsigned int done = 0;
    ASSERT_TRUE(device->readBytes(512ull * Protocol::kDescriptorBlock, 512, descriptor, &done));
    EXPECT_EQ(done, 512u);
    std::uint32_t first = 0, last = 0, signature = 0;
    std::memcpy(&first, descriptor + Protocol::kDescriptorFirstOffset, 4);
    std::memcpy(&last, descriptor + Protocol::kDescriptorLastOffset, 4);
    std::memcpy(&signature, descriptor + Protocol::kDescriptorSignatureOffset, 4);
    EXPECT_EQ(signature, Protocol::kDescriptorSignature);
    EXPECT_EQ(first, 64u);
    EXPECT_EQ(last, 4095u);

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
    EXPECT_FALSE(device.writeBlocks(96, 8, data.data(), &done));
    EXPECT_EQ(done, 77u);
    EXPECT_TRUE(device.writeBlocks(101, 4, data.data(), &done));
    EXPECT_EQ(done, 4u);
    device.closeDevice();
}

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
