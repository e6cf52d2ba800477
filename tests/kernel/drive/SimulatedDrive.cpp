#include "SimulatedDrive.h"

#include "Backend.h"
#include "DriverProtocol.h"
#include "PlatformResult.h"
#include "SimBackend.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <utility>
#include <vector>

namespace KivaKernelTest {

// `words` must be at least 2, since the drive number is read from the second argument.
int parseServerArguments(int argc, char** argv, std::size_t words, const char* program,
                         void (*usage)(std::FILE*), ServerArguments& arguments)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        usage(stdout);
        return 0;
    }
    // --ready is recognised only straight after the server's own words: with 3 words, five
    // arguments of which the fourth is --ready. Cutting the pair off lets the count check below
    // serve both forms.
    if (args.size() == words + 2 && args[words] == "--ready") {
        arguments.readyFile = args[words + 1];
        args.resize(words);
    }
    if (args.size() != words) {
        usage(stderr);
        return 2;
    }
    try {
        // Throws for text that does not start with a number and for one out of range; both end
        // with exit code 2.
        arguments.drive = std::stoul(args[1]);
    } catch (const std::exception&) {
        std::fprintf(stderr, "%s: '%s' is not a drive number\n", program, args[1].c_str());
        return 2;
    }
    arguments.words = std::move(args);
    return -1;
}
namespace {

namespace P = KivaPlatform::Protocol;

// The codes to be registered in open(). They follow three leading bytes in the record, so these 18
// fill indexes 3 to 20 and a longer list needs a record with room for it.
const std::uint8_t kDriveOpcodes[] = {
    P::kTestUnitReady,   P::kInquiry,      P::kStartStopUnit,   P::kPreventAllowMediumRemoval,
    P::kReadCapacity10,  P::kRead10,       P::kWrite10,         P::kSwapCartridge,
    P::kQueryVolumeInfo, P::kVendorCapacity, P::kVendorRead,    P::kVendorWrite,
    P::kEnableRaw,       P::kRequestSense, P::kModeSense6,      P::kModeSense10,
    P::kSendDiagnostic,  P::kServiceActionIn16,
};

// Builds fixed-format sense: 0x70 marks a current error, and the 10 in byte 7 counts the bytes
// after it, 18 - 8. The transferred count stays 0, so the whole request becomes residue.
ScsiOutcome checkCondition(std::uint8_t key, std::uint8_t asc)
{
    ScsiOutcome outcome;
    outcome.status = P::kStatusCheckCondition;
    outcome.sense[0] = 0x70;
    outcome.sense[2] = key;
    outcome.sense[7] = 10;
    outcome.sense[12] = asc;
    return outcome;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The search includes the service's ancestors, as the USB properties may sit on a parent entry. A
// property that is not text gives an empty string.
std::string textProperty(KivaPlatform::Sim::SimBackend& backend, KivaPlatform::RegistryHandle service,
                         const char* key)
{
    const auto property = backend.registry().searchProperty(service, key, KivaPlatform::SearchScope::Ancestors);
    return property.kind == KivaPlatform::RegistryProperty::Kind::Text ? property.text : std::string();
}

std::int64_t numberProperty(KivaPlatform::Sim::SimBackend& backend, KivaPlatform::RegistryHandle service,
                            const char* key)
{
    const auto property = backend.registry().searchProperty(service, key, KivaPlatform::SearchScope::Ancestors);
    return property.kind == KivaPlatform::RegistryProperty::Kind::Number ? property.number : 0;
}

} // namespace

SimulatedDrive::SimulatedDrive() = default;
SimulatedDrive::~SimulatedDrive() = default;

bool SimulatedDrive::open(const std::string& directory, std::size_t index, std::string& error)
{
    auto backend = KivaPlatform::Sim::SimBackend::open(directory, KivaPlatform::Sim::SimClock::Real, error);
    if (!backend)
        return false;
    // Kept before the later steps can fail, so a false return from here on may leave a backend
    // set; callers must go by the result.
    mBackend = backend;
    std::vector<KivaPlatform::RegistryHandle> services;
    mBackend->registry().matchingServices(P::kDriverClass, services);
    if (index >= services.size()) {
        error = "the state directory " + directory + " has no drive " + std::to_string(index);
        return false;
    }
    // Vendor and product lose their trailing spaces; the serial number is kept exactly as found.
    mIdentity.vendor = trimmed(textProperty(*mBackend, services[index], "USB Vendor Name"));
    mIdentity.product = trimmed(textProperty(*mBackend, services[index], "USB Product Name"));
    mIdentity.serial = textProperty(*mBackend, services[index], "USB Serial Number");
    mIdentity.usbVendorId = std::uint16_t(numberProperty(*mBackend, services[index], "idVendor"));
    mIdentity.usbProductId = std::uint16_t(numberProperty(*mBackend, services[index], "idProduct"));
    // The result is held and tested only after the release loop, so the service handles are given
    // back whether or not the connection opened. Everything that needs them must come before that
    // loop.
    const int opened = mBackend->userClient().open(services[index], P::kConnectionType, mConnection);
    for (const auto service : services)
        mBackend->registry().release(service);
    if (opened != KivaPlatform::kSuccess) {
        error = "cannot connect to drive " + std::to_string(index) + " (" + std::to_string(opened) + ")";
        return false;
    }
    const std::uint8_t key = 0x2B;
    std::array<std::uint8_t, P::kRegistrationSize> record{};
    record[0] = std::uint8_t(std::size(kDriveOpcodes));
    record[2] = key;
    // Each code is XORed with the key, which travels in byte 2: 0x12 becomes 0x12 ^ 0x2B = 0x39.
    // The mask is applied afterwards to the whole record, including the count, the key and the
    // unused tail, so the two steps must stay in this order.
    for (std::size_t i = 0; i < std::size(kDriveOpcodes); ++i)
        record[3 + i] = kDriveOpcodes[i] ^ key;
    for (auto& byte : record)
        byte ^= P::kRegistrationMask;
    if (mBackend->userClient().callScalarIStructureI(mConnection, P::kSelectorRegister, record.data(),
                                                     record.size()) != KivaPlatform::kSuccess) {
        error = "the simulated driver refused the command registration";
        return false;
    }
    return true;
}

// Codes not listed count as coming from the drive, including those without data; run() drops the
// direction when the length is 0.
std::uint8_t SimulatedDrive::dataDirection(std::uint8_t opcode)
{
    switch (opcode) {
    case P::kWrite10:
    case P::kVendorWrite:
    case P::kSendDiagnostic:
        return P::kDirectionToDrive;
    default:
        return P::kDirectionFromDrive;
    }
}

ScsiOutcome SimulatedDrive::requestSense(const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t length)
{
    ScsiOutcome outcome;
    outcome.transferred = std::min<std::uint32_t>({length, cdb[4], std::uint32_t(mPendingSense->size())});
    if (outcome.transferred > 0)
        std::memcpy(data, mPendingSense->data(), outcome.transferred);
    mPendingSense.reset();
    return outcome;
}

ScsiOutcome SimulatedDrive::run(const std::uint8_t* cdb, std::size_t cdbLength, std::uint8_t direction,
                                std::uint8_t* data, std::uint32_t length)
{
    if (length == 0)
        direction = P::kDirectionNone;
    // Over USB the host asks for the sense of a failed command with REQUEST SENSE: the sense of
    // a command the firmware never saw is answered here (the firmware keeps its own). A request
    // for descriptor-format sense goes to the firmware, which refuses it.
    const bool fixedFormatSense = cdbLength >= 6 && cdb[0] == P::kRequestSense && !(cdb[1] & 0x01)
        && direction != P::kDirectionToDrive;
    if (fixedFormatSense && mPendingSense)
        return requestSense(cdb, data, length);
    mPendingSense.reset();
    std::array<std::uint8_t, P::kCommandRecordSize> record{};
    const std::size_t used = std::min<std::size_t>(cdbLength, 16);
    std::memcpy(record.data() + P::kCommandCdbOffset, cdb, used);
    record[P::kCommandCdbLengthOffset] = std::uint8_t(used);
    record[P::kCommandDirectionOffset] = direction;
    const std::uint64_t address = length ? reinterpret_cast<std::uintptr_t>(data) : 0;
    std::memcpy(record.data() + P::kCommandAddressOffset, &address, sizeof address);
    std::memcpy(record.data() + P::kCommandLengthOffset, &length, sizeof length);

    std::array<std::uint8_t, P::kResultSize> result{};
    std::size_t resultSize = result.size();
    const int answered = mBackend->userClient().callStructureIStructureO(
        mConnection, P::kSelectorExecute, record.data(), record.size(), result.data(), resultSize);
    // The driver refuses operation codes the drives do not have, as the drive itself would.
    if (answered != KivaPlatform::kSuccess) {
        const ScsiOutcome outcome = answered == KivaPlatform::kErrorRefused
            ? checkCondition(P::kSenseIllegalRequest, P::kAscInvalidOpcode)
            : checkCondition(P::kSenseHardwareError, P::kAscInternalTargetFailure); // gone, or no answer
        mPendingSense = outcome.sense;
        return outcome;
    }
    ScsiOutcome outcome;
    outcome.status = result[P::kResultStatusOffset];
    std::memcpy(outcome.sense.data(), result.data() + P::kResultSenseOffset, outcome.sense.size());
    std::memcpy(&outcome.transferred, result.data() + P::kResultTransferredOffset, sizeof outcome.transferred);
    outcome.transferred = std::min(outcome.transferred, length);
    return outcome;
}

} // namespace KivaKernelTest
