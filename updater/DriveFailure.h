// What a drive's last answer says about a step of the update that failed: the driver's result,
// the SCSI status and the sense data read apart from any I/O, so that tests feed it canned answers.
#pragma once

#include "ScsiEnvironment.h"
#include "UpdateOutcome.h"

#include <QString>

#include <cstdint>
#include <optional>

struct DriveFailure
{
    // `refusal` is the step that failed; the answer can make it more precise (the drive gone or not
    // ready). driverResult is the platform's result of the command, status the drive's answer.
    static DriveFailure classify(UpdateOutcome::Reason refusal, int driverResult,
                                 const TavexScsiLib::_ScsiStatus& status);

    // Sets the outcome's reason, and its detail and position where the answer gave them.
    void applyTo(UpdateOutcome& outcome) const;

    UpdateOutcome::Reason reason = UpdateOutcome::Reason::None;
    std::optional<QString> detail;      // the driver's result or the drive's status in words
    std::optional<std::uint64_t> block; // the failing vendor block the sense data names
};
