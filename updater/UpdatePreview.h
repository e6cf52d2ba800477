// What an update of a drive would meet, found without changing the drive: for a dry run that
// should end as the update would, or say what it could not find out.
#pragma once

#include "DriveInfo.h"
#include "UpdateOutcome.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace UpdatePreview {

struct Finding
{
    UpdateOutcome::Reason refusal = UpdateOutcome::Reason::None; // what the update would stop at
    QString detail;
    std::uint64_t partitionSize = 0; // bytes, when known
    std::uint32_t firstBlock = 0;    // the partition's first vendor block (PartitionOverMap)
    QStringList notChecked;          // what only the update itself can find out
};

// Asks the drive whether it is ready and, when its vendor access is already on, reads the
// partition descriptor to see whether an image of imageSize bytes fits. Sends nothing that
// changes the drive.
Finding look(const TavexScsiLib::spDriveInfo& drive, std::uint64_t imageSize);

// The partition part of look: when the drive's vendor access is already on, reads the descriptor
// and says whether the update would stop there (no valid descriptor, a partition over the drive's
// map, an image larger than the partition). Sends nothing that changes the drive; with vendor
// access off it finds nothing (no refusal, partitionSize 0).
Finding lookAtPartition(const TavexScsiLib::spDriveInfo& drive, std::uint64_t imageSize);

} // namespace UpdatePreview
