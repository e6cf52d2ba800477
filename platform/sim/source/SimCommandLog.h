// The command logs of a state directory's drives: one JSON line per call, appended by every
// process through a descriptor kept open, read back and cleared by the tools and tests.
#pragma once

#include "SimDescriptorCache.h"
#include "SimLogEntry.h"
#include "SimStateLayout.h"

#include <vector>

namespace KivaPlatform::Sim {

class SimCommandLog
{
public:
    explicit SimCommandLog(SimStateLayout layout);

    // Makes the drive's log, empty; false with a sentence naming it on failure.
    bool make(int id, std::string& error) const;

    void append(int id, const SimLogEntry& entry);
    // The lines that read as entries, oldest first; none when there is no log.
    std::vector<SimLogEntry> entries(int id) const;
    bool clear(int id) const;

private:
    int descriptor(int id);

    const SimStateLayout mLayout;
    SimDescriptorCache mDescriptors; // by drive
};

} // namespace KivaPlatform::Sim
