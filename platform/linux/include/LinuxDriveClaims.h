// Claims on real drives: a lock file per drive under /run/lock for every process that updates
// drives, and, while writing, the drive's disk node opened exclusively so that the kernel keeps
// other programs (a mount, a partitioner) away from it.
#pragma once

#include "DriveClaims.h"
#include "LinuxSystem.h"

#include <memory>
#include <string>

namespace KivaPlatform {

class LinuxDriveClaims final : public DriveClaims
{
public:
    LinuxDriveClaims(std::string lockDirectory, std::string deviceRoot, std::shared_ptr<const LinuxSystem> system);

    std::unique_ptr<DriveClaim> claim(const DriveKey& drive, std::string& reason) override;

private:
    std::string mLockDirectory;
    std::string mDeviceRoot;
    std::shared_ptr<const LinuxSystem> mSystem;
};

} // namespace KivaPlatform
