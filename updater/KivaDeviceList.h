// The maker's KIVA drives as the device list shows them.
#pragma once

#include "DriveClaims.h"
#include "DriveInfo.h"
#include "ScsiDrivesManager.h"

#include <QList>
#include <QString>

#include <cstdint>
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
    QString product;            // the product identification without its trailing blanks
    QString serial;             // the drive's serial number (USB serial, else its GUID); may be empty
    std::uint64_t capacity = 0; // bytes of ordinary storage
    bool sharedSerial = false;  // another listed drive reports the same serial number

    // "serial 0123, 64.0 MiB": what a person needs to tell two drives apart.
    QString details() const;
    // "KIVA drive, serial 0123, 64.0 MiB"
    QString identity() const;
    // "[0] - KIVA drive, serial 0123, 64.0 MiB"
    QString label() const;
};

// A drive of the maker's driver that is attached but did not answer its INQUIRY.
struct SilentDrive
{
    QString serial; // may be empty
    QString device; // the whole-disk device name
    QString reason; // what the drive answered, or why it could not be asked
};

// Enumerates the drives afresh, keeps the KIVA drives in `drives` and returns one item per drive
// that answers a standard INQUIRY, numbered from 0 in that order. Drives that are attached but do
// not answer go to `silent` when it is given; without it, as the window lists drives, nothing is
// listed when the last drive enumerated does not answer.
QList<Item> list(TavexScsiLib::ScsiDrivesManager& manager, std::list<TavexScsiLib::spDriveInfo>& drives,
                 QList<SilentDrive>* silent = nullptr);

// The product identification of standard INQUIRY data (bytes 16 to 31) as Latin-1 text up to the
// first zero byte; trailing blanks stay.
QString productText(const TavexScsiLib::_InquiryData& data);

// A byte count for people: "64.0 MiB", "1.82 TiB".
QString capacityText(std::uint64_t bytes);

// The item a serial number or a listed index names; -1 when none does. A serial wins over an
// index that happens to look the same.
int find(const QList<Item>& items, const QString& serialOrIndex);

// What the drive is claimed by: its device name and serial (or other unique id).
KivaPlatform::DriveKey claimKey(const TavexScsiLib::spDriveInfo& drive);

// What the record of updates knows the drive by: its serial (or other unique id), else its device
// name; empty for no drive.
QString recordName(const TavexScsiLib::spDriveInfo& drive);

} // namespace KivaDeviceList
