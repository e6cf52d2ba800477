/*
 * Keeps the list of attached drives and fills in what each one says about itself. Enumerate
 * rebuilds the list, then sends INQUIRY, TEST UNIT READY and READ CAPACITY through a temporary
 * ScsiGeneric per drive. The lookups work on the list from the last Enumerate, and
 * CreateScsiGeneric picks the command class from the identification stored there.
 */
#include "ScsiDrivesManager.h"

#include "EnumerateDrives.h"
#include "ScsiCartridge.h"

#include <iterator>

namespace TavexScsiLib {

namespace {

constexpr const char* kCartridgeVendor = "Tavex   ";
constexpr const char* kCartridgeProduct = "KT base         ";

} // namespace

ScsiDrivesManager::~ScsiDrivesManager()
{
    Clean();
}

void applyInquiry(DriveInfo& drive, const _InquiryData& data)
{
    unsigned char bytes[sizeof data.bytes];
    std::copy(std::begin(data.bytes), std::end(data.bytes), bytes);
    // Vendor, product and revision are compared at full width, so zero padding becomes blanks:
    // "Tavex" followed by three zero bytes turns into "Tavex   ". Bytes from 36 on are left as
    // they came and may still hold zeros.
    for (int i = 8; i <= 35; ++i) {
        if (bytes[i] == 0)
            bytes[i] = ' ';
    }
    const auto text = [&bytes](int from, int count) {
        return std::string(reinterpret_cast<const char*>(bytes + from), static_cast<std::size_t>(count));
    };
    drive.vendor = text(8, 8);
    drive.product = text(16, 16);
    drive.vendorSpecific = text(36, 6);
    // Bit 7 of byte 1 is the removable-medium bit of standard INQUIRY data.
    drive.removable = (bytes[1] & 0x80) != 0;
}

bool ScsiDrivesManager::Enumerate()
{
    drives.clear();
    if (!EnumerateDrives(drives))
        return false;

    bool result = true;
    TavexSDK::SmartPtr<ScsiGeneric> scsi;
    for (auto& drive : drives) {
        scsi = TavexSDK::SmartPtr<ScsiGeneric>(new ScsiGeneric(drive));
        _InquiryData data;
        if (!scsi->Inquiry(data)) {
            result = false;
            continue;
        }
        applyInquiry(*TavexSDK::GetImpl(drive), data);

        bool ready = false;
        // Cleared first, so a drive that is not ready or gives no usable capacity shows 0.
        drive->capacity = 0;
        if (scsi->TestUnitReady(ready) && ready) {
            if (scsi->Capacity(drive->blockCount, drive->blockSize))
                drive->capacity = static_cast<std::uint64_t>(drive->blockCount) * drive->blockSize;
        }
        result = true;
    }
    return result;
}

std::list<spDriveInfo> ScsiDrivesManager::GetDrivesList(const std::string& vendor, const std::string& product) const
{
    std::list<spDriveInfo> found;
    for (const auto& drive : drives) {
        // The product only narrows a vendor match: with an empty vendor it is ignored and every
        // drive is returned.
        if (!vendor.empty()) {
            if (drive->vendor != vendor)
                continue;
            if (!product.empty() && drive->product != product)
                continue;
        }
        found.push_back(drive);
    }
    return found;
}

TavexSDK::SmartPtr<ScsiGeneric> ScsiDrivesManager::CreateScsiGeneric(const spDriveInfo& drive) const
{
    // Both names must match with their padding, as applyInquiry stores them. A null drive gets a
    // plain ScsiGeneric.
    if (drive && drive->vendor == kCartridgeVendor && drive->product == kCartridgeProduct)
        return TavexSDK::SmartPtr<ScsiGeneric>(new ScsiCartridge(drive));
    return TavexSDK::SmartPtr<ScsiGeneric>(new ScsiGeneric(drive));
}

spDriveInfo ScsiDrivesManager::operator[](int index) const
{
    // An index out of range gives an empty pointer, so test the result before using it.
    if (index < 0 || index >= GetNbDrives())
        return spDriveInfo();
    return *std::next(drives.begin(), index);
}

int ScsiDrivesManager::GetNbDrives() const
{
    return static_cast<int>(drives.size());
}

void ScsiDrivesManager::Clean()
{
    drives.clear();
}

} // namespace TavexScsiLib
