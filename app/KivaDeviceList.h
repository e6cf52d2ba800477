// The maker's KIVA drives as the device list shows them.
#pragma once

#include "DriveInfo.h"
#include "ScsiDrivesManager.h"

#include <QList>
#include <QString>

#include <list>

namespace KivaDeviceList {

// Only drives answering with this vendor and product identification (padded to full width) are
// listed.
inline constexpr const char* kVendor = "Tavex   ";
inline constexpr const char* kProduct = "KIVA drive      ";

struct Item
{
    QString text; // "[index] - product identification"
    TavexScsiLib::spDriveInfo drive;
};

// Enumerates the drives afresh, keeps the KIVA drives in `drives` and returns one item per drive
// that answers a standard INQUIRY, numbered from 0 in that order.
QList<Item> list(TavexScsiLib::ScsiDrivesManager& manager, std::list<TavexScsiLib::spDriveInfo>& drives);

// The product identification of standard INQUIRY data (bytes 16 to 31) as Latin-1 text up to the
// first zero byte; trailing blanks stay.
QString productText(const TavexScsiLib::_InquiryData& data);

} // namespace KivaDeviceList
