// What writing the image onto the hidden partition and reading it back tell the update as they
// go, on the worker's thread.
#pragma once

#include "UpdateOutcome.h"

#include <QString>

#include <functional>

struct ImageReports
{
    std::function<void(int progress)> progress;
    std::function<void(const QString& text)> message;
    // A command the drive refused: the outcome's reason comes from the drive's last answer.
    std::function<void(UpdateOutcome::Reason refusal)> driveFailed;
};
