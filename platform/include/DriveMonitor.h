// Word from the system that drives may have been attached or removed, so that a list of drives
// can follow them without polling.
#pragma once

#include <string>
#include <vector>

namespace KivaPlatform {

class DriveMonitor
{
public:
    virtual ~DriveMonitor() = default;

    // A descriptor that turns readable when the system reports a device event; -1 when the
    // monitor has none.
    virtual int eventDescriptor() const { return -1; }
    // Files and folders whose change may mean a change of drives; empty when none.
    virtual std::vector<std::string> watchedPaths() const { return {}; }
    // Takes what is pending (events on the descriptor, the state behind the watched paths) and
    // says whether the set of drives may have changed since the last call.
    virtual bool drivesChanged() = 0;
};

} // namespace KivaPlatform
