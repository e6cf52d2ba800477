// Discovery of the drives served by the drive driver, of their media and of their serial numbers.
#pragma once

#include "DriveInfo.h"

#include "Registry.h"

#include <list>
#include <string>

namespace TavexScsiLib {

// Appends one record per drive found (the list is not cleared). True also when no driver or no
// drive is there; false when a drive's volumes could not be listed, keeping the drives already
// appended.
bool EnumerateDrives(std::list<spDriveInfo>& drives);

// Replaces the drive's volumes with every medium below its registry service, depth first, with
// the mount point each one has now. False when the drive has no registry entry or its
// descendants cannot be listed.
bool EnumerateVolumes(spDriveInfo& drive);

// The "USB Serial Number" of the service or an ancestor, else its "GUID" in decimal, else empty.
std::string getUniqueID(KivaPlatform::RegistryHandle service);

} // namespace TavexScsiLib
