/*
 * Takes the mounted file systems from the current backend and discards whatever a failed call left
 * behind, so no partial table is returned.
 */
#include "MountTable.h"

#include "Backend.h"
#include "PlatformResult.h"

namespace TavexScsiLib {

std::vector<KivaPlatform::MountRecord> readMountTable()
{
    std::vector<KivaPlatform::MountRecord> records;
    if (KivaPlatform::currentBackend()->fileSystems().mountedFileSystems(records) != KivaPlatform::kSuccess)
        records.clear();
    return records;
}

} // namespace TavexScsiLib
