// The standard commands a simulated drive answers besides block reads and writes: the unit's
// state, its identity, its sense data, its mode pages, its capacity and its self-test. Each is
// a SimHandler.
#pragma once

#include "SimAnswer.h"

namespace KivaPlatform::Sim {

SimAnswer testUnitReady(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer requestSense(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer inquiry(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
// MODE SENSE(6) and (10).
SimAnswer modeSense(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
// READ CAPACITY(10) and (16).
SimAnswer readCapacity(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer startStopUnit(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer preventAllowMediumRemoval(SimDrive& drive, const SimCommand& command, const SimStateStore& store);
SimAnswer sendDiagnostic(SimDrive& drive, const SimCommand& command, const SimStateStore& store);

} // namespace KivaPlatform::Sim
