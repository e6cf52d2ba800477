// What sysfs says about the maker's drives and about block devices. The attribute parsers are
// pure; SysfsReader does the reading, under a root that tests point at a fixture tree.
#pragma once

#include "DeviceNumber.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KivaPlatform {

// An attribute's value without the line end and the padding after it ("Tavex   \n" -> "Tavex").
std::string attributeValue(std::string_view raw);

// Whether the INQUIRY vendor a SCSI device shows in sysfs is the maker's.
bool isTavexVendor(std::string_view vendorAttribute);

// Whether the INQUIRY product a SCSI device shows in sysfs is the KIVA drive's. Only such devices
// of the maker are the backend's drives: the ones the updater lists and the access rule opens.
bool isKivaProduct(std::string_view modelAttribute);

// The serial number in a unit serial number page as the kernel keeps it (vpd_pg80: page code
// 0x80 at byte 1, length at bytes 2-3, the number after), spaces and NULs around it removed;
// nullopt for another page, a short one or an empty number.
std::optional<std::string> unitSerialNumber(std::string_view page);

// "host:channel:target:lun", as the SCSI devices are named; nullopt for hosts, targets and others.
std::optional<std::array<std::uint32_t, 4>> parseScsiAddress(std::string_view name);

struct BlockDeviceDescription
{
    std::string name; // kernel name, such as "sdb" or "sdb1"
    DeviceNumber device;
    int partitionNumber = 0; // 0 for the whole disk
};

struct ScsiDriveDescription
{
    std::string address;      // "6:0:0:0"
    std::string sysfsPath;    // the SCSI device's directory, symbolic links resolved
    std::string genericName;  // "sg2", empty without a SCSI generic node
    std::optional<DeviceNumber> genericDevice;
    std::optional<BlockDeviceDescription> disk;
    std::vector<BlockDeviceDescription> partitions; // by partition number
    std::string usbDevicePath; // empty when no USB device is above the SCSI device
    std::optional<std::string> usbSerial;
    std::optional<std::string> unitSerial; // from the unit serial number page, when the device has one

    // The node commands go to: the generic node, else the disk's node; empty with neither.
    std::string commandNodeName() const;
    std::optional<DeviceNumber> commandNodeDevice() const;
};

struct CommandNode
{
    std::string name;
    std::optional<DeviceNumber> device;
};

class SysfsReader
{
public:
    explicit SysfsReader(std::string root);

    const std::string& root() const { return mRoot; }

    // Every SCSI device of the maker, ordered by SCSI address.
    std::vector<ScsiDriveDescription> tavexDrives() const;

    // The node that commands for the maker's drive in this SCSI device directory go to (name
    // and device number; either may be missing), with the few reads a check before every
    // command can afford; nullopt when the drive is gone or no longer the maker's.
    std::optional<CommandNode> commandNodeAt(const std::string& sysfsPath) const;

    // The block device with this number; nullopt when sysfs knows none.
    std::optional<BlockDeviceDescription> blockDevice(DeviceNumber device) const;

    // The whole disk holding a block device (itself when it is one) and each of its partitions.
    std::vector<BlockDeviceDescription> diskFamily(DeviceNumber device) const;

    // Asks the SCSI layer to probe the device in this directory again; 0 or -errno.
    int rescan(const std::string& sysfsPath) const;

private:
    std::optional<ScsiDriveDescription> describe(const std::string& sysfsPath, const std::string& address) const;
    // False when the directory holds no SCSI device of the maker (any more).
    bool isTavexDevice(const std::string& sysfsPath) const;
    // The generic node of the SCSI device in this directory; nullopt when it has none.
    std::optional<CommandNode> genericNode(const std::string& sysfsPath) const;

    std::string mRoot;
};

} // namespace KivaPlatform
