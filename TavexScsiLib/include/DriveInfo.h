// The record of one discovered drive: identity, geometry, registry entry and volumes.
#pragma once

#include "DriveEntry.h"
#include "DriveVolume.h"

#include "smartpointer"

#include <QMetaType>

#include <cstdint>
#include <list>
#include <string>

namespace TavexScsiLib {

class DriveInfo
{
public:
    // Takes over the entry (which may be null).
    explicit DriveInfo(DriveEntry* driveEntry);
    DriveInfo(const DriveInfo&) = delete;
    DriveInfo& operator=(const DriveInfo&) = delete;

    std::string vendor;         // INQUIRY vendor identification, 8 characters, space padded
    std::string product;        // INQUIRY product identification, 16 characters, space padded
    std::string vendorSpecific; // INQUIRY bytes 36 to 41, taken as they are
    std::string uniqueId;       // serial number or GUID; may be empty
    bool removable = false;
    std::uint32_t blockCount = 0;
    std::uint32_t blockSize = 0;
    std::uint64_t capacity = 0;
    std::list<spDriveVolume> volumes;
    TavexSDK::SmartPtr<DriveEntry> entry;
};

using spDriveInfo = TavexSDK::SmartPtr<DriveInfo>;

// Registers spDriveInfo under the name "TavexScsiLib::spDriveInfo" so that it can be found by
// name and travel through queued connections. Safe to call more than once.
void registerDriveInfoMetaType();

} // namespace TavexScsiLib

Q_DECLARE_METATYPE(TavexScsiLib::spDriveInfo)
