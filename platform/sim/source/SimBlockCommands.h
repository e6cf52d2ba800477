// The commands that move blocks between the host and a drive's images: READ/WRITE(10) on the
// ordinary storage, the vendor read and write on the vendor area, with the write faults a drive
// can be told to show. Each is a SimHandler.
#pragma once

#include "SimAnswer.h"

namespace KivaPlatform::Sim {

SimAnswer read10(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer write10(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer vendorRead(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer vendorWrite(SimDrive& drive, const SimCommand& command, const SimStateStore& store);

} // namespace KivaPlatform::Sim
