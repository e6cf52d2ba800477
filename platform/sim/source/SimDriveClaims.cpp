/*
 * Claims a drive by taking a lock file named after its key, in a folder made on demand below the
 * state directory. The returned claim owns that file object for as long as it lives; when the file
 * cannot be taken, the caller gets null.
 */
#include "SimDriveClaims.h"

#include "ClaimFile.h"

#include <filesystem>
#include <system_error>
#include <utility>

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
    std::error_code error;
    // The overload with an error code is used so that a folder that cannot be made does not throw
    // out of claim().
    std::filesystem::create_directories(folder, error);
    auto file = ClaimFile::take((std::filesystem::path(folder) / ClaimFile::nameFor(drive)).string(), reason);
    if (!file)
        return nullptr;
    return std::make_unique<SimDriveClaim>(std::move(file));
}

} // namespace KivaPlatform::Sim
