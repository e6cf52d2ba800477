#include "SimHandlers.h"

#include "ByteOrder.h"
#include "DriverProtocol.h"

#include <algorithm>
#include <string>
#include <vector>

namespace KivaPlatform::Sim {
namespace {

using namespace KivaPlatform::Protocol;

std::string spacePadded(const std::string& text, std::size_t width)
{
    std::string result = text.substr(0, width);
    result.resize(width, ' ');
    return result;
}

// Vital product data: the list of pages, the serial number (when the drive has one) and a
// device identification built from the vendor, product and serial number.
SimAnswer vitalProductData(const SimDrive& drive, const SimCommand& command)
{
    const std::uint8_t page = command.cdb[2];
    std::vector<std::uint8_t> data{0x00, page, 0x00, 0x00};
    if (page == 0x00) {
        data.push_back(0x00);
        if (!drive.serial.empty())
            data.push_back(0x80);
        data.push_back(0x83);
    } else if (page == 0x80 && !drive.serial.empty()) {
        data.insert(data.end(), drive.serial.begin(), drive.serial.end());
    } else if (page == 0x83) {
        // One designator: T10 vendor identification based, ASCII, naming the logical unit.
        std::string identifier = spacePadded(drive.vendor, 8) + spacePadded(drive.product, 16) + drive.serial;
        data.insert(data.end(), {0x02, 0x01, 0x00, std::uint8_t(identifier.size())});
        data.insert(data.end(), identifier.begin(), identifier.end());
    } else {
        return invalidField();
    }
    const std::size_t length = data.size() - 4;
    putBigEndian16(&data[2], std::uint16_t(length));
    const std::size_t allocation = getBigEndian16(command.cdb + 3);
    return dataIn(command, data.data(), std::min(allocation, data.size()));
}

} // namespace

SimAnswer testUnitReady(SimDrive&, const SimCommand& command, const SimStateStore&)
{
    return command.direction == kDirectionNone ? SimAnswer{} : invalidField();
}

// REQUEST SENSE: the failed command's sense data once, or else what the unit's state says.
SimAnswer requestSense(SimDrive& drive, const SimCommand& command, const SimStateStore&)
{
    if (command.cdb[1] & 0x01) // descriptor format is not offered
        return invalidField();
    std::array<std::uint8_t, 18> sense{};
    if (drive.pendingSense) {
        sense = *drive.pendingSense;
    } else if (!unitReady(drive)) {
        sense = notReady(drive).sense;
    } else {
        sense[0] = 0x70;
        sense[7] = 10;
    }
    SimAnswer answer = dataIn(command, sense.data(), std::min<std::size_t>(command.cdb[4], sense.size()));
    if (answer.status == kStatusGood && drive.pendingSense) {
        drive.pendingSense.reset();
        answer.stateChanged = true;
    }
    return answer;
}

// INQUIRY: the standard data, with the identity space padded to its widths, or a page of vital
// product data.
SimAnswer inquiry(SimDrive& drive, const SimCommand& command, const SimStateStore&)
{
    const std::uint8_t* cdb = command.cdb;
    if (cdb[1] & 0x02) // CmdDt is obsolete
        return invalidField();
    if (cdb[1] & 0x01)
        return vitalProductData(drive, command);
    if (cdb[2] != 0)
        return invalidField();
    std::uint8_t data[255] = {};
    data[0] = 0x00; // direct-access block device
    data[1] = drive.removable ? 0x80 : 0x00;
    data[2] = 0x04;
    data[3] = 0x02;
    data[4] = std::uint8_t(drive.inquiryLength - 5);
    auto put = [&](std::size_t offset, const std::string& text, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i)
            data[offset + i] = i < text.size() ? std::uint8_t(text[i]) : ' ';
    };
    put(8, drive.vendor, 8);
    put(16, drive.product, 16);
    put(32, drive.revision, 4);
    if (drive.inquiryLength >= 42)
        std::copy(drive.vendorSpecific.begin(), drive.vendorSpecific.end(), data + 36);
    const std::size_t allocation = getBigEndian16(cdb + 3);
    return dataIn(command, data, std::min<std::size_t>(allocation, drive.inquiryLength));
}

