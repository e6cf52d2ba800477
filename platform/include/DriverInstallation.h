// Whether the drive driver is installed, which versions are at hand, and the installer.
#pragma once

#include <optional>
#include <string>

namespace KivaPlatform {

class DriverInstallation
{
public:
    virtual ~DriverInstallation() = default;

    virtual bool installedDriverExists() = 0;

    // The version strings of the installed driver and of the installer package shipped with the
    // program; nullopt when it cannot be read.
    virtual std::optional<std::string> installedDriverVersion() = 0;
    virtual std::optional<std::string> installerPackageVersion() = 0;

    // Where the installer package shipped with the program is; nullopt when it is not there.
    virtual std::optional<std::string> installerPackagePath() = 0;

    // Hands a document to the desktop's opener, the path as its one argument (never a shell).
    // 0 when the opener started; its own outcome is not awaited.
    virtual int openDocument(const std::string& path) = 0;

    // The command a person runs to install the component by hand (shown when the installation
    // through the opener fails); empty when there is none to give.
    virtual std::string manualInstallCommand() { return {}; }
};

} // namespace KivaPlatform
