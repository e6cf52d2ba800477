// The SCSI library's discovery, commands and ejection through the Linux backend: fixture sysfs
// trees and mount table, commands answered by the simulated drives' firmware.
#include "LinuxDrivesFixture.h"

#include "EnumerateDrives.h"
#include "PlatformResult.h"
#include "ScsiCartridge.h"
#include "ScsiDrivesManager.h"
#include "ScsiVendorIODevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace TavexScsiLib;
using namespace KivaPlatformTest;

// Flattens the volumes into lines such as "/dev/sdb1 on <mount point> 8192000", or "/dev/sdb2 0"
// when unmounted. List order is kept, so comparing the result checks the order as well.
std::vector<std::string> describe(const spDriveInfo& drive)
{
    std::vector<std::string> volumes;
    for (const auto& volume : drive->volumes)
        volumes.push_back(volume->devicePath + (volume->mounted ? " on " + volume->mountPoint : "") + " " +
                          std::to_string(volume->size));
    return volumes;
}

TEST(ScsiLibraryOnLinux, DiscoveryFindsDrivesVolumesAndSerials)
{
    LinuxDrivesFixture drives(2, {{"sdb1", "KIVA DRIVE"}, {"sdc2", "TOOLS"}});
    {
        // The list and the copies first and second live in an inner block. They share the records,
        // so any of them still alive would keep handles open when these are counted after the
        // block.
        std::list<spDriveInfo> found;
        ASSERT_TRUE(EnumerateDrives(found));
        ASSERT_EQ(found.size(), 2u);
        const spDriveInfo first = found.front();
        const spDriveInfo second = found.back();
        EXPECT_EQ(first->entry->GetDeviceName(), "sdb");
        EXPECT_EQ(first->uniqueId, "KV0001");
        EXPECT_EQ(second->uniqueId, "KV0002");
        // The whole disk comes first, then its partitions. Mounted ones show the fixture's 2000
        // blocks of 4096 bytes, which is 8192000; the others have no size to report and show 0.
        EXPECT_EQ(describe(first), (std::vector<std::string>{
                                       "/dev/sdb 0",
                                       "/dev/sdb1 on " + drives.mountPoint("sdb1") + " 8192000",
                                       "/dev/sdb2 0",
                                   }));
        EXPECT_EQ(describe(second), (std::vector<std::string>{
                                        "/dev/sdc 0",
                                        "/dev/sdc1 0",
                                        "/dev/sdc2 on " + drives.mountPoint("sdc2") + " 8192000",
                                    }));
        // Free space is asked of the mounted file system.
        EXPECT_EQ((*std::next(first->volumes.begin()))->GetFreeSpace(), 4096u * 500u);
    }
    // Every registry handle went with the drive records.
    EXPECT_EQ(drives.backend().linuxRegistry().heldHandles(), 0u);
}

TEST(ScsiLibraryOnLinux, TheDriveManagerAsksEachDriveItsIdentityAndCapacity)
{
    // Only the second drive is altered, so answers taken from the wrong drive would show. The
    // product text is padded to the 16 characters of the INQUIRY field, and the library is
    // expected to keep the padding.
    LinuxDrivesFixture drives(2, {}, {}, [](KivaPlatform::Sim::SimDescription& d) {
        d.drives[1].product = "KIVA second     ";
        d.drives[1].storageBlocks = 200000;
    });
    ScsiDrivesManager manager;
    ASSERT_TRUE(manager.Enumerate());
    ASSERT_EQ(manager.GetNbDrives(), 2);
    EXPECT_EQ(manager[0]->vendor, "Tavex   ");
    EXPECT_EQ(manager[0]->product, "KIVA drive      ");
    EXPECT_EQ(manager[0]->blockCount, drives.sim().description().drives[0].storageBlocks);
    EXPECT_EQ(manager[1]->product, "KIVA second     ");
    EXPECT_EQ(manager[1]->blockCount, 200000u);
    EXPECT_EQ(manager[1]->blockSize, 512u);
    // The manager is still alive here, so connections must be closed after use and not only when
    // it is destroyed.
    EXPECT_EQ(drives.backend().linuxUserClient().openConnections(), 0u);
}

