/*
 * Builds the replies a simulated command can end with: sense data, bytes copied to the caller, or
 * a reason why the medium cannot be used. Everything is returned by value and no state is kept.
 * notReady() is for a drive that unitReady() has turned down, because its last return takes a
 * stopped unit for granted.
 */
#include "SimAnswer.h"

#include "ByteOrder.h"
#include "DriverProtocol.h"

#include <algorithm>
#include <cstring>

namespace KivaPlatform::Sim {

using namespace KivaPlatform::Protocol;

SimAnswer checkCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                         std::optional<std::uint32_t> information)
{
    SimAnswer answer;
    answer.status = kStatusCheckCondition;
    answer.sense[0] = 0x70;
    answer.sense[2] = key;
    answer.sense[7] = 10; // additional sense length: bytes 8 to 17
    answer.sense[12] = asc;
    answer.sense[13] = ascq;
    // The top bit turns byte 0 from 0x70 into 0xF0; without it bytes 3 to 6 stay zero.
    if (information) {
        answer.sense[0] |= 0x80;
        putBigEndian32(&answer.sense[3], *information);
    }
    return answer;
}

SimAnswer invalidField()
{
    return checkCondition(kSenseIllegalRequest, kAscInvalidFieldInCdb);
}

SimAnswer dataIn(const SimCommand& command, const std::uint8_t* data, std::size_t size)
{
    if (command.direction == kDirectionToDrive)
        return invalidField();
    SimAnswer answer;
    // A 96-byte reply to a 36-byte buffer moves 36 bytes and reports no error.
    if (command.direction == kDirectionFromDrive) {
        answer.transferred = std::uint32_t(std::min<std::size_t>(size, command.length));
        std::memcpy(command.buffer, data, answer.transferred);
    }
    return answer;
}

bool unitReady(const SimDrive& drive)
{
    return !drive.faults.notReady && !drive.mediumEjected && !drive.stopped;
}

SimAnswer notReady(const SimDrive& drive)
{
    if (drive.faults.notReady)
        return checkCondition(kSenseNotReady, kAscNotReady);
    if (drive.mediumEjected)
        return checkCondition(kSenseNotReady, kAscMediumNotPresent);
    return checkCondition(kSenseNotReady, kAscNotReady, kAscqInitializingCommandRequired);
}

} // namespace KivaPlatform::Sim
