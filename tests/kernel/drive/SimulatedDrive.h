// One simulated KIVA drive as the programs that serve it to a kernel see it: a connection to the
// simulator's driver, registered for every command the drives answer, that runs one SCSI command
// at a time with the simulator's drive firmware (so every command is checked and logged as the
// simulator does) and says how it ended. Shared by the servers of the SCSI target and of USB.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KivaPlatform::Sim {
class SimBackend;
}

namespace KivaKernelTest {

struct ScsiOutcome
{
    std::uint8_t status = 0;
    std::array<std::uint8_t, 18> sense{}; // fixed format, given with CHECK CONDITION
    std::uint32_t transferred = 0;       // bytes the drive moved
};

// The drive's identity as a USB device shows it.
struct DriveIdentity
{
    std::string vendor;  // without the padding of INQUIRY
    std::string product;
    std::string serial;  // empty for none
    std::uint16_t usbVendorId = 0;
    std::uint16_t usbProductId = 0;
};

// The command line of a server: STATE_DIR DRIVE, then its own words, then [--ready FILE].
struct ServerArguments
{
    std::vector<std::string> words; // STATE_DIR, DRIVE and the server's own words
    std::size_t drive = 0;
    std::string readyFile; // empty without --ready
};

// Reads the command line of a server taking `words` words in all; `usage` prints its help. An exit
// code when the program ends at once (0 after --help, 2 when the line is wrong, usage printed),
// or -1 to go on.
int parseServerArguments(int argc, char** argv, std::size_t words, const char* program,
                         void (*usage)(std::FILE*), ServerArguments& arguments);

class SimulatedDrive
{
public:
    SimulatedDrive();
    ~SimulatedDrive();

    // Connects to drive index of the simulator state directory; false with error set otherwise.
    bool open(const std::string& directory, std::size_t index, std::string& error);

    const DriveIdentity& identity() const { return mIdentity; }

    // Runs one command. direction is one of the driver protocol's directions; data holds length
    // bytes (what the drive receives, or room for what it sends). A command the driver refuses
    // (an operation code the drives do not have) or that no drive answers ends as the firmware
    // ends its own failures: CHECK CONDITION, the sense waiting for REQUEST SENSE until the next
    // command.
    ScsiOutcome run(const std::uint8_t* cdb, std::size_t cdbLength, std::uint8_t direction, std::uint8_t* data,
                    std::uint32_t length);

    // For transports that do not say which way data flows: the direction an operation code's
    // data goes, given that it has data.
    static std::uint8_t dataDirection(std::uint8_t opcode);

private:
    // The fixed-format REQUEST SENSE answered from mPendingSense.
    ScsiOutcome requestSense(const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t length);

    std::shared_ptr<KivaPlatform::Sim::SimBackend> mBackend;
    std::uint32_t mConnection = 0; // the simulator's connection handle
    DriveIdentity mIdentity;
    // The sense of the last command, when it was answered here rather than by the firmware.
    std::optional<std::array<std::uint8_t, 18>> mPendingSense;
};

} // namespace KivaKernelTest
