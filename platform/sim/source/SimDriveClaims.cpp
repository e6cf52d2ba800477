#include "SimDriveClaims.h"

#include "ClaimFile.h"

#include <filesystem>
#include <utility>

#include <sys/stat.h>

namespace KivaPlatform::Sim {
namespace {

// A simulated drive has no device node another program could hold.
class SimDriveClaim final : public DriveClaim
{
public:
    explicit SimDriveClaim(std::unique_ptr<ClaimFile> file) : mFile(std::move(file)) {}
    bool holdForWriting(std::string&) override { return true; }

private:
    std::unique_ptr<ClaimFile> mFile;
};

} // namespace

SimDriveClaims::SimDriveClaims(std::string stateDirectory)
    : mStateDirectory(std::move(stateDirectory))
{
}

std::string SimDriveClaims::folderOf(const std::string& stateDirectory)
{
    return (std::filesystem::path(stateDirectory) / "claims").string();
}

std::unique_ptr<DriveClaim> SimDriveClaims::claim(const DriveKey& drive, std::string& reason)
{
    const std::string folder = folderOf(mStateDirectory);
    // The user's own: the simulator's state folder belongs to the user who made it.
    ::mkdir(folder.c_str(), 0700);
    auto file = ClaimFile::take((std::filesystem::path(folder) / ClaimFile::nameFor(drive)).string(), reason);
    if (!file)
        return nullptr;
    return std::make_unique<SimDriveClaim>(std::move(file));
}

} // namespace KivaPlatform::Sim
