// The real backend on Linux: the maker's drives found in sysfs, commands through SG_IO, mounts
// from the kernel's mount table, ejection by unmounting, and the access rule as the driver.
#pragma once

#include "Backend.h"
#include "LinuxDriveClaims.h"
#include "LinuxDriverInstallation.h"
#include "LinuxFileSystems.h"
#include "LinuxRegistry.h"
#include "LinuxSystem.h"
#include "LinuxUserClient.h"

#include <memory>
#include <string>
#include <vector>

namespace KivaPlatform {

// Where the backend looks; the defaults are the running system's, tests point them at fixtures.
struct LinuxBackendPaths
{
    std::string sysfsRoot = "/sys";
    std::string deviceRoot = "/dev";
    std::string mountTable = "/proc/self/mountinfo";
    std::vector<std::string> ruleDirectories; // udev's own when empty
    std::string resourcesDirectory;           // the folder holding the access component's package
    std::vector<std::string> keyDirectories;  // trusted signing keys; none when empty

    // The running system's locations, with the Resources folder beside the program.
    static LinuxBackendPaths forApplication(const std::string& applicationDir);
};

class LinuxBackend final : public Backend
{
public:
    explicit LinuxBackend(LinuxBackendPaths paths, std::shared_ptr<const LinuxSystem> system = LinuxSystem::real());

    Registry& registry() override { return mRegistry; }
    UserClient& userClient() override { return mUserClient; }
    FileSystems& fileSystems() override { return mFileSystems; }
    DriverInstallation& driverInstallation() override { return mDriverInstallation; }
    DriveClaims& driveClaims() override { return mDriveClaims; }
    void sleepFor(std::chrono::milliseconds duration) override;
    std::string lastFailureText() override;
    // udev's events for SCSI generic nodes (LinuxDriveMonitor).
    std::unique_ptr<DriveMonitor> createDriveMonitor() override;
    std::vector<std::string> trustedKeyFolders() override { return mKeyDirectories; }

    LinuxRegistry& linuxRegistry() { return mRegistry; }
    LinuxUserClient& linuxUserClient() { return mUserClient; }

private:
    LinuxRegistry mRegistry;
    LinuxUserClient mUserClient;
    LinuxFileSystems mFileSystems;
    LinuxDriverInstallation mDriverInstallation;
    LinuxDriveClaims mDriveClaims;
    std::vector<std::string> mKeyDirectories;
};

} // namespace KivaPlatform
