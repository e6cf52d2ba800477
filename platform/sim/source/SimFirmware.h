// The drive's side of one SCSI command: the operation codes it knows, each with its length,
// what it needs of the unit and its handler, and the sense data a failed command leaves for
// REQUEST SENSE.
#pragma once

#include "SimAnswer.h"

namespace KivaPlatform::Sim {

class SimStateStore;

class SimFirmware
{
public:
    explicit SimFirmware(const SimStateStore& store);

    // Runs the command on the drive, which it may change (vendor access, cartridge).
    SimAnswer execute(SimDrive& drive, const SimCommand& command) const;

private:
    SimAnswer respond(SimDrive& drive, const SimCommand& command) const;

    const SimStateStore& mStore;
};

} // namespace KivaPlatform::Sim
