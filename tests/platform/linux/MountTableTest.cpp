/*
 * Follows a mount table from its text to the records and volumes that the backend reports. The
 * parser tests need only strings, while the MountedFileSystems tests join the same table with a
 * sysfs tree and faked sizes. Both rely on kMountTable and address its entries by position, so
 * adding, removing or moving a line there means changing the expectations of both.
 */
#include "LinuxFixtures.h"

#include "LinuxFileSystems.h"
#include "MountInfo.h"
#include "PlatformResult.h"

#include <gtest/gtest.h>

namespace {

using namespace KivaPlatform;
using namespace KivaPlatformTest;

// The doubled backslashes are C++ spelling; the field itself holds a single one. Three octal
// digits make one byte: \040 is 32, a space, and \303\251 are 0xC3 and 0xA9, the two bytes of an
// accented e in UTF-8. Sequences that do not fit this form must come through unchanged.
TEST(MountInfo, DecodesEscapes)
{
    const struct
    {
        const char* field;
        const char* decoded;
    } cases[] = {
        {"/media/user/KIVA\\040DRIVE", "/media/user/KIVA DRIVE"},
        {"/mnt/tab\\011and\\012line", "/mnt/tab\tand\nline"},
        {"/mnt/back\\134slash", "/mnt/back\\slash"},
        {"/mnt/\\303\\251t\\303\\251", "/mnt/\xC3\xA9t\xC3\xA9"},
        {"/mnt/plain", "/mnt/plain"},
        {"/mnt/short\\04", "/mnt/short\\04"},   // not three digits: kept
        {"/mnt/not\\8octal", "/mnt/not\\8octal"},
        {"\\", "\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeMountField(c.field), c.decoded) << c.field;
}

// A table with an escaped mount point, optional fields, a bind mount of a directory of the
// drive's first partition, the second partition mounted twice and lines that are cut short.
const char* const kMountTable =
    "22 1 0:21 / /sys rw,nosuid,nodev,noexec,relatime shared:7 - sysfs sysfs rw\n"
    "1 0 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "90 1 8:17 / /media/user/KIVA\\040DRIVE rw,nosuid,nodev,relatime shared:300 - vfat /dev/sdb1 rw,fmask=0022\n"
    "91 1 8:18 / /media/user/TOOLS rw,relatime shared:301 master:5 - ext4 /dev/sdb2 rw\n"
    "92 1 8:17 /photos /home/user/photos rw,relatime shared:300 - vfat /dev/sdb1 rw,fmask=0022\n"
    "93 1 8:18 / /mnt/tools\\040again rw,relatime - ext4 /dev/disk/by-label/TOOLS rw\n"
    "94 1 0:55 / /mnt/share rw,relatime - nfs4 server:/export rw\n"
    "95 1 8:17 / /mnt/cut rw\n"
    "garbage\n"
    "\n";

TEST(MountInfo, ParsesTheTable)
{
    const auto entries = parseMountInfo(kMountTable);
    // Seven of the ten lines count. The one with id 95 has no " - " separator and so no type or
    // source, and the last two hold nothing to parse; such lines are skipped without failing the
    // rest.
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[0].mountPoint, "/sys");
    EXPECT_EQ(entries[0].device, (DeviceNumber{0, 21}));
    EXPECT_EQ(entries[2].mountId, 90);
    EXPECT_EQ(entries[2].parentId, 1);
    EXPECT_EQ(entries[2].device, (DeviceNumber{8, 17}));
    EXPECT_EQ(entries[2].root, "/");
    EXPECT_EQ(entries[2].mountPoint, "/media/user/KIVA DRIVE");
    EXPECT_EQ(entries[2].fileSystemType, "vfat");
    EXPECT_EQ(entries[2].source, "/dev/sdb1");
    EXPECT_EQ(entries[3].fileSystemType, "ext4"); // two optional fields before the separator
    // For a bind mount the root field names the directory inside the file system, which is what
    // tells this entry from the full mount of the same device.
    EXPECT_EQ(entries[4].root, "/photos");
    EXPECT_EQ(entries[4].mountPoint, "/home/user/photos");
    EXPECT_EQ(entries[6].source, "server:/export");
}

// The tree and the table agree by device number: the default drive gives sdb1 as 8:17 and sdb2 as
// 8:18, and the system disk gives sda1 as 8:1. Changing a number on one side alone would leave
// mounts without a block device.
class MountedFileSystems : public ::testing::Test
{
protected:
    MountedFileSystems()
    {
        sysfs.add({});
        sysfs.addSystemDisk("sda", {8, 0}, {"sda1"});
        table = files.write("mountinfo", kMountTable);
        fake.sizes["/media/user/KIVA DRIVE"] = {4096, 1000, 250};
        fake.sizes["/media/user/TOOLS"] = {1024, 500, 100};
        fake.sizes["/home/user/photos"] = {4096, 1000, 250};
        fake.sizes["/mnt/tools again"] = {1024, 500, 100};
        fake.sizes["/"] = {4096, 9000, 10};
    }

    // Builds a new object from the current value of table, so a test that points table elsewhere
    // must call this again. Changes to fake reach objects made earlier too.
    LinuxFileSystems fileSystems() { return LinuxFileSystems(SysfsReader(sysfs.root()), fake.hooks(), table); }

    SysfsFixture sysfs;
    TemporaryDirectory files;
    std::string table;
    FakeSystem fake;
};

TEST_F(MountedFileSystems, RecordsNameTheBlockDevicesAsTheRegistryDoes)
{
    // The vector starts with a leftover record, which the call must replace; appending would give
    // eight instead of seven.
    std::vector<MountRecord> records{MountRecord{"stale", "/stale", 1, 1, 1}};
    ASSERT_EQ(fileSystems().mountedFileSystems(records), kSuccess);
    ASSERT_EQ(records.size(), 7u);

    const struct
    {
        const char* from;
        const char* on;
        std::int64_t blockSize, total, free;
    } expected[] = {
        {"sysfs", "/sys", 0, 0, 0}, // no block device: not sized
        {"/dev/sda1", "/", 4096, 9000, 10},
        {"/dev/sdb1", "/media/user/KIVA DRIVE", 4096, 1000, 250},
        {"/dev/sdb2", "/media/user/TOOLS", 1024, 500, 100},
        {"/dev/sdb1", "/home/user/photos", 4096, 1000, 250},   // bind mount of a directory
        {"/dev/sdb2", "/mnt/tools again", 1024, 500, 100},     // mounted by label, named by device
        {"server:/export", "/mnt/share", 0, 0, 0},              // never asked: it may hang
    };
    // The size assertion above keeps this index within expected, which has exactly one row for
    // each of the seven records.
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].mountedFrom, expected[i].from);
        EXPECT_EQ(records[i].mountedOn, expected[i].on);
        EXPECT_EQ(records[i].blockSize, expected[i].blockSize);
        EXPECT_EQ(records[i].totalBlocks, expected[i].total);
        EXPECT_EQ(records[i].freeBlocks, expected[i].free);
    }
}

