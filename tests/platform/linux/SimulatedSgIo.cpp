/*
 * Translates an SG_IO header into a command record, sends it over a simulator connection and
 * writes the answer back into the header. A drive index refers to the service list taken once at
 * construction. Connections are opened on a drive's first request and kept until destruction.
 */
#include "SimulatedSgIo.h"

#include "DriverRecords.h"
#include "PlatformResult.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace KivaPlatformTest {

using namespace KivaPlatform;

namespace {

// A host status other than zero makes the request read as a transport failure instead of a drive's
// answer.
constexpr unsigned short kHostError = 0x07;
constexpr unsigned short kDriverSense = 0x08;

} // namespace

SimulatedSgIo::SimulatedSgIo(Backend& simulator)
    : mSimulator(simulator)
{
    mSimulator.registry().matchingServices(P::kDriverClass, mServices);
}

SimulatedSgIo::~SimulatedSgIo()
{
    // Connections are released and closed first, then the services they were opened on.
    for (const auto& [drive, connection] : mConnections) {
        mSimulator.userClient().callScalarIScalarO(connection, P::kSelectorRelease);
        mSimulator.userClient().close(connection);
    }
    for (const RegistryHandle service : mServices)
        mSimulator.registry().release(service);
}

int SimulatedSgIo::run(std::size_t drive, sg_io_hdr& request)
{
    if (drive >= mServices.size())
        return -ENODEV;
    UserClient& client = mSimulator.userClient();
    // The connection is stored only once registration succeeded. After a failure it is closed, and
    // the next request starts afresh.
    if (!mConnections.contains(drive)) {
        ConnectionHandle connection = 0;
        if (client.open(mServices[drive], P::kConnectionType, connection) != kSuccess)
            return -ENODEV;
        const auto record = registrationRecord(kAllOpcodes);
        if (client.callScalarIStructureI(connection, P::kSelectorRegister, record.data(), record.size()) != kSuccess) {
            client.close(connection);
            return -ENODEV;
        }
        mConnections[drive] = connection;
    }

    const std::uint8_t direction = request.dxfer_direction == SG_DXFER_FROM_DEV ? P::kDirectionFromDrive
                                   : request.dxfer_direction == SG_DXFER_TO_DEV ? P::kDirectionToDrive
                                                                                : P::kDirectionNone;
    const auto command = commandRecord(std::vector<std::uint8_t>(request.cmdp, request.cmdp + request.cmd_len),
                                       direction, request.dxferp, request.dxfer_len);
    std::array<std::uint8_t, P::kResultSize> result{};
    std::size_t size = result.size();
    const int answered = client.callStructureIStructureO(mConnections[drive], P::kSelectorExecute, command.data(),
                                                         command.size(), result.data(), size);
    if (answered == kErrorNoDevice)
        return -ENODEV;
    if (answered != kSuccess) {
        // The call itself still returns 0, as the ioctl does; the failure shows only in the
        // header.
        request.host_status = kHostError;
        return 0;
    }
    request.status = result[P::kResultStatusOffset];
    // The masked status is the status without its lowest bit: 0x02 becomes 0x01.
    request.masked_status = static_cast<unsigned char>((request.status >> 1) & 0x7F);
    request.host_status = 0;
    request.resid = 0;
    request.sb_len_wr = 0;
    if (request.status == P::kStatusCheckCondition) {
        // Copies no more than the caller's sense buffer can take.
        const std::size_t sense = std::min<std::size_t>(request.mx_sb_len, P::kSenseSize);
        std::memcpy(request.sbp, result.data() + P::kResultSenseOffset, sense);
        request.sb_len_wr = static_cast<unsigned char>(sense);
    }
    // Set only when sense was really copied.
    request.driver_status = request.sb_len_wr ? kDriverSense : 0;
    request.info = request.status ? SG_INFO_CHECK : SG_INFO_OK;
    return 0;
}

} // namespace KivaPlatformTest