// MODE SENSE(6) and (10): a header with the write-protect bit, a block descriptor unless it is
// turned off, and the caching page (write cache off, read cache on), which nothing can change.
SimAnswer modeSense(SimDrive& drive, const SimCommand& command, const SimStateStore&)
{
    const std::uint8_t* cdb = command.cdb;
    const bool ten = cdb[0] == kModeSense10;
    const bool blockDescriptor = !(cdb[1] & 0x08);
    const std::uint8_t control = cdb[2] >> 6;
    const std::uint8_t page = cdb[2] & 0x3F;
    const std::uint8_t subpage = cdb[3];
    if (control == 3)
        return checkCondition(kSenseIllegalRequest, kAscSavingParametersNotSupported);
    const bool allPages = page == 0x3F && (subpage == 0x00 || subpage == 0xFF);
    if (!allPages && !(page == 0x08 && subpage == 0x00))
        return invalidField();

    std::vector<std::uint8_t> data(ten ? 8 : 4, 0);
    if (blockDescriptor) {
        std::uint8_t descriptor[8] = {};
        if (control != 1) { // the changeable values: none
            const std::uint32_t blocks = std::min<std::uint32_t>(drive.storageBlocks, 0xFFFFFF);
            putBigEndian32(descriptor, blocks);
            descriptor[0] = 0; // density code
            putBigEndian32(descriptor + 4, drive.blockSize);
            descriptor[4] = 0;
        }
        data.insert(data.end(), descriptor, descriptor + 8);
        data[ten ? 7 : 3] = 8;
    }
    std::uint8_t caching[20] = {0x08, 0x12};
    data.insert(data.end(), caching, caching + sizeof caching);
    const std::size_t length = data.size() - (ten ? 2 : 1);
    if (ten)
        putBigEndian16(data.data(), std::uint16_t(length));
    else
        data[0] = std::uint8_t(length);
    data[ten ? 3 : 2] = 0x00; // device-specific parameter: bit 7 (write protected) clear
    const std::size_t allocation = ten ? getBigEndian16(cdb + 7) : cdb[4];
    return dataIn(command, data.data(), std::min(allocation, data.size()));
}

// READ CAPACITY(10) and (16): the last block's address is asked for only with PMI, which is obsolete.
SimAnswer readCapacity(SimDrive& drive, const SimCommand& command, const SimStateStore&)
{
    const std::uint8_t* cdb = command.cdb;
    const std::uint32_t last = drive.storageBlocks ? drive.storageBlocks - 1 : 0;
    if (cdb[0] == kReadCapacity10) {
        if (!(cdb[8] & 0x01) && getBigEndian32(cdb + 2) != 0)
            return invalidField();
        std::uint8_t data[8];
        putBigEndian32(data, last);
        putBigEndian32(data + 4, drive.blockSize);
        return dataIn(command, data, sizeof data);
    }
    if ((cdb[1] & 0x1F) != kReadCapacity16)
        return invalidField();
    if (!(cdb[14] & 0x01) && (getBigEndian32(cdb + 2) != 0 || getBigEndian32(cdb + 6) != 0))
        return invalidField();
    std::uint8_t data[32] = {};
    putBigEndian32(data + 4, last);
    putBigEndian32(data + 8, drive.blockSize);
    return dataIn(command, data, std::min<std::size_t>(getBigEndian32(cdb + 10), sizeof data));
}

// START STOP UNIT: stop, start, eject (refused while removal is prevented) and load.
SimAnswer startStopUnit(SimDrive& drive, const SimCommand& command, const SimStateStore&)
{
    const std::uint8_t flags = command.cdb[4];
    if (command.direction != kDirectionNone || (flags >> 4) != 0) // power conditions are not offered
        return invalidField();
    const bool start = flags & 0x01;
    const bool loadEject = flags & 0x02;
    const bool wasStopped = drive.stopped;
    const bool wasEjected = drive.mediumEjected;
    if (loadEject && !start) {
        if (drive.removalPrevented)
            return checkCondition(kSenseIllegalRequest, kAscMediumRemovalPrevented, kAscqMediumRemovalPrevented);
        drive.mediumEjected = true;
        drive.stopped = true;
    } else if (start) {
        if (drive.mediumEjected && !loadEject)
            return checkCondition(kSenseNotReady, kAscMediumNotPresent);
        drive.mediumEjected = false;
        drive.stopped = false;
    } else {
        drive.stopped = true;
    }
    SimAnswer answer;
    answer.stateChanged = drive.stopped != wasStopped || drive.mediumEjected != wasEjected;
    return answer;
}

SimAnswer preventAllowMediumRemoval(SimDrive& drive, const SimCommand& command, const SimStateStore&)
{
    const std::uint8_t prevent = command.cdb[4] & 0x03;
    if (command.direction != kDirectionNone || prevent > 1) // 2 and 3 are for medium changers
        return invalidField();
    SimAnswer answer;
    answer.stateChanged = drive.removalPrevented != (prevent == 1);
    drive.removalPrevented = prevent == 1;
    return answer;
}

// SEND DIAGNOSTIC: the default self-test and the foreground ones pass at once; no diagnostic
// pages and no background tests are offered.
SimAnswer sendDiagnostic(SimDrive&, const SimCommand& command, const SimStateStore&)
{
    const std::uint8_t* cdb = command.cdb;
    const std::uint8_t code = cdb[1] >> 5;
    const bool selfTest = cdb[1] & 0x04;
    if (command.direction != kDirectionNone || getBigEndian16(cdb + 3) != 0)
        return invalidField();
    if (selfTest ? code != 0 : (code != 0 && code != 5 && code != 6))
        return invalidField();
    return SimAnswer{};
}

} // namespace KivaPlatform::Sim