TEST_F(MountedFileSystems, UnreadableSizesAndTables)
{
    // The size hook now answers -EACCES for this mount. Its record must stay at index 3 with
    // zeros, and the call as a whole must still succeed.
    fake.sizes.erase("/media/user/TOOLS");
    std::vector<MountRecord> records;
    ASSERT_EQ(fileSystems().mountedFileSystems(records), kSuccess);
    EXPECT_EQ(records[3].mountedFrom, "/dev/sdb2"); // still listed, without sizes
    EXPECT_EQ(records[3].totalBlocks, 0);

    // A table that cannot be read is an error, not a success with an empty list.
    table = files.path() + "/missing";
    EXPECT_EQ(fileSystems().mountedFileSystems(records), kErrorIO);
}

TEST_F(MountedFileSystems, VolumesArePathsOnBlockDevices)
{
    fake.fileSystemDevices["/media/user/KIVA DRIVE"] = {8, 17};
    fake.fileSystemDevices["/sys"] = {0, 21};
    // Neither 8:99 nor 0:21 has an entry in the sysfs tree, and /nowhere is unknown to the hook
    // itself. All three must end in the same kErrorNotFound.
    fake.fileSystemDevices["/mnt/gone"] = {8, 99};
    auto fs = fileSystems();
    VolumeId volume = 0;
    ASSERT_EQ(fs.volumeOfPath("/media/user/KIVA DRIVE", volume), kSuccess);
    EXPECT_NE(volume, 0);
    // The low 32 bits of a volume id are the packed device number, so unpacking them must give
    // back 8:17.
    EXPECT_EQ(unpackDeviceNumber(static_cast<std::uint32_t>(volume)), (DeviceNumber{8, 17}));
    EXPECT_EQ(fs.volumeOfPath("/sys", volume), kErrorNotFound);
    EXPECT_EQ(fs.volumeOfPath("/mnt/gone", volume), kErrorNotFound);
    EXPECT_EQ(fs.volumeOfPath("/nowhere", volume), kErrorNotFound);

    std::string reference;
    // This call looks at the real directory, not at the fake. The trailing "/./" must vanish, and
    // the comparison holds because TemporaryDirectory stores its path already resolved.
    EXPECT_EQ(fs.makePathRef(files.path() + "/./", reference), kSuccess);
    EXPECT_EQ(reference, files.path());
    EXPECT_EQ(fs.makePathRef(files.path() + "/none", reference), kErrorNotFound);

    EXPECT_GE(fs.systemVersion(), 0x1030u); // the synchronous ejection
}

} // namespace
