// USB mass storage's Bulk-Only Transport, the device's side: a command block wrapper arrives on
// the bulk-out endpoint, the data goes the way it says, and a command status wrapper goes back on
// the bulk-in endpoint. The endpoints are functions, so a test can stand in for the USB host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace KivaKernelTest {

struct CommandBlock
{
    std::uint32_t tag = 0;
    std::uint32_t length = 0; // bytes of data the host means to move
    bool toHost = false;      // the data goes to the host (bulk-in)
    std::uint8_t lun = 0;
    std::vector<std::uint8_t> cdb;
};

inline constexpr std::size_t kCommandBlockSize = 31;
inline constexpr std::size_t kStatusBlockSize = 13;

enum BulkStatus : std::uint8_t {
    kBulkPassed = 0,
    kBulkFailed = 1,
    kBulkPhaseError = 2,
};

// A wrapper of the right size and signature with a command of 1 to 16 bytes; nothing otherwise.
std::optional<CommandBlock> parseCommandBlock(const std::uint8_t* bytes, std::size_t size);

std::array<std::uint8_t, kStatusBlockSize> statusBlock(std::uint32_t tag, std::uint32_t residue, std::uint8_t status);

class BulkOnlyDevice
{
public:
    // Each moves up to size bytes and returns how many it moved, or -1 when the endpoint failed
    // (the host went away or reset the device).
    using Receive = std::function<long(std::uint8_t* data, std::size_t size)>;
    using Send = std::function<long(const std::uint8_t* data, std::size_t size)>;
    struct Outcome
    {
        bool good = false;            // the command passed; otherwise it failed (CHECK CONDITION)
        std::uint32_t transferred = 0; // bytes the command moved
    };
    // Runs a command with the data the host sent or room for what it asks for; toDevice when
    // the data goes to the device, and data empty when the command has none.
    using Run = std::function<Outcome(const CommandBlock& block, std::vector<std::uint8_t>& data)>;

    BulkOnlyDevice(Receive receive, Send send, Run run);

    // Serves one command from wrapper to status; false when an endpoint failed on the way.
    // A wrapper that is not valid is passed over. The device has one logical unit, 0: commands
    // for another fail, and REPORT LUNS, which the target answers rather than a unit (as the
    // kernel's SCSI target does for the drive it serves), lists unit 0 without running.
    bool serveOne();

private:
    bool receiveAll(std::uint8_t* data, std::size_t size);

    Receive mReceive;
    Send mSend;
    Run mRun;
    std::vector<std::uint8_t> mData;
};

} // namespace KivaKernelTest
