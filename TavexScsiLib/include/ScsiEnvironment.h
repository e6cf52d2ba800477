// The SCSI transport through the drive driver's user client, and volume ejection.
#pragma once

#include "DriveInfo.h"

#include "DriverProtocol.h"
#include "UserClient.h"

#include <array>
#include <cstdint>
#include <list>

namespace TavexScsiLib {

// One command as the command sets fill it.
struct _ScsiCommand
{
    unsigned char cdb[12] = {};
    std::uint32_t cdbLength = 0;
    bool write = false;            // true: data flows from buffer to the drive
    void* buffer = nullptr;        // null when the command moves no data
    std::uint32_t length = 0;      // bytes to move, 0 when no data
    std::uint32_t attribute = 0;   // passed to the driver in one byte
};

// The outcome of one command as the drive reported it.
struct _ScsiStatus
{
    unsigned char status = 0;      // SCSI status byte, 0 is GOOD
    unsigned char sense[KivaPlatform::Protocol::kSenseSize] = {};
};

// How hard Eject tries; every level runs the same procedure at present.
enum EjectionLevel {
    kEjectVolumes = 1,
};

using RegistrationRecord = std::array<std::uint8_t, KivaPlatform::Protocol::kRegistrationSize>;
using CommandRecord = std::array<std::uint8_t, KivaPlatform::Protocol::kCommandRecordSize>;

// The registration record for the opcodes, in list order, under the key byte, scrambled with the
// driver's mask. False when there are more opcodes than the record holds.
bool buildRegistrationRecord(const std::list<unsigned char>& opcodes, std::uint8_t key,
                             RegistrationRecord& record);

// The driver's input record for one command. False, with the record untouched, when the command
// is malformed: a buffer without length, a length without buffer, or more CDB bytes than it has.
bool buildCommandRecord(const _ScsiCommand& command, CommandRecord& record);

class ScsiEnvironment
{
public:
    explicit ScsiEnvironment(const spDriveInfo& driveInfo);
    ScsiEnvironment(const ScsiEnvironment&) = delete;
    ScsiEnvironment& operator=(const ScsiEnvironment&) = delete;
    virtual ~ScsiEnvironment();

    // Connects to the drive's driver service and registers the opcodes of the object's class.
    virtual bool Open();
    // True when nothing was open or the release and the close both succeeded; the connection is
    // forgotten in every case.
    virtual bool Close();
    // Ejects the drive's mounted volumes; true when none of them is mounted any more.
    virtual bool Eject(EjectionLevel level);
    // Runs one command, opening the connection if needed and closing it afterwards. True when
    // the driver ran it; the SCSI status is reported in status, not judged.
    virtual bool SendCommand(_ScsiCommand& command, _ScsiStatus& status);
    // Each command set puts its own opcodes ahead of the list and passes it down; this level
    // sends the registration record.
    virtual bool RegisterCommands(const std::list<unsigned char>& opcodes);

    // Waits about the given milliseconds, in ticks of 1/60 s (under 17 ms it does not wait).
    void Delay(std::uint32_t milliseconds);

    const spDriveInfo& GetDrive() const { return drive; }
    bool IsOpen() const { return connection != 0; }
    // Why the last Open or SendCommand failed, as a platform result code (PlatformResult.h);
    // 0 when it reached the drive. What the drive answered is the command set's last status.
    int LastDriverResult() const { return lastDriverResult; }

protected:
    KivaPlatform::ConnectionHandle connection = 0;
    spDriveInfo drive;
    int lastDriverResult = 0;

private:
    bool EjectSynchronously();
    bool EjectInBackground();
};

} // namespace TavexScsiLib
