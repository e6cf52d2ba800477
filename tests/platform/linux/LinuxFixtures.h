// Fixtures for the Linux backend's tests: a temporary directory, a sysfs tree laid out as the
// kernel lays out USB drives, and system-call hooks that answer from memory.
#pragma once

#include "DeviceNumber.h"
#include "LinuxSystem.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KivaPlatformTest {

using KivaPlatform::DeviceNumber;

class TemporaryDirectory
{
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return mPath; }
    // Writes a file below the directory, making the folders on the way.
    std::string write(const std::string& relative, const std::string& content) const;

private:
    std::string mPath;
};

struct FixtureDrive
{
    std::string address = "6:0:0:0";
    std::string vendor = "Tavex   ";
    std::string model = "KIVA drive      ";
    std::string usbPort = "1-2";                 // empty: no USB device above the SCSI device
    std::optional<std::string> serial = "KV0001"; // the USB device's serial attribute
    std::string disk = "sdb";                     // empty: no block device
    DeviceNumber diskDevice{8, 16};
    std::vector<std::string> partitions = {"sdb1", "sdb2"}; // numbered 1, 2, ... in this order
    std::string generic = "sg2";                  // empty: no SCSI generic node
    DeviceNumber genericDevice{21, 2};
};

// A sysfs tree in a temporary directory.
class SysfsFixture
{
public:
    SysfsFixture();

    const std::string& root() const { return mDirectory.path(); }

    // The SCSI device directory of the drive.
    std::string add(const FixtureDrive& drive);
    // A disk outside any drive of the maker, with partitions numbered from 1.
    void addSystemDisk(const std::string& name, DeviceNumber device, const std::vector<std::string>& partitions);
    void remove(const std::string& relative);
    void writeAttribute(const std::string& relative, const std::string& content);

private:
    void addBlockDevice(const std::string& directory, const std::string& name, DeviceNumber device,
                        const std::vector<std::string>& partitions);
    void link(const std::string& linkRelative, const std::string& targetRelative);

    TemporaryDirectory mDirectory;
};

// Hooks answering from memory: device nodes, file systems and programs.
struct FakeSystem
{
    struct Node
    {
        int openError = 0; // negated errno returned by open (and by holding a disk's node)
        std::optional<DeviceNumber> device;
    };
    std::map<std::string, Node> nodes;           // by path
    std::map<int, std::string> openDescriptors;  // fd -> path
    std::map<std::string, int> lockedNodes;      // path -> the descriptor holding its lock
    int nextDescriptor = 100;

    std::map<std::string, KivaPlatform::FileSystemSize> sizes; // by mount point
    std::map<std::string, DeviceNumber> fileSystemDevices;     // by path
    std::vector<std::string> calls;                            // "sync X", "unmount X", "run a b c"
    std::function<int(const std::string&)> onUnmount;          // default: 0
    std::function<int(const std::vector<std::string>&)> onRun; // default: 0
    std::function<int(int, sg_io_hdr&)> onSgIo;                // default: -ENOTTY
    std::function<int(int, int)> onTransferLimit;              // default: -ENOTTY

    std::shared_ptr<const KivaPlatform::LinuxSystem> hooks();
};

} // namespace KivaPlatformTest
