// Claims on real drives: an exclusive lock on the drive's own command node (its SCSI generic
// node, else its disk node), opened for reading and writing. Only a user who may send the drive
// commands can open that node, so no one else can hold, fake or block the claim, and two users who
// both may are kept apart by the same lock. While writing, the drive's disk node is also opened
// exclusively so that the kernel keeps other programs (a mount, a partitioner) away from it.
#pragma once

#include "DriveClaims.h"
#include "LinuxSystem.h"
#include "Sysfs.h"

#include <memory>
#include <string>

namespace KivaPlatform {

class LinuxDriveClaims final : public DriveClaims
{
public:
    LinuxDriveClaims(SysfsReader sysfs, std::string deviceRoot, std::shared_ptr<const LinuxSystem> system);

    std::unique_ptr<DriveClaim> claim(const DriveKey& drive, std::string& reason) override;

private:
    SysfsReader mSysfs;
    std::string mDeviceRoot;
    std::shared_ptr<const LinuxSystem> mSystem;
};

} // namespace KivaPlatform
