// The vendor commands of a KIVA drive besides its block transfers: vendor access switched on
// and off and the cartridge switch (both guarded byte by byte), the volume query and the vendor
// area's capacity. Each is a SimHandler.
#pragma once

#include "SimAnswer.h"

namespace KivaPlatform::Sim {

SimAnswer enableRaw(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer swapCartridge(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer queryVolumeInfo(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer vendorCapacity(SimDrive& drive, const SimCommand& command, const SimStateStore& store);

} // namespace KivaPlatform::Sim
