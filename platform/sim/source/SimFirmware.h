// The drive's side of one SCSI command: identity, capacity, block I/O on the images, vendor
// access with its guarded commands, and the faults the drive was told to show.
#pragma once

#include "SimDescription.h"

#include <array>
#include <cstdint>

namespace KivaPlatform::Sim {

class SimStateStore;

struct SimCommand
{
    const std::uint8_t* cdb = nullptr; // 16 bytes
    std::uint8_t cdbLength = 0;
    std::uint8_t direction = 0;
    std::uint8_t* buffer = nullptr;    // the caller's memory
    std::uint32_t length = 0;
};

struct SimAnswer
{
    int result = 0;          // non-zero: the command got no answer and the driver call fails
    std::uint8_t status = 0;
    std::array<std::uint8_t, 18> sense{};
    std::uint32_t transferred = 0;
    bool stateChanged = false; // the drive's description changed and must be saved
};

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
