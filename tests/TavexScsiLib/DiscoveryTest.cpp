/*
 * Checks how drives and their volumes are found in the simulated registry and mount table. Most
 * tests describe a drive, run the discovery and compare the resulting record with that
 * description; others change the simulation afterwards and look at what the existing record then
 * reports. The drive record carries a registry entry, an id and a list of volumes, which
 * EnumerateVolumes can fill again on its own.
 */
#include "ForwardingBackend.h"
#include "SimDrivesTest.h"

#include "DriveEntryMacOSX.h"
#include "DriveInfo.h"
#include "EnumerateDrives.h"

#include "PlatformResult.h"

#include <QMetaType>
#include <QVariant>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TavexScsiLib;
using KivaTest::SimDrivesTest;
using KivaPlatform::Sim::SimDescription;

namespace {

// The part of a volume that the tests compare, held by value so that a list taken earlier is not
// affected by a later enumeration.
struct VolumeView
{
    std::string devicePath;
    bool mounted;
    bool operator==(const VolumeView&) const = default;
};

std::vector<VolumeView> volumesOf(const spDriveInfo& drive)
{
    std::vector<VolumeView> result;
    for (const auto& volume : drive->volumes)
        result.push_back({volume->devicePath, volume->mounted});
    return result;
}

// Used by GoogleTest to print a readable list when a comparison of volumes fails.
std::ostream& operator<<(std::ostream& out, const VolumeView& view)
{
    return out << view.devicePath << (view.mounted ? " mounted" : " unmounted");
}

class Discovery : public SimDrivesTest
{
};

TEST_F(Discovery, NoDriverOrNoDriveAddsNothing)
{
    std::list<spDriveInfo> drives;
    // Called before makeDrives on purpose. Finding no driver counts as success with nothing found,
    // not as an error.
    EXPECT_TRUE(EnumerateDrives(drives)) << "without any backend";
    EXPECT_TRUE(drives.empty());

    makeDrives(0);
    EXPECT_TRUE(EnumerateDrives(drives));
    EXPECT_TRUE(drives.empty());
}

TEST_F(Discovery, AppendsWithoutClearingTheList)
{
    makeDrives(2);
    std::list<spDriveInfo> drives;
    // A placeholder without a registry entry, there only to show that existing items stay in
    // front. The entries from index 1 on are the discovered ones.
    drives.push_back(spDriveInfo(new DriveInfo(nullptr)));
    ASSERT_TRUE(EnumerateDrives(drives));
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ((*std::next(drives.begin(), 1))->entry->GetDeviceName(), "disk3");
    EXPECT_EQ((*std::next(drives.begin(), 2))->entry->GetDeviceName(), "disk4");
}

// The shape changes the drive before discovery; the members after it are the record expected from
// it.
struct TreeCase
{
    const char* name;
    std::function<void(KivaPlatform::Sim::SimDrive&)> shape;
    std::string deviceName;
    std::string uniqueId;
    std::vector<VolumeView> volumes;
};

class DiscoveryTrees : public SimDrivesTest, public ::testing::WithParamInterface<TreeCase>
{
};

TEST_P(DiscoveryTrees, RecordFollowsTheRegistry)
{
    const TreeCase& c = GetParam();
    makeDrives(1, {}, [&](SimDescription& d) { c.shape(d.drives[0]); });

    const auto drives = discover();
    ASSERT_EQ(drives.size(), 1u);
    const spDriveInfo& drive = drives[0];
    EXPECT_EQ(drive->entry->GetDeviceName(), c.deviceName);
    EXPECT_EQ(drive->uniqueId, c.uniqueId);
    // Compares the order as well: the whole disk first, then its partitions.
    EXPECT_EQ(volumesOf(drive), c.volumes);
    // Discovery fills no INQUIRY data and sends no command.
    EXPECT_TRUE(drive->vendor.empty());
    EXPECT_EQ(drive->capacity, 0u);
    EXPECT_TRUE(commands().empty());
}

// The whole disk is listed as a volume of its own and counts as unmounted even while its
// partitions are mounted.
const std::vector<VolumeView> kTwoMounted = {
    {"/dev/disk3", false}, {"/dev/disk3s1", true}, {"/dev/disk3s2", true}};

INSTANTIATE_TEST_SUITE_P(
    Trees, DiscoveryTrees,
    ::testing::Values(
        TreeCase{"SerialAndMountedPartitions", [](auto&) {}, "disk3", "KIVA100001", kTwoMounted},
        TreeCase{"NoBsdName", [](auto& d) { d.media = false; }, "noname", "KIVA100001", {}},
        TreeCase{"GuidWithoutSerial",
                 [](auto& d) {
                     // The serial has to go as well, because it takes precedence over the GUID.
                     // The GUID is signed and written in decimal, so -5 gives the id "-5".
                     d.serial.clear();
                     d.guid = -5;
                 },
                 "disk3", "-5", kTwoMounted},
        TreeCase{"SerialWinsOverGuid", [](auto& d) { d.guid = 77; }, "disk3", "KIVA100001", kTwoMounted},
        TreeCase{"NeitherSerialNorGuid", [](auto& d) { d.serial.clear(); }, "disk3", "", kTwoMounted},
        TreeCase{"NonAsciiSerialIsUnreadable", [](auto& d) { d.serial = "KIVA\xC3\xA9"; }, "disk3", "",
                 kTwoMounted},
        TreeCase{"UnmountedPartitions",
                 [](auto& d) {
                     for (auto& p : d.partitions)
                         p.mounted = false;
                 },
                 "disk3", "KIVA100001",
                 {{"/dev/disk3", false}, {"/dev/disk3s1", false}, {"/dev/disk3s2", false}}},
        TreeCase{"WholeDiskOnly", [](auto& d) { d.partitions.clear(); }, "disk3", "KIVA100001",
                 {{"/dev/disk3", false}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Discovery, MountedVolumeCarriesMountPointAndSize)
{
    makeDrives(1);
    const auto drive = discover().at(0);
    ASSERT_EQ(drive->volumes.size(), 3u);
    const auto& whole = drive->volumes.front();
    EXPECT_TRUE(whole->mountPoint.empty());
    EXPECT_EQ(whole->size, 0u);

    // Reads the mount table directly, so that the expected values do not come from the discovery
    // under test.
    std::vector<KivaPlatform::MountRecord> table;
    ASSERT_EQ(backend().fileSystems().mountedFileSystems(table), 0);
    const auto& first = *std::next(drive->volumes.begin());
    const auto record = std::find_if(table.begin(), table.end(),
                                     [](const auto& r) { return r.mountedFrom == "/dev/disk3s1"; });
    ASSERT_NE(record, table.end());
    EXPECT_EQ(first->mountPoint, record->mountedOn);
    EXPECT_FALSE(first->mountPoint.empty());
    // The volume's size is that of the mounted file system. Both factors are widened first, so the
    // product is formed in 64 bits.
    EXPECT_EQ(first->size, std::uint64_t(record->blockSize) * std::uint64_t(record->totalBlocks));
    // A volume's entry is named by its full device path, while a drive's entry has the bare name,
    // such as disk3.
    EXPECT_EQ(first->entry->GetDeviceName(), "/dev/disk3s1");
    EXPECT_NE(first->entry->service, 0u);
}

TEST_F(Discovery, UnmountedPartitionHasNoMountPointAndNoSize)
{
    // Index 1 is the second partition, disk3s2, which comes last in the list of volumes.
    makeDrives(1, {}, [](SimDescription& d) { d.drives[0].partitions[1].mounted = false; });
    const auto drive = discover().at(0);
    ASSERT_EQ(drive->volumes.size(), 3u);
    const auto& second = drive->volumes.back();
    EXPECT_EQ(second->devicePath, "/dev/disk3s2");
    EXPECT_TRUE(second->mountPoint.empty());
    EXPECT_FALSE(second->mounted);
    EXPECT_EQ(second->size, 0u);
}

// Unlike EnumerateDrives, which appends, EnumerateVolumes replaces what the record holds.
// Otherwise the three volumes would have become nine after the two extra calls.
TEST_F(Discovery, EnumeratingVolumesAgainGivesTheSameList)
{
    makeDrives(1);
    auto drive = discover().at(0);
    const auto before = volumesOf(drive);
    ASSERT_TRUE(EnumerateVolumes(drive));
    ASSERT_TRUE(EnumerateVolumes(drive));
    EXPECT_EQ(volumesOf(drive), before);
}

TEST_F(Discovery, VolumesFollowTheMountTable)
{
    makeDrives(1);
    auto drive = discover().at(0);
    std::string error;
    // Unmounts the partitions of drive 0 behind the record, which then has to pick up the change
    // when its volumes are enumerated again.
    ASSERT_TRUE(store().setMounted(0, false, error)) << error;
    ASSERT_TRUE(EnumerateVolumes(drive));
    for (const auto& volume : drive->volumes)
        EXPECT_FALSE(volume->mounted) << volume->devicePath;
}

// Three records without a registry object to search: one with no entry, one with a plain
// DriveEntry, and an empty pointer. Each must give false and not be dereferenced blindly.
TEST_F(Discovery, DriveWithoutRegistryEntryHasNoVolumes)
{
    makeDrives(1);
    spDriveInfo bare(new DriveInfo(nullptr));
    EXPECT_FALSE(EnumerateVolumes(bare));
    spDriveInfo plain(new DriveInfo(new DriveEntry));
    EXPECT_FALSE(EnumerateVolumes(plain));
    spDriveInfo none;
    EXPECT_FALSE(EnumerateVolumes(none));
}

// The simulated registry, except that listing the objects below a drive's service fails from the
// `failFrom`th call on.
class DescendantsFail final : public KivaTest::ForwardingBackend
{
public:
    DescendantsFail(std::shared_ptr<KivaPlatform::Backend> inner, int failFrom)
        : ForwardingBackend(std::move(inner)), mFailFrom(failFrom)
    {
    }

    int descendants(KivaPlatform::RegistryHandle object, std::vector<KivaPlatform::RegistryHandle>& result) override
    {
        // The counter goes up before the comparison, so the calls are numbered from 1. With
        // failFrom 2, call 1 is forwarded, and call 2 and later ones fail.
        if (++mCalls >= mFailFrom)
            return KivaPlatform::kErrorNotFound;
        return ForwardingBackend::descendants(object, result);
    }

private:
    int mFailFrom;
    // Counts the calls for all drives together, not for each drive.
    int mCalls = 0;
};

TEST_F(Discovery, FailingToListADrivesVolumesFailsDiscovery)
{
    makeDrives(2);
    // Wraps the backend that makeDrives has installed, so it has to come after it. The first
    // listing, for disk3, works and the second, for disk4, fails.
    KivaPlatform::setCurrentBackend(std::make_shared<DescendantsFail>(KivaPlatform::currentBackend(), 2));
    std::list<spDriveInfo> drives;
    EXPECT_FALSE(EnumerateDrives(drives));
    ASSERT_EQ(drives.size(), 1u) << "the drive listed before the failure stays; the failing one is not added";
    EXPECT_EQ(drives.front()->entry->GetDeviceName(), "disk3");
}

TEST_F(Discovery, VanishedDriveIsNotListed)
{
    makeDrives(2);
    // The remaining drive keeps its name, disk4, and does not move up to disk3.
    change([](SimDescription& d) { d.drives[0].present = false; });
    const auto drives = discover();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0]->entry->GetDeviceName(), "disk4");
}

TEST_F(Discovery, FreeSpaceIsLiveWhileMountedAndTheStoredSizeAfterwards)
{
    makeDrives(1);
    const auto drive = discover().at(0);
    // Stays valid to the end of the test because the volumes are not enumerated again; the record
    // also keeps its stored size that way.
    const auto& first = *std::next(drive->volumes.begin());

    std::vector<KivaPlatform::MountRecord> table;
    ASSERT_EQ(backend().fileSystems().mountedFileSystems(table), 0);
    const auto record = std::find_if(table.begin(), table.end(),
                                     [](const auto& r) { return r.mountedFrom == "/dev/disk3s1"; });
    ASSERT_NE(record, table.end());
    EXPECT_EQ(first->GetFreeSpace(), std::uint64_t(record->blockSize) * std::uint64_t(record->freeBlocks));
    // Makes sure that the two figures differ, as the last check could not otherwise tell the
    // stored size from the live free space.
    EXPECT_LT(first->GetFreeSpace(), first->size);

    std::string error;
    ASSERT_TRUE(store().setMounted(0, false, error)) << error;
    // Once the volume is unmounted there is no live figure, and GetFreeSpace returns the size
    // stored at discovery. A caller must not take that for space that is really free.
    EXPECT_EQ(first->GetFreeSpace(), first->size);
}

TEST_F(Discovery, UniqueIdOfAServiceDirectly)
{
    makeDrives(1, {}, [](SimDescription& d) {
        d.drives[0].serial.clear();
        d.drives[0].guid = -5;
    });
    const auto drive = discover().at(0);
    // The service handle belongs to the macOS entry class, so the general entry has to be cast
    // down first; the check below catches an entry of another kind.
    auto* entry = dynamic_cast<DriveEntryMacOSX*>(TavexSDK::GetImpl(drive->entry));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(getUniqueID(entry->service), "-5");
    // A service of 0 is no registry object, and it gives an empty id instead of an error.
    EXPECT_EQ(getUniqueID(0), "");
}

TEST_F(Discovery, DriveTravelsInAVariantUnderItsRegisteredName)
{
    makeDrives(1);
    // Has to come before the lookup by name, which finds only types that have been registered.
    registerDriveInfoMetaType();
    const QMetaType type = QMetaType::fromName("TavexScsiLib::spDriveInfo");
    ASSERT_TRUE(type.isValid());
    EXPECT_EQ(type, QMetaType::fromType<spDriveInfo>());

    spDriveInfo drive = discover().at(0);
    const QVariant variant = QVariant::fromValue(drive);
    EXPECT_EQ(variant.metaType(), type);
    const spDriveInfo back = variant.value<spDriveInfo>();
    // The variant holds a copy of the smart pointer, not of the record, so both sides lead to the
    // same DriveInfo.
    EXPECT_EQ(TavexSDK::GetImpl(back), TavexSDK::GetImpl(drive));
}

} // namespace
