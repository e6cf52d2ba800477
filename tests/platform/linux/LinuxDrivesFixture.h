// The Linux backend as the programs get it, over fixture sysfs trees and a fixture mount table,
// with the commands answered by the simulator's drives: drive N of the simulator is the SCSI
// device 6+N:0:0:0 with generic node sg(2+N), disk sd(b+N) and one partition per simulated
// partition. Installed as the process's backend for its lifetime.
#pragma once

#include "LinuxFixtures.h"
#include "SimulatedSgIo.h"
#include "SimulatorFixture.h"

#include "LinuxBackend.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KivaPlatformTest {

class LinuxDrivesFixture
{
public:
    struct Mount
    {
        std::string bsdName;  // "sdb1"
        std::string folder;   // below the fixture's media directory, may hold spaces
    };

    LinuxDrivesFixture(int drives, const std::vector<Mount>& mounts,
                       const KivaPlatform::Sim::SimDriveSetup& setup = {},
                       const KivaTest::SimulatorFixture::Adjust& adjust = {});
    ~LinuxDrivesFixture();

    KivaTest::SimulatorFixture& sim() { return *mSim; }
    KivaPlatform::LinuxBackend& backend() { return *mBackend; }
    FakeSystem& system() { return mSystem; }

    // The directory a mount's folder is made in, and a mount point by its device name.
    std::string mountPoint(const std::string& bsdName) const;
    bool mounted(const std::string& bsdName) const { return mMounted.contains(bsdName); }
    // Where the access rule is looked for and where the program's Resources folder is.
    std::string ruleDirectory() const { return mFiles.path() + "/rules"; }
    std::string resourcesDirectory() const { return mFiles.path() + "/Resources"; }
    // A folder every user may write, as /run/lock is: what another user leaves in it must not
    // stand in the way of a claim.
    std::string lockDirectory() const { return mFiles.path() + "/lock"; }
    // Unmounting this mount point fails with the negated errno.
    void refuseUnmount(const std::string& bsdName, int negatedErrno) { mRefused[mountPoint(bsdName)] = negatedErrno; }

private:
    void writeMountTable();

    std::unique_ptr<KivaTest::SimulatorFixture> mSim;
    std::unique_ptr<SimulatedSgIo> mFirmware;
    SysfsFixture mSysfs;
    TemporaryDirectory mFiles;
    FakeSystem mSystem;
    std::map<std::string, DeviceNumber> mDevices;        // bsd name -> device number
    std::map<std::string, std::string> mMountPoints;     // bsd name -> mount point
    std::map<std::string, bool> mMounted;                // bsd names mounted now
    std::map<std::string, int> mRefused;
    std::shared_ptr<KivaPlatform::LinuxBackend> mBackend;
};

} // namespace KivaPlatformTest
