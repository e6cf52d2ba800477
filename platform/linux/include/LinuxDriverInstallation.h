// The drive access component on Linux: the udev rule that opens the drives' SCSI generic nodes
// to the user at the computer, its version line, and the Debian package that installs it,
// shipped in the program's Resources folder and handed to the desktop's opener.
#pragma once

#include "DriverInstallation.h"
#include "LinuxSystem.h"
#include "Sysfs.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KivaPlatform {

class LinuxDriverInstallation final : public DriverInstallation
{
public:
    // ruleDirectories in udev's order of precedence. With sysfs and the device folder, a user who
    // already opens every attached drive's node (root, a member of the nodes' group) counts as
    // having the access the rule gives.
    LinuxDriverInstallation(std::vector<std::string> ruleDirectories, std::string resourcesDirectory,
                            std::shared_ptr<const LinuxSystem> system, std::optional<SysfsReader> sysfs = std::nullopt,
                            std::string deviceRoot = "/dev");

    // A rule masked by a link to /dev/null (or anything but a file) counts as not installed,
    // unless the user reaches the attached drives without it.
    bool installedDriverExists() override;
    // The rule's version; the package's when the user reaches the drives without the rule.
    std::optional<std::string> installedDriverVersion() override;
    std::optional<std::string> installerPackageVersion() override;
    std::optional<std::string> installerPackagePath() override;
    // Starts xdg-open with the document's absolute path as its one argument.
    int openDocument(const std::string& path) override;
    // "sudo apt install '/path/Resources/tavex-scsi-access.deb'"; empty without the package.
    std::string manualInstallCommand() override;

private:
    // The rule file udev uses: the first directory holding the name wins. Empty when none does.
    std::string effectiveRule();
    // Whether at least one of the maker's drives is attached and the user can open the command
    // node of every one for reading and writing.
    bool userReachesDrives();

    std::vector<std::string> mRuleDirectories;
    std::string mResourcesDirectory;
    std::shared_ptr<const LinuxSystem> mSystem;
    std::optional<SysfsReader> mSysfs;
    std::string mDeviceRoot;
};

} // namespace KivaPlatform
