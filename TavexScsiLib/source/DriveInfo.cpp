/*
 * Puts the entry under a smart pointer, and registers the record's pointer type with Qt.
 */
#include "DriveInfo.h"

namespace TavexScsiLib {

DriveInfo::DriveInfo(DriveEntry* driveEntry) : entry(driveEntry) {}

void registerDriveInfoMetaType()
{
    qRegisterMetaType<spDriveInfo>("TavexScsiLib::spDriveInfo");
}

} // namespace TavexScsiLib
