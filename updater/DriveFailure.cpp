/*
 * Sorts a failed command's answer into a reason, a text and sometimes a block number, then copies
 * these into the update's outcome. The driver's result is judged first, and the SCSI status and
 * sense data count only when the driver reports success.
 */
#include "DriveFailure.h"

#include "ByteOrder.h"
#include "DriverProtocol.h"
#include "PlatformResult.h"
#include "ScsiNames.h"

using Reason = UpdateOutcome::Reason;
namespace Protocol = KivaPlatform::Protocol;

namespace {

// The information field of fixed-format sense data (the failing block), when the drive set it.
bool senseInformation(const unsigned char* sense, std::uint64_t& information)
{
    // The top bit of byte 0 says that the information field is valid. Bytes 3 to 6 holding 00 00
    // 01 00 then give block 256.
    if (!(sense[0] & 0x80))
        return false;
    information = KivaPlatform::getBigEndian32(sense + 3);
    return true;
}

} // namespace

DriveFailure DriveFailure::classify(Reason refusal, int driverResult, const TavexScsiLib::_ScsiStatus& status)
{
    DriveFailure failure;
    failure.reason = refusal;
    if (driverResult != KivaPlatform::kSuccess) {
        // Data that did not all move is the command's failure, not the drive's going.
        if (driverResult != KivaPlatform::kErrorShortTransfer)
            failure.reason = Reason::DriveGone;
        failure.detail = QString::fromLatin1(KivaPlatform::resultText(driverResult));
        return failure;
    }
    if (status.status == Protocol::kStatusGood)
        return failure;
    if (KivaPlatform::Scsi::parseSense(status.sense).key == Protocol::kSenseNotReady)
        failure.reason = Reason::DriveNotReady;
    failure.detail = QString::fromStdString(KivaPlatform::Scsi::describeStatus(status.status, status.sense));
    std::uint64_t block = 0;
    // For other refusals the field is not read, so no position is reported.
    if ((refusal == Reason::WriteFailed || refusal == Reason::ReadBackFailed) && senseInformation(status.sense, block))
        failure.block = block;
    return failure;
}

void DriveFailure::applyTo(UpdateOutcome& outcome) const
{
    // Without a detail or block, the outcome keeps its earlier values.
    outcome.reason = reason;
    if (detail)
        outcome.detail = *detail;
    if (block) {
        outcome.hasPosition = true;
        outcome.position = *block;
    }
}
