/*
 * Claims a drive in up to two steps. claim takes a lock file named after the drive and returns an
 * object owning it; holdForWriting on that object then also tries to hold the disk node, keeping
 * the descriptor until the claim is destroyed.
 */
#include "LinuxDriveClaims.h"

#include "ClaimFile.h"

#include <cerrno>
#include <filesystem>
#include <utility>

namespace KivaPlatform {
namespace {

bool isPlainDeviceName(const std::string& name)
{
    if (name.empty() || name == "noname")
        return false;
    for (const char c : name) {
        // Without slashes or dots the name cannot lead out of the device root when it is joined to
        // it; "sdb" passes, "../sdb" does not.
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

class LinuxDriveClaim final : public DriveClaim
{
public:
    LinuxDriveClaim(std::unique_ptr<ClaimFile> file, std::string diskNode, std::shared_ptr<const LinuxSystem> system)
        : mFile(std::move(file)), mDiskNode(std::move(diskNode)), mSystem(std::move(system))
    {
    }
    ~LinuxDriveClaim() override
    {
        if (mDisk >= 0)
            mSystem->close(mDisk);
    }

    bool holdForWriting(std::string& reason) override
    {
        // Without a usable node there is nothing to hold, and a second call must not open the disk
        // again, since the first descriptor would be lost.
        if (mDiskNode.empty() || mDisk >= 0)
            return true;
        const int result = mSystem->holdDisk(mDiskNode);
        if (result >= 0)
            mDisk = result;
        // Only -EBUSY refuses the write. After any other error mDisk stays -1 and the lock file
        // alone guards the drive.
        if (result != -EBUSY)
            return true; // a user with access to the SCSI node only may not open the disk node
        reason = mDiskNode + " is in use by another program";
        return false;
    }

private:
    std::unique_ptr<ClaimFile> mFile;
    std::string mDiskNode;
    std::shared_ptr<const LinuxSystem> mSystem;
    int mDisk = -1;
};

} // namespace

LinuxDriveClaims::LinuxDriveClaims(std::string lockDirectory, std::string deviceRoot,
                                   std::shared_ptr<const LinuxSystem> system)
    : mLockDirectory(std::move(lockDirectory)), mDeviceRoot(std::move(deviceRoot)), mSystem(std::move(system))
{
}

std::unique_ptr<DriveClaim> LinuxDriveClaims::claim(const DriveKey& drive, std::string& reason)
{
    const std::string path = (std::filesystem::path(mLockDirectory) / ("kiva-" + ClaimFile::nameFor(drive))).string();
    auto file = ClaimFile::take(path, reason);
    if (!file)
        return nullptr;
    // An unsuitable name does not fail the claim; it leaves the node empty, and holdForWriting
    // then succeeds without opening anything.
    const std::string node =
        isPlainDeviceName(drive.deviceName) ? (std::filesystem::path(mDeviceRoot) / drive.deviceName).string() : "";
    return std::make_unique<LinuxDriveClaim>(std::move(file), node, mSystem);
}

} // namespace KivaPlatform
