#include "SimFirmware.h"

#include "DriverProtocol.h"
#include "SimHandlers.h"

#include <array>
#include <cstddef>

namespace KivaPlatform::Sim {
namespace {

using namespace KivaPlatform::Protocol;

// What a command needs of the unit before its handler runs.
enum class Needs : std::uint8_t {
    Nothing,
    Medium,       // a unit that is ready: started, loaded, not told to be not ready
    VendorAccess, // a ready unit with vendor access on; without it the command is unknown
};

struct Opcode
{
    std::uint8_t code;
    std::uint8_t cdbLength; // the shortest command block that holds the command
    Needs needs;
    SimHandler handler;
};

// Every command the drive knows. Standard commands have their group's length; of the vendor
// ones the block commands are 10 bytes long and the rest 6.
constexpr Opcode kOpcodes[] = {
    {kTestUnitReady, 6, Needs::Medium, testUnitReady},
    {kRequestSense, 6, Needs::Nothing, requestSense},
    {kInquiry, 6, Needs::Nothing, inquiry},
    {kModeSense6, 6, Needs::Nothing, modeSense},
    {kStartStopUnit, 6, Needs::Nothing, startStopUnit},
    {kSendDiagnostic, 6, Needs::Nothing, sendDiagnostic},
    {kPreventAllowMediumRemoval, 6, Needs::Nothing, preventAllowMediumRemoval},
    {kReadCapacity10, 10, Needs::Medium, readCapacity},
    {kRead10, 10, Needs::Medium, read10},
    {kWrite10, 10, Needs::Medium, write10},
    {kModeSense10, 10, Needs::Nothing, modeSense},
    {kServiceActionIn16, 16, Needs::Medium, readCapacity},
    {kSwapCartridge, 6, Needs::Nothing, swapCartridge},
    {kQueryVolumeInfo, 6, Needs::Nothing, queryVolumeInfo},
    {kVendorCapacity, 10, Needs::VendorAccess, vendorCapacity},
    {kVendorRead, 10, Needs::VendorAccess, vendorRead},
    {kVendorWrite, 10, Needs::VendorAccess, vendorWrite},
    {kEnableRaw, 6, Needs::Nothing, enableRaw},
};

constexpr std::uint8_t kUnknown = 0xFF;

// The position of each operation code in kOpcodes, kUnknown for the codes the drive does not know.
constexpr std::array<std::uint8_t, 256> kOpcodeIndex = [] {
    std::array<std::uint8_t, 256> index{};
    index.fill(kUnknown);
    for (std::size_t i = 0; i < std::size(kOpcodes); ++i)
        index[kOpcodes[i].code] = std::uint8_t(i);
    return index;
}();

const Opcode* findOpcode(std::uint8_t code)
{
    const std::uint8_t at = kOpcodeIndex[code];
    return at == kUnknown ? nullptr : &kOpcodes[at];
}

bool isVendorOpcode(std::uint8_t code)
{
    return code >= 0xC0;
}

} // namespace

// Keeps only a reference, so the store must outlive the firmware object.
SimFirmware::SimFirmware(const SimStateStore& store)
    : mStore(store)
{
}

// Runs the command through respond and then updates the waiting sense data. The caller must save
// the drive when stateChanged is set, including when the only change is in that sense data.
SimAnswer SimFirmware::execute(SimDrive& drive, const SimCommand& command) const
{
    SimAnswer answer = respond(drive, command);
    // REQUEST SENSE manages the waiting data itself. Going on would let its own failure overwrite
    // the sense data the caller was asking for.
    if (command.cdb[0] == kRequestSense)
        return answer;
    // The sense data of a failed command waits for REQUEST SENSE until the next command.
    if (answer.status == kStatusCheckCondition) {
        // Compared before it is stored, so the same failure twice in a row does not count as a
        // change. An empty pendingSense is unequal to any sense data.
        answer.stateChanged = answer.stateChanged || drive.pendingSense != answer.sense;
        drive.pendingSense = answer.sense;
    } else if (drive.pendingSense) {
        drive.pendingSense.reset();
        answer.stateChanged = true;
    }
    return answer;
}

SimAnswer SimFirmware::respond(SimDrive& drive, const SimCommand& command) const
{
    const std::uint8_t* cdb = command.cdb;
    if (cdb[0] == kInquiry && drive.faults.inquiryFails)
        return checkCondition(kSenseHardwareError, kAscInternalTargetFailure);
    const Opcode* opcode = findOpcode(cdb[0]);
    if (!opcode)
        return checkCondition(kSenseIllegalRequest, kAscInvalidOpcode);
    if (command.cdbLength < opcode->cdbLength)
        return invalidField();
    // Standard commands: NACA in the control byte asks for a contingent allegiance the drive
    // does not offer.
    if (!isVendorOpcode(cdb[0]) && (cdb[opcode->cdbLength - 1] & 0x04))
        return invalidField();
    if (opcode->needs != Needs::Nothing && !unitReady(drive))
        return notReady(drive);
    if (opcode->needs == Needs::VendorAccess && !drive.vendorAccess)
        return checkCondition(kSenseIllegalRequest, kAscInvalidOpcode);
    return opcode->handler(drive, command, mStore);
}

} // namespace KivaPlatform::Sim
