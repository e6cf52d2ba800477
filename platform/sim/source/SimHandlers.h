// The handlers of the operation codes in the firmware's table, each run once the code, the
// command's length and what it needs of the unit were checked. It may change the drive; the
// store holds the drive's images. Defined by room:
// - SimStandardCommands.cpp: the unit's state, identity, sense data, mode pages, capacity, self-test;
// - SimBlockCommands.cpp: READ/WRITE(10) on the ordinary storage and the vendor read and write
//   on the vendor area, with the write faults a drive can be told to show;
// - SimVendorCommands.cpp: vendor access and the cartridge switch (guarded byte by byte), the
//   volume query and the vendor area's capacity.
#pragma once

#include "SimAnswer.h"

namespace KivaPlatform::Sim {

class SimStateStore;

using SimHandler = SimAnswer (*)(SimDrive& drive, const SimCommand& command, const SimStateStore& store);

SimAnswer testUnitReady(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer requestSense(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer inquiry(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer modeSense(SimDrive& drive, const SimCommand& command, const SimStateStore& store); // (6) and (10)
SimAnswer readCapacity(SimDrive& drive, const SimCommand& command, const SimStateStore& store); // (10) and (16)
SimAnswer startStopUnit(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer preventAllowMediumRemoval(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer sendDiagnostic(SimDrive& drive, const SimCommand& command, const SimStateStore& store);

SimAnswer read10(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer write10(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer vendorRead(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer vendorWrite(SimDrive& drive, const SimCommand& command, const SimStateStore& store);

SimAnswer enableRaw(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer swapCartridge(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer queryVolumeInfo(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer vendorCapacity(SimDrive& drive, const SimCommand& command, const SimStateStore& store);

} // namespace KivaPlatform::Sim
