// Whether the simulated driver is installed, the versions at hand and the installer, all from
// the state directory; documents the programs ask to open are recorded there.
#pragma once

#include "DriverInstallation.h"

namespace KivaPlatform::Sim {

class SimContext;

class SimDriverInstallation final : public DriverInstallation
{
public:
    explicit SimDriverInstallation(SimContext& context);

    bool installedDriverExists() override;
    std::optional<std::string> installedDriverVersion() override;
    std::optional<std::string> installerPackageVersion() override;
    std::optional<std::string> installerPackagePath() override;
    int openDocument(const std::string& path) override;
    // What does the installer's work on the simulated system: "kivasim driver DIR --install".
    std::string manualInstallCommand() override;

private:
    SimContext& mContext;
};

} // namespace KivaPlatform::Sim
