/*
 * Finds the drive a key names in sysfs, locks its command node and hands back a claim that owns
 * the lock's descriptor. The node is checked against the device number sysfs gave before the claim
 * is made, and a failure on the way returns null with the reason set. The disk node is not touched
 * until holdForWriting, and both descriptors last as long as the claim object.
 */
#include "LinuxDriveClaims.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

namespace KivaPlatform {
namespace {

// Lower-case letters and digits only, so "sdb" passes while "../sdb" or "a/b" does not: the name
// is later joined to the device folder and must not lead out of it. "noname" counts as no name.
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

// The drive the key names, as sysfs shows it now: by its disk's name, else by its serial.
std::optional<ScsiDriveDescription> findDrive(const SysfsReader& sysfs, const DriveKey& key)
{
    const bool byName = isPlainDeviceName(key.deviceName);
    // With neither a usable name nor a serial there is nothing to match, so no drive is picked by
    // chance.
    if (!byName && key.serial.empty())
        return std::nullopt;
    for (auto& drive : sysfs.tavexDrives()) {
        // The USB serial wins over the unit serial when both exist. A drive with neither holds
        // nullopt, which equals no key's serial.
        const std::optional<std::string>& serial = drive.usbSerial ? drive.usbSerial : drive.unitSerial;
        if (byName ? drive.disk && drive.disk->name == key.deviceName : serial == key.serial)
            return std::move(drive);
    }
    return std::nullopt;
}

std::string driveName(const DriveKey& key)
{
    return key.serial.empty() ? key.deviceName : key.serial;
}

class LinuxDriveClaim final : public DriveClaim
{
public:
    LinuxDriveClaim(int lock, std::string diskNode, std::shared_ptr<const LinuxSystem> system)
        : mLock(lock), mDiskNode(std::move(diskNode)), mSystem(std::move(system))
    {
    }
    ~LinuxDriveClaim() override
    {
        // The disk is let go before the lock, so whoever takes the lock next does not find the
        // disk still held by this claim.
        if (mDisk >= 0)
            mSystem->close(mDisk);
        mSystem->close(mLock); // drops the lock
    }

    bool holdForWriting(std::string& reason) override
    {
        // Without a disk path there is nothing to hold, and a second call keeps the descriptor it
        // already has instead of opening the disk against itself.
        if (mDiskNode.empty() || mDisk >= 0)
            return true;
        const int result = mSystem->holdDisk(mDiskNode);
        if (result >= 0)
            mDisk = result;
        if (result != -EBUSY)
            return true; // a user with access to the SCSI node only may not open the disk node
        reason = mDiskNode + " is in use by another program";
        return false;
    }

private:
    int mLock;
    std::string mDiskNode;
    std::shared_ptr<const LinuxSystem> mSystem;
    int mDisk = -1;
};

} // namespace

LinuxDriveClaims::LinuxDriveClaims(SysfsReader sysfs, std::string deviceRoot, std::shared_ptr<const LinuxSystem> system)
    : mSysfs(std::move(sysfs)), mDeviceRoot(std::move(deviceRoot)), mSystem(std::move(system))
{
}

std::unique_ptr<DriveClaim> LinuxDriveClaims::claim(const DriveKey& drive, std::string& reason)
{
    const auto found = findDrive(mSysfs, drive);
    const std::string nodeName = found ? found->commandNodeName() : std::string();
    // The number is read before the node is opened, to be compared with what the open really
    // reached.
    const auto expected = found ? found->commandNodeDevice() : std::nullopt;
    if (nodeName.empty() || !expected) {
        reason = "the drive " + driveName(drive) + " cannot be claimed: it is no longer attached or has no device node";
        return nullptr;
    }
    const std::string node = (std::filesystem::path(mDeviceRoot) / nodeName).string();
    long holder = 0;
    const int lock = mSystem->lockNode(node, holder);
    if (lock == -EWOULDBLOCK) {
        reason = holder > 0 ? "being updated by another process (pid " + std::to_string(holder) + ")"
                            : "being updated by another process (which one is unknown)";
        return nullptr;
    }
    if (lock < 0) {
        reason = "cannot claim the drive through " + node + ": " + std::strerror(-lock);
        return nullptr;
    }
    // Device names are handed out again once a drive goes: the lock must be on this drive's node.
    DeviceNumber opened;
    // The number is asked of the open descriptor, not of the path, so it describes the very node
    // that is locked. On a mismatch the descriptor is closed here, since no claim exists yet to do
    // it.
    if (mSystem->deviceOfNode(lock, opened) != 0 || opened != *expected) {
        mSystem->close(lock);
        reason = "cannot claim the drive through " + node + ": it is not the drive's node (device " + expected->text()
                 + " expected)";
        return nullptr;
    }
    const std::string disk = isPlainDeviceName(drive.deviceName)
                                 ? (std::filesystem::path(mDeviceRoot) / drive.deviceName).string()
                                 : std::string();
    // From here the claim owns the descriptor and closes it when destroyed.
    return std::make_unique<LinuxDriveClaim>(lock, disk, mSystem);
}

} // namespace KivaPlatform
