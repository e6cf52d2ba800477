// Changes of the drives in a description, as the store's updates make them: plain edits of the
// values, which the store saves under its lock.
#pragma once

#include "SimDescription.h"
#include "SimLogEntry.h"

#include <cstdint>
#include <functional>

namespace KivaPlatform::Sim {

// Each returns whether the drive is there (and was changed).
bool setDriveFaults(SimDescription& description, int id, const SimFaults& faults);
// Mounts or unmounts all of the drive's volumes; unmounting also ends a pending ejection.
bool setDriveMounted(SimDescription& description, int id, bool mounted);

// Completes the background ejections due at nowMs: the drive's volumes are unmounted unless the
// drive refuses ejection or is gone. Each outcome is handed to `log` for the drive's log. True
// when any was due.
bool settleDueEjections(SimDescription& description, std::int64_t nowMs,
                        const std::function<void(int id, const SimLogEntry& entry)>& log);

} // namespace KivaPlatform::Sim
