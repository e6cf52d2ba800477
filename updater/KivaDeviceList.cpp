/*
 * Asks the drive manager for the attached drives, turns those that match the vendor and product
 * and answer INQUIRY into numbered items, and collects the silent ones on request. The items are
 * then looked up by serial or index, and small helpers derive the texts, the claim key and the
 * record name from a drive.
 */
#include "KivaDeviceList.h"

#include "ScsiGeneric.h"
#include "ScsiNames.h"

#include "DriverProtocol.h"
#include "PlatformResult.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace KivaDeviceList {

namespace {

// Reads the last result and status kept by `scsi`, so it must be called right after the failed
// INQUIRY on the same object, before another command replaces them.
QString silenceReason(TavexScsiLib::ScsiGeneric& scsi)
{
    if (scsi.LastDriverResult() != KivaPlatform::kSuccess)
        return QStringLiteral("cannot be reached: %1")
            .arg(QString::fromLatin1(KivaPlatform::resultText(scsi.LastDriverResult())));
    const TavexScsiLib::_ScsiStatus& status = scsi.LastStatus();
    return QStringLiteral("does not answer INQUIRY: %1")
        .arg(QString::fromStdString(KivaPlatform::Scsi::describeStatus(status.status, status.sense)));
}

SilentDrive silentDrive(const TavexScsiLib::spDriveInfo& drive, TavexScsiLib::ScsiGeneric& scsi)
{
    return {QString::fromStdString(drive->uniqueId),
            drive->entry ? QString::fromStdString(drive->entry->GetDeviceName()) : QString(), silenceReason(scsi)};
}

} // namespace

QString Item::details() const
{
    QStringList parts;
    parts << (serial.isEmpty() ? QStringLiteral("no serial number") : QStringLiteral("serial %1").arg(serial));
    if (capacity != 0)
        parts << capacityText(capacity);
    return parts.join(QStringLiteral(", "));
}

QString Item::identity() const
{
    return QStringLiteral("%1, %2").arg(product, details());
}

QString Item::label() const
{
    return QStringLiteral("%1, %2").arg(text.trimmed(), details());
}

QString productText(const TavexScsiLib::_InquiryData& data)
{
    const char* product = reinterpret_cast<const char*>(data.bytes + 16);
    // The field is 16 bytes wide and need not end in a zero, so both the search and the length
    // stop at 16.
    const void* zero = std::memchr(product, 0, 16);
    const qsizetype length = zero ? static_cast<const char*>(zero) - product : 16;
    return QString::fromLatin1(product, length);
}

QString capacityText(std::uint64_t bytes)
{
    // The C locale keeps the decimal point the same on every computer: 67108864 bytes give "64.0
    // MiB".
    return QLocale::c().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeIecFormat);
}

QList<Item> list(TavexScsiLib::ScsiDrivesManager& manager, std::list<TavexScsiLib::spDriveInfo>& drives,
                 QList<SilentDrive>* silent)
{
    drives.clear();
    QList<Item> items;
    // The manager's result speaks of the last drive's INQUIRY only. The window lists nothing when
    // it fails; the tools, which name the silent drives, list every drive that answers.
    if (!manager.Enumerate() && !silent)
        return items;

    if (silent) {
        // A drive that did not answer while the manager asked has no identity at all.
        for (const TavexScsiLib::spDriveInfo& drive : manager.GetDrivesList("", "")) {
            // A vendor text means the drive answered the manager. If it is a KIVA drive that has
            // gone silent since, the loop below reports it.
            if (!drive->vendor.empty())
                continue;
            TavexScsiLib::ScsiGeneric scsi(drive);
            TavexScsiLib::_InquiryData data;
            if (!scsi.Inquiry(data))
                silent->append(silentDrive(drive, scsi));
        }
    }

    drives = manager.GetDrivesList(kVendor, kProduct);
    for (const TavexScsiLib::spDriveInfo& drive : drives) {
        TavexScsiLib::ScsiGeneric scsi(drive);
        TavexScsiLib::_InquiryData data;
        if (!scsi.Inquiry(data)) {
            if (silent)
                silent->append(silentDrive(drive, scsi));
            continue;
        }
        const QString product = productText(data);
        Item item;
        // The index is the count of items so far, so a silent drive uses up no number: if the
        // second of three drives is silent, the third becomes [1].
        item.text = QStringLiteral("[%1] - %2").arg(QString::number(items.size()), product);
        item.drive = drive;
        item.product = QString(product).remove(QRegularExpression(QStringLiteral(" +$")));
        item.serial = QString::fromStdString(drive->uniqueId);
        item.capacity = drive->capacity;
        items.append(item);
    }
    // This needs the complete list, hence a second pass. The count includes the item itself, so a
    // serial is shared from 2 on; empty serials are left out, as they name no drive.
    for (Item& item : items) {
        item.sharedSerial = !item.serial.isEmpty()
                            && std::count_if(items.cbegin(), items.cend(),
                                             [&item](const Item& other) { return other.serial == item.serial; })
                                   > 1;
    }
    return items;
}

int find(const QList<Item>& items, const QString& serialOrIndex)
{
    // All serials are tried before the text is read as a number: with serial "1" on item 0, "1"
    // finds item 0, not item 1. Of two equal serials the first item wins.
    for (int i = 0; i < items.size(); ++i) {
        if (!items[i].serial.isEmpty() && items[i].serial == serialOrIndex)
            return i;
    }
    // toInt gives 0 for text that is no number, so without this flag such text would name item 0.
    bool isNumber = false;
    const int index = serialOrIndex.toInt(&isNumber);
    return isNumber && index >= 0 && index < items.size() ? index : -1;
}

KivaPlatform::DriveKey claimKey(const TavexScsiLib::spDriveInfo& drive)
{
    return {drive->entry ? drive->entry->GetDeviceName() : std::string(), drive->uniqueId};
}

QString recordName(const TavexScsiLib::spDriveInfo& drive)
{
    if (!drive)
        return {};
    if (!drive->uniqueId.empty())
        return QString::fromStdString(drive->uniqueId);
    return drive->entry ? QString::fromStdString(drive->entry->GetDeviceName()) : QString();
}

} // namespace KivaDeviceList
