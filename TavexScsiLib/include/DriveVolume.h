// One storage medium of a drive (the whole disk or a partition) and where it is mounted.
#pragma once

#include "DriveEntryMacOSX.h"

#include "smartpointer"

#include <cstdint>
#include <string>

namespace TavexScsiLib {

class DriveVolume
{
public:
    // Bytes free on the mounted file system now; the size seen at enumeration when it is no
    // longer mounted, and 0 when the mount table cannot be read or is empty.
    std::uint64_t GetFreeSpace();

    std::string devicePath;                       // "/dev/<BSD name>", empty when unreadable
    TavexSDK::SmartPtr<DriveEntryMacOSX> entry;   // deviceName is the same path
    std::string mountPoint;                       // empty when not mounted
    std::uint64_t size = 0;                       // bytes of the mounted file system
    bool mounted = false;
};

using spDriveVolume = TavexSDK::SmartPtr<DriveVolume>;

} // namespace TavexScsiLib
