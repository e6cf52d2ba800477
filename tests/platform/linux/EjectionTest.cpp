/*
 * Tests ejecting a volume through LinuxFileSystems against a made-up sysfs tree and mount table.
 * The fixture keeps the mounts in a map and writes them out as a mountinfo file; the fake unmount
 * removes an entry and writes the file again, so the code under test sees the effect of its own
 * calls. Tests steer the outcome by naming mount points that refuse, or by replacing the hook that
 * runs programs. They then compare the result code, the recorded calls, the mounts left over and
 * the failure note.
 */
#include "LinuxFixtures.h"

#include "FailureNote.h"
#include "LinuxFileSystems.h"
#include "PlatformResult.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

namespace {

using namespace KivaPlatform;
using namespace KivaPlatformTest;

// A mount table that the fake unmount changes, as the kernel would.
class Ejection : public ::testing::Test
{
protected:
    // The drive has two partitions, 8:17 and 8:18, each mounted twice, next to a system disk that
    // must stay untouched. The kernel writes a blank in a mount point as \040, so the first path
    // also checks that this is decoded.
    Ejection()
    {
        sysfs.add({});
        sysfs.addSystemDisk("sda", {8, 0}, {"sda1"});
        mounts = {
            {"/", "1 0 8:1 / / rw - ext4 /dev/sda1 rw"},
            {"/media/user/KIVA DRIVE", "90 1 8:17 / /media/user/KIVA\\040DRIVE rw - vfat /dev/sdb1 rw"},
            {"/media/user/TOOLS", "91 1 8:18 / /media/user/TOOLS rw - ext4 /dev/sdb2 rw"},
            {"/home/user/photos", "92 1 8:17 /photos /home/user/photos rw - vfat /dev/sdb1 rw"},
            {"/mnt/again", "93 1 8:18 / /mnt/again rw - ext4 /dev/sdb2 rw"},
        };
        // The map sorts by name, so the order of the table is kept separately. It matters because
        // mounts are undone from the last line to the first.
        order = {"/", "/media/user/KIVA DRIVE", "/media/user/TOOLS", "/home/user/photos", "/mnt/again"};
        writeTable();
        // A refusing mount point returns its error and stays in the table. Any other disappears
        // from it before the call returns success.
        fake.onUnmount = [this](const std::string& mountPoint) {
            if (const auto it = refuse.find(mountPoint); it != refuse.end())
                return it->second;
            mounts.erase(mountPoint);
            writeTable();
            return 0;
        };
    }

    void writeTable()
    {
        std::string text;
        for (const auto& mountPoint : order) {
            if (mounts.contains(mountPoint))
                text += mounts[mountPoint] + "\n";
        }
        table = files.write("mountinfo", text);
    }

    // Each call makes a new LinuxFileSystems, so nothing but the table and the failure note
    // carries over from one ejection to the next.
    int eject(DeviceNumber device)
    {
        LinuxFileSystems fileSystems(SysfsReader(sysfs.root()), fake.hooks(), table);
        return fileSystems.ejectVolume(static_cast<VolumeId>(*packDeviceNumber(device)));
    }

    SysfsFixture sysfs;
    TemporaryDirectory files;
    std::string table;
    std::map<std::string, std::string> mounts;
    std::vector<std::string> order;
    std::map<std::string, int> refuse; // mount point -> negated errno of its unmount
    FakeSystem fake;
};

TEST_F(Ejection, FlushesThenUnmountsEveryMountOfTheDiskLastFirst)
{
    // One partition is named, yet the mounts of both go, since ejecting concerns the whole disk.
    // The four syncs come before the first unmount.
    EXPECT_EQ(eject({8, 18}), kSuccess);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{
                              "sync /media/user/KIVA DRIVE",
                              "sync /media/user/TOOLS",
                              "sync /home/user/photos",
                              "sync /mnt/again",
                              "unmount /mnt/again",
                              "unmount /home/user/photos",
                              "unmount /media/user/TOOLS",
                              "unmount /media/user/KIVA DRIVE",
                          }));
    EXPECT_EQ(mounts.size(), 1u); // the system disk stays
    EXPECT_TRUE(mounts.contains("/"));
}

