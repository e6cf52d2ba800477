#include "DriveStates.h"

#include "UpdateAdvice.h"
#include "UpdateJournal.h"

#include "OutsideText.h"

void DriveStates::readUnfinished()
{
    mUnfinished.clear();
    for (const UpdateJournal::Pending& update : UpdateJournal().pending())
        mUnfinished.insert(update.drive);
}

void DriveStates::finished(const std::string& drive, int result, const UpdateOutcome& outcome)
{
    if (!drive.empty())
        mRunStates.insert(QString::fromStdString(drive),
                          result == 0 ? tr("updated") : tr("failed: %1").arg(UpdateAdvice::forOutcome(outcome).happened));
}

QString DriveStates::of(const QString& drive) const
{
    if (drive.isEmpty())
        return QString();
    if (mRunStates.contains(drive))
        return TavexScsiLib::printable(mRunStates.value(drive));
    return mUnfinished.contains(drive) ? tr("last update did not finish") : QString();
}
