/*
 * Lists mounts, maps paths to volume ids and unmounts disks. A path goes through makePathRef and
 * volumeOfPath to become a packed device number, which ejectVolume unpacks and widens to the whole
 * disk with its partitions. The mount table is read afresh for each operation, and ejecting reads
 * it twice, because the second reading decides the outcome. Background ejections run on threads
 * that the object owns and joins.
 */
#include "LinuxFileSystems.h"

#include "ErrnoResult.h"
#include "FailureNote.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace KivaPlatform {
namespace {

const std::string kDevicePrefix = "/dev/";

// Why mounts of the disk may have stayed.
struct UnmountOutcome
{
    bool permissionDenied = false;
    bool busy = false;
};

} // namespace

LinuxFileSystems::LinuxFileSystems(SysfsReader sysfs, std::shared_ptr<const LinuxSystem> system, std::string mountTablePath)
    : mSysfs(std::move(sysfs))
    , mSystem(std::move(system))
    , mMountTablePath(std::move(mountTablePath))
{
}

LinuxFileSystems::~LinuxFileSystems()
{
    std::lock_guard lock(mThreadsMutex);
    // The threads use this object, so it must outlive them; destruction waits for unfinished
    // ejections. ejectVolume does not take mThreadsMutex, so joining under the lock cannot
    // deadlock.
    for (auto& thread : mThreads)
        thread.join();
}

int LinuxFileSystems::readMountTable(std::vector<MountInfoEntry>& entries) const
{
    std::ifstream file(mMountTablePath, std::ios::binary);
    if (!file)
        return failWith(kErrorIO, "cannot read the mount table " + mMountTablePath);
    std::ostringstream text;
    // Files under /proc report a size of 0, so the table is read to its end and not by size.
    text << file.rdbuf();
    entries = parseMountInfo(text.str());
    return kSuccess;
}

int LinuxFileSystems::mountedFileSystems(std::vector<MountRecord>& records)
{
    std::vector<MountInfoEntry> entries;
    // On failure the caller's records are left as they were; they are cleared only after the table
    // has been read.
    if (const int read = readMountTable(entries); read != kSuccess)
        return read;

    // Several mounts can share a device, as bind mounts do. A number sysfs does not know is
    // remembered too, as nullopt, so each is looked up once.
    std::map<DeviceNumber, std::optional<BlockDeviceDescription>> blockDevices;
    records.clear();
    for (const auto& entry : entries) {
        MountRecord record;
        record.mountedFrom = entry.source;
        record.mountedOn = entry.mountPoint;
        // Only file systems on block devices are sized: asking a network or user-space file
        // system that no longer answers would hang the listing.
        if (entry.device.major != 0) {
            auto known = blockDevices.find(entry.device);
            if (known == blockDevices.end())
                known = blockDevices.emplace(entry.device, mSysfs.blockDevice(entry.device)).first;
            if (known->second) {
                // The kernel's name replaces the source given to mount: a file system mounted by
                // label from 8:17 is shown as /dev/sdb1 if that is its name.
                record.mountedFrom = kDevicePrefix + known->second->name;
                FileSystemSize size;
                // When the size cannot be had, the record is still listed with its block fields
                // untouched.
                if (mSystem->fileSystemSize(entry.mountPoint, size) == 0) {
                    record.blockSize = size.blockSize;
                    record.totalBlocks = size.totalBlocks;
                    record.freeBlocks = size.freeBlocks;
                }
            }
        }
        records.push_back(std::move(record));
    }
    return kSuccess;
}

int LinuxFileSystems::makePathRef(const std::string& path, std::string& pathRef)
{
    std::error_code error;
    const auto canonical = std::filesystem::canonical(path, error);
    if (error)
        return failWith(kErrorNotFound, path + " cannot be resolved: " + error.message());
    pathRef = canonical.string();
    return kSuccess;
}

int LinuxFileSystems::volumeOfPath(const std::string& pathRef, VolumeId& volume)
{
    DeviceNumber device;
    if (const int found = mSystem->fileSystemDeviceOf(pathRef, device); found != 0)
        return failWith(resultFromErrno(found), "cannot find the file system holding " + pathRef);
    const auto packed = packDeviceNumber(device);
    // A file system without a block device, such as tmpfs, has no disk to eject and so gets no
    // volume id.
    if (!packed || !mSysfs.blockDevice(device))
        return failWith(kErrorNotFound, pathRef + " is on no block device (device " + device.text() + ")");
    volume = static_cast<VolumeId>(*packed);
    return kSuccess;
}

