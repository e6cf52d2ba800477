// One command as the simulated drive sees it, its answer, and the answers every command's
// handler gives alike: CHECK CONDITION with sense data, data sent to the host, NOT READY.
#pragma once

#include "SimDescription.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace KivaPlatform::Sim {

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

// CHECK CONDITION with fixed-format sense data; information (byte 3-6) marked valid when given.
SimAnswer checkCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0,
                         std::optional<std::uint32_t> information = std::nullopt);
SimAnswer invalidField();

// Data the drive sends: as much as the caller's buffer takes. A buffer meant for the drive is refused.
SimAnswer dataIn(const SimCommand& command, const std::uint8_t* data, std::size_t size);

// Whether the medium can be used, and the NOT READY answer saying why it cannot.
bool unitReady(const SimDrive& drive);
SimAnswer notReady(const SimDrive& drive);

} // namespace KivaPlatform::Sim
