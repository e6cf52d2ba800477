/*
 * Tells whether the drive list changed by comparing a text fingerprint of the present drives with
 * the one kept from the last look. Each look loads the description afresh through the monitor's
 * own store.
 */
#include "SimDriveMonitor.h"

namespace KivaPlatform::Sim {

// mStore must stay declared before mLast, whose first value is loaded through it.
SimDriveMonitor::SimDriveMonitor(const std::string& directory) : mStore(directory), mLast(currentFingerprint())
{
}

std::vector<std::string> SimDriveMonitor::watchedPaths() const
{
    return {mStore.directory(), mStore.descriptionPath()};
}

QByteArray SimDriveMonitor::drivesFingerprint(const SimDescription& description)
{
    QByteArray text;
    for (const SimDrive& drive : description.drives) {
        if (!drive.present)
            continue;
        text += QByteArray::number(drive.id) + ' ' + QByteArray::fromStdString(drive.bsdName) + ' '
            + QByteArray::fromStdString(drive.serial) + ' ' + QByteArray::number(drive.guid.value_or(-1)) + ' '
            + QByteArray::fromStdString(drive.vendor) + QByteArray::fromStdString(drive.product) + ' '
            + QByteArray::number(int(drive.media)) + ' ' + QByteArray::number(int(drive.faults.inquiryFails)) + '\n';
    }
    return text;
}

QByteArray SimDriveMonitor::currentFingerprint() const
{
    SimDescription description;
    std::string error;
    // A description that cannot be read (being replaced, or damaged) shows no drives.
    if (!mStore.load(description, error))
        return QByteArray("unreadable");
    return drivesFingerprint(description);
}

bool SimDriveMonitor::drivesChanged()
{
    QByteArray now = currentFingerprint();
    if (now == mLast)
        return false;
    mLast = std::move(now);
    return true;
}

} // namespace KivaPlatform::Sim
