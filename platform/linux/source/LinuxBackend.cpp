/*
 * Wires the Linux parts into one backend: registry, user client, file systems, driver installation
 * and drive claims are built from one set of paths and one table of system calls. Each part that
 * reads sysfs gets its own reader on the same root, so a fixture tree and fake calls reach them
 * together.
 */
#include "LinuxBackend.h"

#include "LinuxDriveMonitor.h"

#include "AccessComponent.h"
#include "FailureNote.h"

#include <filesystem>
#include <iterator>
#include <thread>
#include <utility>

namespace KivaPlatform {
namespace {

std::vector<std::string> ruleDirectoriesOf(const LinuxBackendPaths& paths)
{
    // Directories given in the paths replace the built-in list entirely; the two are not merged.
    if (!paths.ruleDirectories.empty())
        return paths.ruleDirectories;
    return {std::begin(AccessComponent::kRuleDirectories), std::end(AccessComponent::kRuleDirectories)};
}

} // namespace

LinuxBackendPaths LinuxBackendPaths::forApplication(const std::string& applicationDir)
{
    LinuxBackendPaths paths;
    paths.resourcesDirectory = (std::filesystem::path(applicationDir) / AccessComponent::kResourcesFolder).string();
    // The product's keys (installed with it), then those an administrator adds.
    paths.keyDirectories = {KIVA_SHIPPED_KEYS_DIR, "/etc/kiva-updater/keys"};
    return paths;
}

// The user client keeps a reference to mRegistry, so the registry must outlive it. Only the key
// directories are moved out of paths; the other fields are copied.
LinuxBackend::LinuxBackend(LinuxBackendPaths paths, std::shared_ptr<const LinuxSystem> system)
    : mRegistry(SysfsReader(paths.sysfsRoot))
    , mUserClient(mRegistry, system, paths.deviceRoot)
    , mFileSystems(SysfsReader(paths.sysfsRoot), system, paths.mountTable)
    , mDriverInstallation(ruleDirectoriesOf(paths), paths.resourcesDirectory, system, SysfsReader(paths.sysfsRoot),
                          paths.deviceRoot)
    , mDriveClaims(SysfsReader(paths.sysfsRoot), paths.deviceRoot, system)
    , mKeyDirectories(std::move(paths.keyDirectories))
{
}

void LinuxBackend::sleepFor(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

std::unique_ptr<DriveMonitor> LinuxBackend::createDriveMonitor()
{
    return std::make_unique<LinuxDriveMonitor>();
}

std::string LinuxBackend::lastFailureText()
{
    return failureNote();
}

} // namespace KivaPlatform
