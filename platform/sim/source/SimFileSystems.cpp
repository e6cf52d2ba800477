/*
 * Presents the partitions of the simulated drives as mounted volumes, next to a fixed system
 * volume, and ejects them. mountTable derives the list from the description on each call; listing,
 * path lookup and ejection all work from it, so they agree on what is mounted. Ejections are
 * written through the store and logged, and the context's mutex is held from the lookup to the log
 * entry.
 */
#include "SimFileSystems.h"

#include "PlatformResult.h"
#include "SimContext.h"

#include <QFileInfo>

namespace KivaPlatform::Sim {
namespace {

constexpr std::int64_t kFileSystemBlockSize = 4096;

} // namespace

SimFileSystems::SimFileSystems(SimContext& context)
    : mContext(context)
{
}

// The system volume comes first and carries drive -1, which no simulated drive can have. Absent
// drives and unmounted partitions are left out, so to the callers such volumes do not exist.
std::vector<SimFileSystems::Mounted> SimFileSystems::mountTable(const SimDescription& description) const
{
    std::vector<Mounted> table;
    table.push_back({kSystemVolume, -1, {"/dev/disk0s1", "/", kFileSystemBlockSize, 4194304, 1048576}});
    for (const SimDrive& drive : description.drives) {
        if (!drive.present)
            continue;
        for (std::size_t i = 0; i < drive.partitions.size(); ++i) {
            const SimPartition& partition = drive.partitions[i];
            if (!partition.mounted)
                continue;
            MountRecord record;
            record.mountedFrom = "/dev/" + drive.partitionBsdName(i);
            record.mountedOn = mContext.store().mountFolder(drive.partitionBsdName(i));
            record.blockSize = kFileSystemBlockSize;
            // Widened to 64 bits before multiplying, as the byte count can exceed 32 bits. A
            // partition of 1000 blocks of 512 bytes has 512000 / 4096 = 125 blocks here, of which
            // 125 - 15 = 110 are free.
            record.totalBlocks = std::int64_t(partition.blocks) * drive.blockSize / kFileSystemBlockSize;
            record.freeBlocks = record.totalBlocks - record.totalBlocks / 8; // a little is in use
            table.push_back({volumeId(drive.id, i), drive.id, record});
        }
    }
    return table;
}

int SimFileSystems::mountedFileSystems(std::vector<MountRecord>& records)
{
    std::lock_guard lock(mContext.mutex());
    records.clear();
    for (const Mounted& mounted : mountTable(mContext.current()))
        records.push_back(mounted.record);
    return kSuccess;
}

std::uint32_t SimFileSystems::systemVersion()
{
    std::lock_guard lock(mContext.mutex());
    return mContext.current().systemVersion;
}

int SimFileSystems::makePathRef(const std::string& path, std::string& pathRef)
{
    const QFileInfo info(QString::fromStdString(path));
    if (path.empty() || !info.exists())
        return kErrorNotFound;
    // The canonical path has links and ".." resolved, which lets volumeOfPath compare it with
    // mount points as plain text.
    pathRef = info.canonicalFilePath().toStdString();
    return kSuccess;
}

int SimFileSystems::volumeOfPath(const std::string& pathRef, VolumeId& volume)
{
    std::lock_guard lock(mContext.mutex());
    if (pathRef.empty() || !QFileInfo::exists(QString::fromStdString(pathRef)))
        return kErrorNotFound;
    // The volume whose mount point holds the path most closely.
    std::size_t best = 0;
    bool found = false;
    for (const Mounted& mounted : mountTable(mContext.current())) {
        // The character after the prefix must be a slash, or a mount point /a/b would also claim
        // /a/bc. The root is a case of its own because its slash is already part of the prefix.
        // Since the root holds every absolute path, the longest match has to win.
        const std::string& on = mounted.record.mountedOn;
        const bool holds = pathRef == on || on == "/"
            || (pathRef.size() > on.size() && pathRef.compare(0, on.size(), on) == 0 && pathRef[on.size()] == '/');
        if (holds && (!found || on.size() > best)) {
            best = on.size();
            volume = mounted.volume;
            found = true;
        }
    }
    return found ? kSuccess : kErrorNotFound;
}

int SimFileSystems::ejectVolume(VolumeId volume)
{
    return eject(volume, false);
}

int SimFileSystems::ejectVolumeInBackground(VolumeId volume)
{
    return eject(volume, true);
}

int SimFileSystems::eject(VolumeId volume, bool background)
{
    std::lock_guard lock(mContext.mutex());
    if (volume == kSystemVolume)
        return kErrorBusy;
    int drive = -1;
    std::string device;
    for (const Mounted& mounted : mountTable(mContext.current())) {
        if (mounted.volume == volume) {
            drive = mounted.drive;
            // Drops the leading "/dev/", five characters, to leave the bare partition name for the
            // log.
            device = mounted.record.mountedFrom.substr(5);
        }
    }
    if (drive < 0)
        return kErrorNotFound;

    SimLogEntry entry;
    entry.kind = SimLogEntry::Kind::Eject;
    int result = kSuccess;
    std::string error;
    const std::int64_t due = mContext.nowMs();
    const bool stored = mContext.store().update(
        [&](SimDescription& description) {
            // Looked up again because update hands over its own description, in which the drive
            // may be gone.
            SimDrive* found = description.drive(drive);
            if (!found || !found->present) {
                result = kErrorNoDevice;
                return false;
            }
            if (background) {
                // Started now, done later: a drive refusing ejection fails when the time comes.
                if (!found->ejectDueMs)
                    found->ejectDueMs = due + description.ejectDelayMs;
                entry.detail = "background ejection of " + found->bsdName + " started from " + device;
                return true;
            }
            entry.detail = "ejection of " + found->bsdName + " from " + device;
            if (found->faults.ejectRefused) {
                result = kErrorRefused;
                return false;
            }
            // Ejecting one volume unmounts all volumes of its drive, and clearing the due time
            // cancels a background ejection still waiting.
            for (SimPartition& partition : found->partitions)
                partition.mounted = false;
            found->ejectDueMs.reset();
            return true;
        },
        error);
    if (!stored)
        result = kErrorIO;
    entry.result = result;
    mContext.store().appendLog(drive, entry);
    return result;
}

} // namespace KivaPlatform::Sim
