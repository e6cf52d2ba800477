/*
 * Supplies what the Linux backend reads and calls in a form that tests can change: a temporary
 * directory, a sysfs tree written into it, and hooks that answer from maps. SysfsFixture writes a
 * device as a directory of attribute files and then links to it from class, bus and dev, so that a
 * disk can be found by name, SCSI address or device number. FakeSystem's hooks consult its public
 * members on each call, so a test may alter them after hooks(). Descriptors connect those hooks:
 * opening or locking a path hands one out, and the device and close hooks start from it.
 */
#include "LinuxFixtures.h"

#include <cerrno>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace KivaPlatformTest {

TemporaryDirectory::TemporaryDirectory()
{
    std::string pattern = (fs::temp_directory_path() / "kiva-linux-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs the writable buffer of a non-const string.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary directory");
    // Symbolic links in the temporary path are resolved, so paths built from path() match those
    // that come back resolved.
    mPath = fs::canonical(pattern).string();
}

TemporaryDirectory::~TemporaryDirectory()
{
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code error;
    fs::remove_all(mPath, error);
}

std::string TemporaryDirectory::write(const std::string& relative, const std::string& content) const
{
    const fs::path path = fs::path(mPath) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

namespace {

const std::string kPciPath = "devices/pci0000:00/0000:00:14.0";

// "6:0:0:0" gives "6".
std::string hostOf(const std::string& address)
{
    return address.substr(0, address.find(':'));
}

// "6:0:0:0" gives "6:0:0", the address without its last number.
std::string targetOf(const std::string& address)
{
    return address.substr(0, address.rfind(':'));
}

} // namespace

// The directories exist even with no drive added, so listing them finds them empty rather than
// missing.
SysfsFixture::SysfsFixture()
{
    fs::create_directories(fs::path(root()) / "class" / "block");
    fs::create_directories(fs::path(root()) / "bus" / "scsi" / "devices");
    fs::create_directories(fs::path(root()) / "dev" / "block");
}

// Links are relative, as in the kernel's sysfs: class/block/sdb starts with ../../devices.
// Creating a link that already exists throws, so a disk name or device number can be used once per
// tree.
void SysfsFixture::link(const std::string& linkRelative, const std::string& targetRelative)
{
    const fs::path link = fs::path(root()) / linkRelative;
    const fs::path target = fs::path(root()) / targetRelative;
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(fs::relative(target, link.parent_path()), link);
}

void SysfsFixture::writeAttribute(const std::string& relative, const std::string& content)
{
    mDirectory.write(relative, content);
}

// Links are not followed: removing one leaves the device's directory, and removing the directory
// leaves its links dangling.
void SysfsFixture::remove(const std::string& relative)
{
    fs::remove_all(fs::path(root()) / relative);
}

void SysfsFixture::addBlockDevice(const std::string& directory, const std::string& name, DeviceNumber device,
                                  const std::vector<std::string>& partitions)
{
    const std::string disk = directory + "/" + name;
    writeAttribute(disk + "/dev", device.text() + "\n");
    // sysfs counts in sectors of 512 bytes, so this is about 1 TB.
    writeAttribute(disk + "/size", "1953525168\n");
    link("dev/block/" + device.text(), disk);
    link("class/block/" + name, disk);
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        const std::string partition = disk + "/" + partitions[i];
        // Partition minors follow the disk's: 8:16 with two partitions gives 8:17 and 8:18.
        const DeviceNumber number{device.major, device.minor + static_cast<std::uint32_t>(i) + 1};
        writeAttribute(partition + "/dev", number.text() + "\n");
        // This attribute tells a partition from the other subdirectories of a disk.
        writeAttribute(partition + "/partition", std::to_string(i + 1) + "\n");
        link("dev/block/" + number.text(), partition);
        link("class/block/" + partitions[i], partition);
    }
    // Directories of a disk that are not partitions.
    fs::create_directories(fs::path(root()) / disk / "queue");
    fs::create_directories(fs::path(root()) / disk / "power");
}

// Nests the directories as the kernel does, for example
// usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0. An empty usbPort puts the host under a platform
// device, with no USB device above it. Returns the full path of the SCSI device directory.
std::string SysfsFixture::add(const FixtureDrive& drive)
{
    std::string parent;
    if (drive.usbPort.empty()) {
        parent = "devices/platform/ata-bridge";
    } else {
        const std::string usb = kPciPath + "/usb1/" + drive.usbPort;
        // The hub has a vendor too, so a walk upwards from the drive meets two and must take the
        // nearer one.
        writeAttribute(kPciPath + "/usb1/idVendor", "1d6b\n"); // the root hub
        writeAttribute(usb + "/idVendor", "1a2b\n");
        writeAttribute(usb + "/idProduct", "0001\n");
        // Without a serial the attribute file is missing altogether, not empty.
        if (drive.serial)
            writeAttribute(usb + "/serial", *drive.serial + "\n");
        parent = usb + "/" + drive.usbPort + ":1.0";
        writeAttribute(parent + "/bInterfaceClass", "08\n");
    }
    const std::string host = parent + "/host" + hostOf(drive.address);
    const std::string target = host + "/target" + targetOf(drive.address);
    const std::string device = target + "/" + drive.address;
    writeAttribute(device + "/vendor", drive.vendor + "\n");
    writeAttribute(device + "/model", drive.model + "\n");
    writeAttribute(device + "/type", "0\n");
    writeAttribute(device + "/rescan", "");
    if (!drive.generic.empty())
        writeAttribute(device + "/scsi_generic/" + drive.generic + "/dev", drive.genericDevice.text() + "\n");
    if (!drive.disk.empty())
        addBlockDevice(device + "/block", drive.disk, drive.diskDevice, drive.partitions);

    // The bus lists hosts and targets beside the devices.
    const std::string bus = "bus/scsi/devices/";
    // Drives such as 6:0:0:0 and 6:0:0:1 share host and target, and link() would throw the second
    // time. The check follows the link, so it relies on the directories having been written above.
    if (!fs::exists(fs::path(root()) / bus / ("host" + hostOf(drive.address))))
        link(bus + "host" + hostOf(drive.address), host);
    if (!fs::exists(fs::path(root()) / bus / ("target" + targetOf(drive.address))))
        link(bus + "target" + targetOf(drive.address), target);
    link(bus + drive.address, device);
    return (fs::path(root()) / device).string();
}

