/*
 * Edits drives of a description held in memory, found by id or walked in turn, and leaves the
 * clock and the saving to the caller.
 */
#include "SimDriveEdits.h"

#include "PlatformResult.h"

namespace KivaPlatform::Sim {

bool setDriveFaults(SimDescription& description, int id, const SimFaults& faults)
{
    SimDrive* drive = description.drive(id);
    if (!drive)
        return false;
    drive->faults = faults;
    return true;
}

bool setDriveMounted(SimDescription& description, int id, bool mounted)
{
    SimDrive* drive = description.drive(id);
    if (!drive)
        return false;
    for (SimPartition& partition : drive->partitions)
        partition.mounted = mounted;
    // Mounting leaves a pending ejection in place, so it still unmounts the volumes when due.
    if (!mounted)
        drive->ejectDueMs.reset();
    return true;
}

bool settleDueEjections(SimDescription& description, std::int64_t nowMs,
                        const std::function<void(int id, const SimLogEntry& entry)>& log)
{
    bool any = false;
    for (SimDrive& drive : description.drives) {
        // An ejection due at 5000 is settled when nowMs is 5000 but not at 4999.
        if (!drive.ejectDueMs || *drive.ejectDueMs > nowMs)
            continue;
        any = true;
        // Cleared before the outcome is known, so a failed ejection is logged once and not tried
        // again.
        drive.ejectDueMs.reset();
        SimLogEntry entry;
        entry.kind = SimLogEntry::Kind::Eject;
        if (drive.faults.ejectRefused || !drive.present) {
            // Absence outranks refusal: a missing drive gives kErrorNoDevice even with
            // ejectRefused set.
            entry.result = drive.present ? kErrorRefused : kErrorNoDevice;
            entry.detail = "background ejection of " + drive.bsdName + " failed";
        } else {
            for (SimPartition& partition : drive.partitions)
                partition.mounted = false;
            entry.detail = "background ejection of " + drive.bsdName + " done";
        }
        log(drive.id, entry);
    }
    return any;
}

} // namespace KivaPlatform::Sim
