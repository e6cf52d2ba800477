/*
 * Reads the mount table afresh on each call and computes free space from the first record whose
 * device matches the entry's name, or devicePath without an entry.
 */
#include "DriveVolume.h"

#include "MountTable.h"

namespace TavexScsiLib {

std::uint64_t DriveVolume::GetFreeSpace()
{
    const std::string name = entry ? entry->GetDeviceName() : devicePath;
    const auto records = readMountTable();
    if (records.empty())
        return 0;
    for (const auto& record : records) {
        if (record.mountedFrom == name)
            return bytesOf(record.blockSize, record.freeBlocks);
    }
    return size;
}

} // namespace TavexScsiLib
