#include "UpdateOutcome.h"

namespace {

QString withDetail(const QString& text, const QString& detail)
{
    // The two-argument form of arg fills both places in one pass, so a "%1" inside the detail
    // stays as it is; chained calls could substitute into it.
    return detail.isEmpty() ? text : QStringLiteral("%1: %2").arg(text, detail);
}

} // namespace

QString UpdateOutcome::reasonText() const
{
    switch (reason) {
    case Reason::None: return {};
    case Reason::NoDrive: return QStringLiteral("no drive was chosen");
    case Reason::Claimed: return detail.isEmpty() ? QStringLiteral("being updated by another process") : detail;
    case Reason::NotEjected: return withDetail(QStringLiteral("the drive's volumes could not be ejected"), detail);
    case Reason::PackageDamaged:
        if (!hasPosition)
            return withDetail(QStringLiteral("the package's ToolPart stream cannot be opened"), detail);
        return QStringLiteral("the package is damaged at chunk %1 of its ToolPart stream").arg(position);
    case Reason::DriveNotReady: return withDetail(QStringLiteral("the drive is not ready"), detail);
    case Reason::VendorAccessRefused: return withDetail(QStringLiteral("the drive refused vendor access"), detail);
    case Reason::NoDescriptor: return withDetail(QStringLiteral("the drive has no valid partition descriptor"), detail);
    case Reason::PartitionOverMap:
        return QStringLiteral("the descriptor puts the tool partition at vendor block %1, over the drive's map "
                              "(vendor blocks 0 and 1), which writing it would destroy")
            .arg(position);
    case Reason::ImageTooLarge: return detail.isEmpty() ? QStringLiteral("the image is larger than the partition") : detail;
    case Reason::WriteFailed:
        return withDetail(hasPosition ? QStringLiteral("write failed at vendor block %1").arg(position)
                                      : QStringLiteral("write failed after %1 bytes").arg(written),
                          detail);
    case Reason::DriveGone: return withDetail(QStringLiteral("the drive stopped answering"), detail);
    case Reason::ReadBackFailed:
        return withDetail(hasPosition ? QStringLiteral("reading back failed at vendor block %1").arg(position)
                                      : QStringLiteral("reading back failed"),
                          detail);
    case Reason::VerifyMismatch:
        return hasPosition ? QStringLiteral("verification mismatch at byte %1: the drive holds other bytes than "
                                            "were written").arg(position)
                           : QStringLiteral("verification mismatch: the drive holds other bytes than were written");
    case Reason::Interrupted: return QStringLiteral("interrupted after %1 of %2 bytes").arg(written).arg(total);
    case Reason::NotRecorded:
        return withDetail(QStringLiteral("the update cannot be recorded, so an interruption could not be named "
                                         "later"),
                          detail);
    case Reason::SerialShared: return detail;
    }
    return {};
}

QString UpdateOutcome::stateText() const
{
    switch (state) {
    case PartitionState::Untouched: return QStringLiteral("the tool partition is untouched");
    case PartitionState::Incomplete:
        // The image can be written in full and still read back differently. The general sentence
        // would then say "incomplete: 4194304 of 4194304 bytes written", which contradicts itself;
        // 65536 of 4194304 belongs there.
        if (written == total && reason == Reason::VerifyMismatch)
            return QStringLiteral("the tool partition does not hold the image: all %1 bytes were written but do not "
                                  "read back as written; update again").arg(total);
        return QStringLiteral("the tool partition is incomplete: %1 of %2 bytes written; update again")
            .arg(written)
            .arg(total);
    case PartitionState::Complete:
        // Has to come before the general sentence, which would call this partition complete and
        // merely "not verified", as if the check had been left out. Here it was cut off, and the
        // user has to update again.
        if (!verified && (reason == Reason::ReadBackFailed || reason == Reason::DriveGone))
            return QStringLiteral("the tool partition was written in full (%1 bytes) but the read-back could not "
                                  "finish, so whether it holds the image is unknown; update again").arg(total);
        return verified ? QStringLiteral("the tool partition is complete: %1 bytes written and verified").arg(total)
                        : QStringLiteral("the tool partition is complete: %1 bytes written, not verified").arg(total);
    }
    return {};
}

QString UpdateOutcome::reasonKey() const
{
    switch (reason) {
    case Reason::None: return QStringLiteral("success");
    case Reason::NoDrive: return QStringLiteral("no-drive");
    case Reason::Claimed: return QStringLiteral("claimed");
    case Reason::NotEjected: return QStringLiteral("not-ejected");
    case Reason::PackageDamaged: return QStringLiteral("package-damaged");
    case Reason::DriveNotReady: return QStringLiteral("drive-not-ready");
    case Reason::VendorAccessRefused: return QStringLiteral("vendor-access-refused");
    case Reason::NoDescriptor: return QStringLiteral("no-descriptor");
    case Reason::PartitionOverMap: return QStringLiteral("partition-over-map");
    case Reason::ImageTooLarge: return QStringLiteral("image-too-large");
    case Reason::WriteFailed: return QStringLiteral("write-failed");
    case Reason::DriveGone: return QStringLiteral("drive-gone");
    case Reason::ReadBackFailed: return QStringLiteral("read-back-failed");
    case Reason::VerifyMismatch: return QStringLiteral("verify-mismatch");
    case Reason::Interrupted: return QStringLiteral("interrupted");
    case Reason::NotRecorded: return QStringLiteral("not-recorded");
    case Reason::SerialShared: return QStringLiteral("serial-shared");
    }
    return {};
}