TEST(ScsiLibraryOnLinux, StandardAndVendorCommands)
{
    LinuxDrivesFixture drives(1, {});
    std::list<spDriveInfo> found;
    ASSERT_TRUE(EnumerateDrives(found));
    ASSERT_EQ(found.size(), 1u);

    ScsiCartridge scsi(found.front());
    bool ready = false;
    ASSERT_TRUE(scsi.TestUnitReady(ready));
    EXPECT_TRUE(ready);
    std::vector<std::uint8_t> written(2048), read(2048);
    // The bytes run 1, 14, 27 and so on, wrapping at 256. The read buffer starts as zeros, so a
    // read that transfers nothing cannot pass.
    for (std::size_t i = 0; i < written.size(); ++i)
        written[i] = std::uint8_t(i * 13 + 1);
    // Four blocks of 512 bytes make the 2048 given as the length; block count and buffer size have
    // to be changed together.
    ASSERT_TRUE(scsi.Write10(100, 4, written.data(), 2048));
    ASSERT_TRUE(scsi.Read10(100, 4, read.data(), 2048));
    EXPECT_EQ(read, written);

    // The vendor area through its block device: the partition descriptor of block 1.
    TavexIODevice::ScsiVendorIODevice vendor(found.front());
    ASSERT_TRUE(vendor.openDevice());
    unsigned long long blocks = 0;
    ASSERT_TRUE(vendor.getNbBlocks(&blocks));
    EXPECT_EQ(blocks, drives.sim().description().drives[0].vendorBlocks);
    std::uint8_t descriptor[512] = {};
    ASSERT_TRUE(vendor.readBlocks(1, 1, descriptor, nullptr));
    std::uint32_t signature = 0;
    // Copied instead of read through a cast pointer, as the offset in a byte buffer promises no
    // alignment for a 32-bit value.
    std::memcpy(&signature, descriptor + KivaPlatform::Protocol::kDescriptorSignatureOffset, 4);
    EXPECT_EQ(signature, KivaPlatform::Protocol::kDescriptorSignature);
    // Closed by hand because vendor stays in scope to the end of the test, past the check that no
    // connection is left.
    vendor.closeDevice();

    const std::uint8_t before = drives.sim().description().drives[0].cartridge;
    // Exactly one of the two arguments is true, and it asks for the cartridge not in use: from 1
    // the call is (false, true), from 0 it is (true, false).
    ASSERT_TRUE(scsi.SwapCartridge(before != 1, before == 1));
    EXPECT_NE(drives.sim().description().drives[0].cartridge, before);
    EXPECT_EQ(drives.backend().linuxUserClient().openConnections(), 0u);
}

TEST(ScsiLibraryOnLinux, EjectionUnmountsTheDrivesPartitionsOnly)
{
    // The mount on sdc1 belongs to the second drive and must survive the ejection of the first.
    LinuxDrivesFixture drives(2, {{"sdb1", "KIVA DRIVE"}, {"sdb2", "TOOLS"}, {"sdc1", "OTHER"}});
    std::list<spDriveInfo> found;
    ASSERT_TRUE(EnumerateDrives(found));
    ScsiCartridge scsi(found.front());
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(scsi.Eject(kEjectVolumes));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // The match is exact: one line, naming sdb1 alone, although sdb2 is unmounted as well.
    EXPECT_EQ(printed, " will fseject volume mounted at " + drives.mountPoint("sdb1") + "\n");
    EXPECT_FALSE(drives.mounted("sdb1"));
    EXPECT_FALSE(drives.mounted("sdb2"));
    EXPECT_TRUE(drives.mounted("sdc1"));
    // The mount table is not the only thing to change; the volume records already held by the
    // caller must be marked as unmounted too.
    for (const auto& volume : found.front()->volumes)
        EXPECT_FALSE(volume->mounted) << volume->devicePath;
}

TEST(ScsiLibraryOnLinux, ABusyPartitionFailsTheEjection)
{
    LinuxDrivesFixture drives(1, {{"sdb1", "KIVA DRIVE"}, {"sdb2", "TOOLS"}});
    // The refusal is stored under the mount point, so the partition must be among the mounts given
    // to the constructor. The hook then answers -EBUSY and leaves the table alone.
    drives.refuseUnmount("sdb2", -EBUSY);
    std::list<spDriveInfo> found;
    ASSERT_TRUE(EnumerateDrives(found));
    ScsiCartridge scsi(found.front());
    ::testing::internal::CaptureStdout();
    // One refused partition makes the whole ejection fail. Nothing is asserted about sdb1, which
    // may or may not have been unmounted by then. The captured text is dropped, but still has to
    // be fetched to end the capture.
    EXPECT_FALSE(scsi.Eject(kEjectVolumes));
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(drives.mounted("sdb2"));
    EXPECT_NE(drives.backend().lastFailureText().find(drives.mountPoint("sdb2")), std::string::npos)
        << drives.backend().lastFailureText();
}

TEST(ScsiLibraryOnLinux, NoPermissionOnTheNodeIsReportedWithTheNode)
{
    LinuxDrivesFixture drives(1, {});
    // Setting this after construction works because the node is looked up at each open. The node
    // sg2 belongs to drive 0.
    drives.system().nodes["/dev/sg2"].openError = -EACCES;
    ScsiDrivesManager manager;
    // The result is left unchecked on purpose of this test's scope: what matters is that discovery
    // afterwards still finds the drive although its node cannot be opened.
    manager.Enumerate();
    std::list<spDriveInfo> found;
    ASSERT_TRUE(EnumerateDrives(found));
    ScsiGeneric scsi(found.front());
    _InquiryData data;
    EXPECT_FALSE(scsi.Inquiry(data));
    EXPECT_EQ(scsi.LastDriverResult(), KivaPlatform::kErrorNotPermitted);
    EXPECT_NE(drives.backend().lastFailureText().find("/dev/sg2"), std::string::npos);
    // The refusal comes at the open, so no command from the manager or from the inquiry may have
    // reached the simulated drive.
    EXPECT_TRUE(drives.sim().commands(0).empty());
}

} // namespace
