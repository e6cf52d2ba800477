/*
 * Builds the device list: enumerates, filters by vendor and product, then asks each remaining
 * drive for a fresh INQUIRY to label it.
 */
#include "KivaDeviceList.h"

#include "ScsiGeneric.h"

#include <cstring>

namespace KivaDeviceList {

QString productText(const TavexScsiLib::_InquiryData& data)
{
    const char* product = reinterpret_cast<const char*>(data.bytes + 16);
    // The search stops at 16 bytes because a full-width name has no zero byte.
    const void* zero = std::memchr(product, 0, 16);
    const qsizetype length = zero ? static_cast<const char*>(zero) - product : 16;
    return QString::fromLatin1(product, length);
}

QList<Item> list(TavexScsiLib::ScsiDrivesManager& manager, std::list<TavexScsiLib::spDriveInfo>& drives)
{
    drives.clear();
    QList<Item> items;
    if (!manager.Enumerate())
        return items;

    drives = manager.GetDrivesList(kVendor, kProduct);
    for (const TavexScsiLib::spDriveInfo& drive : drives) {
        TavexScsiLib::ScsiGeneric scsi(drive);
        TavexScsiLib::_InquiryData data;
        if (!scsi.Inquiry(data))
            continue;
        // Numbered by items added: if the second of three drives fails, the labels are [0] and [1]
        // while `drives` still holds three. Use the item's own drive, not its number.
        items.append({QStringLiteral("[%1] - %2").arg(QString::number(items.size()), productText(data)), drive});
    }
    return items;
}

} // namespace KivaDeviceList