int LinuxFileSystems::ejectVolume(VolumeId volume)
{
    const DeviceNumber device = unpackDeviceNumber(static_cast<std::uint32_t>(volume));
    // Volume 0 stands for none. Any other id brings in the whole disk, so ejecting sdb1 also
    // unmounts sdb2.
    const auto family = volume == 0 ? std::vector<BlockDeviceDescription>() : mSysfs.diskFamily(device);
    if (family.empty())
        return failWith(kErrorNotFound, "no disk has the block device " + device.text());
    std::map<DeviceNumber, std::string> names;
    for (const auto& block : family)
        names[block.device] = block.name;
    auto ofFamily = [&](const MountInfoEntry& entry) { return names.contains(entry.device); };

    std::vector<MountInfoEntry> entries;
    if (const int read = readMountTable(entries); read != kSuccess)
        return read;
    std::vector<MountInfoEntry> mounts;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(mounts), ofFamily);
    if (mounts.empty())
        return succeeded();

    // A mount point covered by several mounts appears more than once in the table but is flushed
    // only once.
    std::set<std::string> flushed;
    for (const auto& mount : mounts) {
        if (flushed.insert(mount.mountPoint).second)
            mSystem->syncFileSystem(mount.mountPoint);
    }

    // Later mounts may sit on top of earlier ones: take them off first.
    UnmountOutcome outcome;
    std::set<DeviceNumber> handedToDesktop;
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        const int unmounted = mSystem->unmount(it->mountPoint);
        if (unmounted == -EBUSY)
            outcome.busy = true;
        // Other results need no handling here: the second reading of the table shows whether the
        // mount is gone.
        if (unmounted != -EPERM && unmounted != -EACCES)
            continue;
        // Users may not unmount what the desktop mounted for them; the desktop's disk service
        // may, for a removable drive of their own session.
        if (!handedToDesktop.insert(it->device).second)
            continue;
        // Without user interaction no password prompt appears; a request that needs one fails
        // instead.
        const int status = mSystem->runProgram(
            {"udisksctl", "unmount", "--block-device", kDevicePrefix + names[it->device], "--no-user-interaction"}, true);
        if (status != 0)
            outcome.permissionDenied = true;
    }

    // What is still mounted now decides, not the results above, since one step may have failed and
    // another succeeded.
    if (const int read = readMountTable(entries); read != kSuccess)
        return read;
    std::vector<std::string> stillMounted;
    for (const auto& entry : entries) {
        if (ofFamily(entry))
            stillMounted.push_back(entry.mountPoint);
    }
    if (stillMounted.empty())
        return succeeded();

    std::string list;
    for (const auto& mountPoint : stillMounted)
        list += (list.empty() ? "" : ", ") + mountPoint;
    // A busy mount takes precedence: with both reasons present the user is told to close files,
    // and kErrorBusy is returned.
    if (outcome.permissionDenied && !outcome.busy) {
        noteFailure("no permission to unmount " + list + " from " + kDevicePrefix + family.front().name +
                    "; unmount it in the file manager or as an administrator");
        return kErrorNotPermitted;
    }
    noteFailure(list + " on " + kDevicePrefix + family.front().name +
                " could not be unmounted: it is in use (close the files and windows open there)");
    return kErrorBusy;
}

int LinuxFileSystems::ejectVolumeInBackground(VolumeId volume)
{
    const DeviceNumber device = unpackDeviceNumber(static_cast<std::uint32_t>(volume));
    // An unknown device is reported to the caller at once; after the thread starts, the result of
    // ejectVolume is dropped and only the failure note can tell of a problem.
    if (volume == 0 || !mSysfs.blockDevice(device))
        return failWith(kErrorNotFound, "no disk has the block device " + device.text());
    std::lock_guard lock(mThreadsMutex);
    mThreads.emplace_back([this, volume] { ejectVolume(volume); });
    return kSuccess;
}

} // namespace KivaPlatform
