/*
 * Hands out the stored name by reference, so callers can change it.
 */
#include "DriveEntry.h"

namespace TavexScsiLib {

DriveEntry::~DriveEntry() = default;

std::string& DriveEntry::GetDeviceName()
{
    return deviceName;
}

} // namespace TavexScsiLib
