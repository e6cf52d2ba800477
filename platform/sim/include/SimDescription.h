// What a simulator state directory describes: the driver installation, the system and each
// simulated drive with its identity, geometry, mount state and faults. Plain values with JSON
// conversion; the directory itself is handled by SimStateStore.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QByteArray;

namespace KivaPlatform::Sim {

// Failures a drive can be told to show.
struct SimFaults
{
    bool ejectRefused = false;                // ejecting its volumes is refused
    std::optional<std::uint32_t> writeErrorAt; // a vendor write covering this vendor block fails
    std::optional<std::uint32_t> corruptWriteAt; // a vendor write covering this block answers GOOD
                                                 // but stores other bytes there
    std::optional<std::uint32_t> vanishAfter;  // the drive answers this many more commands, then is gone
    bool notReady = false;                    // medium access answers NOT READY
    bool rawRefused = false;                  // switching vendor access on is refused
    bool inquiryFails = false;                // INQUIRY ends with CHECK CONDITION (HARDWARE ERROR)
    // How fast vendor writes and reads go, in bytes per second, as on a slow real drive; 0: as
    // fast as the machine. Not a failure: any() leaves them out.
    std::uint64_t writeRate = 0;
    std::uint64_t readRate = 0;

    bool any() const
    {
        return ejectRefused || writeErrorAt || corruptWriteAt || vanishAfter || notReady || rawRefused || inquiryFails;
    }
    bool operator==(const SimFaults&) const = default;
};

// One partition of a drive's ordinary storage, in blocks of the ordinary storage.
struct SimPartition
{
    std::uint32_t first = 0;
    std::uint32_t blocks = 0;
    bool mounted = false;
    bool operator==(const SimPartition&) const = default;
};

struct SimDrive
{
    int id = 0;                // stable number; names the drive's files and its DRIVE index
    std::string bsdName;       // whole-disk medium, such as "disk3"; partitions add "s1", "s2", ...
    std::string serial;        // "USB Serial Number"; empty for none
    std::optional<std::int64_t> guid; // "GUID", published when set
    std::uint16_t usbVendorId = 0x1A2B; // "idVendor" and "idProduct" of the USB device
    std::uint16_t usbProductId = 0x4B44;

    // Identity as INQUIRY answers it (texts are space padded to their width when answered).
    std::string vendor = "Tavex   ";
    std::string product = "KIVA drive      ";
    std::string revision = "1.00";
    std::array<std::uint8_t, 6> vendorSpecific{'K', 'I', 'V', 'A', 0x01, 0x00};
    bool removable = true;
    std::uint32_t inquiryLength = 96; // bytes of INQUIRY data the drive has (at least 36)

    bool media = true; // whether the registry shows medium objects (with BSD names) below the driver

    std::uint32_t blockSize = 512;
    std::uint32_t storageBlocks = 131072; // 64 MiB
    std::vector<SimPartition> partitions;

    std::uint32_t vendorBlockSize = 512;
    std::uint32_t vendorBlocks = 262144; // 128 MiB

    bool vendorAccess = false;
    std::uint8_t cartridge = 1;
    bool secondFlag = false; // bit 1 of the volume query's flags

    // The unit's state as START STOP UNIT and PREVENT ALLOW MEDIUM REMOVAL leave it, and the
    // sense data of the last command that failed, which REQUEST SENSE hands out until the next one.
    bool stopped = false;
    bool mediumEjected = false;
    bool removalPrevented = false;
    std::optional<std::array<std::uint8_t, 18>> pendingSense;

    bool present = true; // false once the drive has vanished
    std::optional<std::int64_t> ejectDueMs; // a background ejection completes at this time

    SimFaults faults;

    std::string partitionBsdName(std::size_t index) const;
    std::uint64_t storageBytes() const { return std::uint64_t(storageBlocks) * blockSize; }
    std::uint64_t vendorBytes() const { return std::uint64_t(vendorBlocks) * vendorBlockSize; }
};

struct SimDriverState
{
    bool installed = true;
    std::string installedVersion = "1.2.0";
    bool installerPresent = true;
    std::string installerVersion = "1.2.0";
    bool openerFails = false;
    std::vector<std::string> openRequests; // every document the programs asked to open
};

struct SimDescription
{
    std::uint32_t systemVersion = 0x1040;
    int ejectDelayMs = 1000; // how long a background ejection takes
    SimDriverState driver;
    std::vector<SimDrive> drives;

    SimDrive* drive(int id);
    const SimDrive* drive(int id) const;
};

// How `create` lays out new drives.
struct SimDriveSetup
{
    std::string vendor = "Tavex   ";
    std::string product = "KIVA drive      ";
    std::string revision = "1.00";
    std::optional<std::string> serial; // default "KIVA" followed by a number
    std::optional<std::int64_t> guid;  // publish "GUID" (and no serial unless one is given)
    bool removable = true;
    std::uint32_t inquiryLength = 96;
    bool media = true;
    std::uint32_t storageBlocks = 131072;
    std::uint32_t volumes = 2;
    bool mounted = true;
    std::uint32_t vendorBlocks = 262144;
    std::uint32_t partitionFirst = 2048;
    std::uint32_t partitionLast = 133119;
    bool writeDescriptor = true; // block 1 of the vendor area describes the hidden partition
};

// A description of `count` drives laid out from `setup`, numbered 0 up and named disk3, disk4, ...
// False with a sentence in error when the setup cannot be built (a partition that does not fit).
bool describeDrives(int count, const SimDriveSetup& setup, SimDescription& description, std::string& error);
bool describeDrive(int id, const SimDriveSetup& setup, SimDrive& drive, std::string& error);

QByteArray toJson(const SimDescription& description);
// False with a sentence in error when the text is not a valid description.
bool fromJson(const QByteArray& json, SimDescription& description, std::string& error);

} // namespace KivaPlatform::Sim
