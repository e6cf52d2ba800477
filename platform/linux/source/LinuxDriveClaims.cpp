#include "LinuxDriveClaims.h"

#include "ClaimFile.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <utility>

namespace KivaPlatform {
namespace {

bool isPlainDeviceName(const std::string& name)
{
    if (name.empty() || name == "noname")
        return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

class LinuxDriveClaim final : public DriveClaim
{
public:
    LinuxDriveClaim(std::unique_ptr<ClaimFile> file, std::string diskNode)
        : mFile(std::move(file)), mDiskNode(std::move(diskNode))
    {
    }
    ~LinuxDriveClaim() override
    {
        if (mDisk >= 0)
            ::close(mDisk);
    }

    bool holdForWriting(std::string& reason) override
    {
        if (mDiskNode.empty() || mDisk >= 0)
            return true;
        mDisk = ::open(mDiskNode.c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
        if (mDisk >= 0 || errno != EBUSY)
            return true; // a user with access to the SCSI node only may not open the disk node
        reason = mDiskNode + " is in use by another program";
        return false;
    }

private:
    std::unique_ptr<ClaimFile> mFile;
    std::string mDiskNode;
    int mDisk = -1;
};

} // namespace

LinuxDriveClaims::LinuxDriveClaims(std::string lockDirectory, std::string deviceRoot)
    : mLockDirectory(std::move(lockDirectory)), mDeviceRoot(std::move(deviceRoot))
{
}

std::unique_ptr<DriveClaim> LinuxDriveClaims::claim(const DriveKey& drive, std::string& reason)
{
    const std::string path = (std::filesystem::path(mLockDirectory) / ("kiva-" + ClaimFile::nameFor(drive))).string();
    auto file = ClaimFile::take(path, reason);
    if (!file)
        return nullptr;
    const std::string node =
        isPlainDeviceName(drive.deviceName) ? (std::filesystem::path(mDeviceRoot) / drive.deviceName).string() : "";
    return std::make_unique<LinuxDriveClaim>(std::move(file), node);
}

} // namespace KivaPlatform