TEST_F(Ejection, NothingMountedIsDone)
{
    mounts.erase("/media/user/KIVA DRIVE");
    mounts.erase("/media/user/TOOLS");
    mounts.erase("/home/user/photos");
    mounts.erase("/mnt/again");
    writeTable();
    // The drive is still in sysfs, so this is a known volume with nothing to do: success, without
    // a sync or an unmount. A device that sysfs lacks gives not found instead.
    EXPECT_EQ(eject({8, 16}), kSuccess);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Ejection, UnknownVolumes)
{
    EXPECT_EQ(eject({8, 99}), kErrorNotFound);
    LinuxFileSystems fileSystems(SysfsReader(sysfs.root()), fake.hooks(), table);
    EXPECT_EQ(fileSystems.ejectVolume(0), kErrorNotFound);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Ejection, ABusyMountFailsAndIsNamed)
{
    refuse["/media/user/TOOLS"] = -EBUSY;
    // One busy mount does not stop the rest. Three are unmounted, and the system disk and TOOLS
    // make up the two that remain.
    EXPECT_EQ(eject({8, 17}), kErrorBusy);
    // The others went; the one in use is named in the explanation.
    EXPECT_EQ(mounts.size(), 2u);
    EXPECT_NE(failureNote().find("/media/user/TOOLS"), std::string::npos) << failureNote();
    EXPECT_NE(failureNote().find("in use"), std::string::npos) << failureNote();
}

TEST_F(Ejection, ALaterEjectionThatSucceedsClearsTheExplanation)
{
    refuse["/media/user/TOOLS"] = -EBUSY;
    ASSERT_EQ(eject({8, 17}), kErrorBusy);
    ASSERT_FALSE(failureNote().empty());
    refuse.clear(); // the files were closed
    // The device named, 8:17, lost its mounts in the first attempt. The second still finds TOOLS
    // on the same disk and finishes the job.
    EXPECT_EQ(eject({8, 17}), kSuccess);
    EXPECT_EQ(failureNote(), "");
}

TEST_F(Ejection, WithoutPermissionTheDesktopUnmountsIt)
{
    refuse["/media/user/KIVA DRIVE"] = -EPERM;
    refuse["/home/user/photos"] = -EPERM;
    fake.onRun = [this](const std::vector<std::string>& argv) {
        // The disk service unmounts every mount of the device.
        if (argv.size() > 3 && argv[3] == "/dev/sdb1") {
            mounts.erase("/media/user/KIVA DRIVE");
            mounts.erase("/home/user/photos");
            writeTable();
        }
        return 0;
    };
    EXPECT_EQ(eject({8, 17}), kSuccess);
    // Asked once for the device, with the device as one argument.
    const auto asked = std::count(fake.calls.begin(), fake.calls.end(),
                                  "run [udisksctl] [unmount] [--block-device] [/dev/sdb1] [--no-user-interaction]");
    // Two mounts of sdb1 were refused, but one request covers both because it names the device and
    // not a mount point.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(mounts.size(), 1u);
}

TEST_F(Ejection, WithoutPermissionAndWithoutHelpItFails)
{
    refuse["/media/user/KIVA DRIVE"] = -EPERM;
    fake.onRun = [](const std::vector<std::string>&) { return -ENOENT; }; // no disk service
    // The result stays the missing permission that started it, not the missing helper program.
    EXPECT_EQ(eject({8, 17}), kErrorNotPermitted);
    EXPECT_TRUE(mounts.contains("/media/user/KIVA DRIVE"));
    EXPECT_NE(failureNote().find("no permission to unmount /media/user/KIVA DRIVE"), std::string::npos)
        << failureNote();
}

TEST_F(Ejection, AMountThatStaysDespiteSuccessIsAFailure)
{
    // The unmount answers yes but the table still shows it (for instance mounted again at once).
    fake.onUnmount = [](const std::string&) { return 0; };
    // The table has the last word: success from unmount does not count while a mount of the disk
    // is still listed.
    EXPECT_EQ(eject({8, 17}), kErrorBusy);
}

TEST_F(Ejection, InTheBackground)
{
    {
        // The block is needed because the ejection changes mounts from elsewhere. The map may be
        // read only after the destructor has waited. An unknown device is reported by the call at
        // once.
        LinuxFileSystems fileSystems(SysfsReader(sysfs.root()), fake.hooks(), table);
        EXPECT_EQ(fileSystems.ejectVolumeInBackground(static_cast<VolumeId>(*packDeviceNumber({8, 17}))), kSuccess);
        EXPECT_EQ(fileSystems.ejectVolumeInBackground(static_cast<VolumeId>(*packDeviceNumber({8, 99}))), kErrorNotFound);
    } // waits for the ejection
    EXPECT_EQ(mounts.size(), 1u);
}

} // namespace
