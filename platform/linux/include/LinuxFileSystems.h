// Mounted file systems from the kernel's mount table, sized with statvfs, and ejection by
// unmounting every file system of the drive's disk. Block devices appear as "/dev/" plus their
// kernel name, the name the registry's media carry.
#pragma once

#include "FileSystems.h"
#include "LinuxSystem.h"
#include "MountInfo.h"
#include "Sysfs.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace KivaPlatform {

class LinuxFileSystems final : public FileSystems
{
public:
    // Reported as the system version: new enough for the synchronous ejection.
    static constexpr std::uint32_t kSystemVersion = 0x1030;

    LinuxFileSystems(SysfsReader sysfs, std::shared_ptr<const LinuxSystem> system, std::string mountTablePath);
    ~LinuxFileSystems() override;

    int mountedFileSystems(std::vector<MountRecord>& records) override;
    std::uint32_t systemVersion() override { return kSystemVersion; }
    int makePathRef(const std::string& path, std::string& pathRef) override;
    // The volume is the block device holding the path; file systems without one have none.
    int volumeOfPath(const std::string& pathRef, VolumeId& volume) override;
    // Flushes and unmounts every mount of the volume's disk and of the disk's partitions; fails
    // (busy, no permission) when one stays mounted.
    int ejectVolume(VolumeId volume) override;
    int ejectVolumeInBackground(VolumeId volume) override;

private:
    int readMountTable(std::vector<MountInfoEntry>& entries) const;

    SysfsReader mSysfs;
    std::shared_ptr<const LinuxSystem> mSystem;
    std::string mMountTablePath;
    std::mutex mThreadsMutex;
    std::vector<std::thread> mThreads;
};

} // namespace KivaPlatform
