// Claims on simulated drives: one lock file per drive in the state directory's "claims" folder,
// so that every process using the directory sees them.
#pragma once

#include "DriveClaims.h"

#include <string>

namespace KivaPlatform::Sim {

class SimDriveClaims final : public DriveClaims
{
public:
    explicit SimDriveClaims(std::string stateDirectory);

    std::unique_ptr<DriveClaim> claim(const DriveKey& drive, std::string& reason) override;

    // The folder holding the lock files.
    static std::string folderOf(const std::string& stateDirectory);

private:
    std::string mStateDirectory;
};

} // namespace KivaPlatform::Sim