void SysfsFixture::addSystemDisk(const std::string& name, DeviceNumber device, const std::vector<std::string>& partitions)
{
    // The address is fixed, so a tree can take one such disk.
    const std::string directory = kPciPath + "/ata1/host0/target0:0:0/0:0:0:0";
    writeAttribute(directory + "/vendor", "ATA     \n");
    link("bus/scsi/devices/0:0:0:0", directory);
    addBlockDevice(directory + "/block", name, device, partitions);
}

// The hooks capture this, so the FakeSystem must stay in place for as long as they are in use.
std::shared_ptr<const KivaPlatform::LinuxSystem> FakeSystem::hooks()
{
    auto system = std::make_shared<KivaPlatform::LinuxSystem>();
    system->openDevice = [this](const std::string& path) {
        const auto it = nodes.find(path);
        if (it == nodes.end())
            return -ENOENT;
        if (it->second.openError != 0)
            return it->second.openError;
        // Numbers are not reused, so a descriptor used after its close gets -EBADF rather than
        // another node.
        const int fd = nextDescriptor++;
        openDescriptors[fd] = path;
        return fd;
    };
    system->holdDisk = system->openDevice;
    // Takes a copy of the open hook; capturing the shared pointer inside its own object would keep
    // it alive forever. The lock is checked first, so a second caller gets the holder's pid and no
    // descriptor. A failed open records no lock and its error is passed on.
    system->lockNode = [this, open = system->openDevice](const std::string& path, long& holder) {
        holder = 0;
        if (lockedNodes.contains(path)) {
            holder = ::getpid();
            return -EWOULDBLOCK;
        }
        const int fd = open(path);
        if (fd >= 0)
            lockedNodes[path] = fd;
        return fd;
    };
    system->close = [this](int fd) {
        // The lock goes with the descriptor that took it, as a kernel file lock does; closing
        // another descriptor of the same node leaves it held.
        std::erase_if(lockedNodes, [fd](const auto& lock) { return lock.second == fd; });
        return openDescriptors.erase(fd) == 1 ? 0 : -EBADF;
    };
    system->deviceOfNode = [this](int fd, DeviceNumber& device) {
        const auto it = openDescriptors.find(fd);
        if (it == openDescriptors.end())
            return -EBADF;
        const auto& node = nodes.at(it->second);
        // A node entered without a device number acts as a plain file.
        if (!node.device)
            return -ENODEV;
        device = *node.device;
        return 0;
    };
    system->sgIo = [this](int fd, sg_io_hdr& request) { return onSgIo ? onSgIo(fd, request) : -ENOTTY; };
    system->transferLimit = [this](int fd, int wanted) { return onTransferLimit ? onTransferLimit(fd, wanted) : -ENOTTY; };
    system->fileSystemDeviceOf = [this](const std::string& path, DeviceNumber& device) {
        const auto it = fileSystemDevices.find(path);
        if (it == fileSystemDevices.end())
            return -ENOENT;
        device = it->second;
        return 0;
    };
    system->fileSystemSize = [this](const std::string& path, KivaPlatform::FileSystemSize& size) {
        const auto it = sizes.find(path);
        if (it == sizes.end())
            return -EACCES;
        size = it->second;
        return 0;
    };
    system->syncFileSystem = [this](const std::string& path) {
        calls.push_back("sync " + path);
        return 0;
    };
    system->unmount = [this](const std::string& path) {
        // Recorded before the handler answers, so refused attempts are listed as well.
        calls.push_back("unmount " + path);
        return onUnmount ? onUnmount(path) : 0;
    };
    system->runProgram = [this](const std::vector<std::string>& argv, bool wait) {
        std::string call = wait ? "run" : "start";
        // Brackets keep the argument boundaries visible: {"a", "b c"} without waiting is recorded
        // as "start [a] [b c]".
        for (const auto& argument : argv)
            call += " [" + argument + "]";
        calls.push_back(call);
        return onRun ? onRun(argv) : 0;
    };
    return system;
}

} // namespace KivaPlatformTest
