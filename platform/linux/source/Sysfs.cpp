#include "Sysfs.h"

#include "ByteOrder.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace KivaPlatform {
namespace {

// Attributes are a few bytes long; a limit keeps a wrong root from reading a huge file.
constexpr std::size_t kAttributeLimit = 4096;

// Returns the bytes untrimmed, as text attributes and the binary serial number page share this
// reader. An attribute that opens but delivers nothing gives an empty string, not nullopt.
std::optional<std::string> readAttribute(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text(kAttributeLimit, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Reaching the end early sets the stream's fail state, but gcount still tells how much
    // arrived: "8:16\n" shrinks the buffer from 4096 bytes to 5.
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

bool isDirectory(const fs::path& path)
{
    // The error code overload makes an entry that has just disappeared count as false instead of
    // throwing; a drive can be unplugged during a scan.
    std::error_code error;
    return fs::is_directory(path, error);
}

bool pathExists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

// The sub-directories of a directory, sorted by name; none when it cannot be read.
std::vector<fs::path> subdirectories(const fs::path& directory)
{
    std::vector<fs::path> result;
    std::error_code error;
    // An error ends the loop, and the entries collected until then are kept.
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        if (isDirectory(it->path()))
            result.push_back(it->path());
    }
    // Directory order is unspecified, so sorting makes results repeatable. The order is textual:
    // "sda10" comes before "sda2".
    std::sort(result.begin(), result.end());
    return result;
}

// Callers tell a whole disk by partition number 0, which is what a missing "partition" attribute
// leaves. One that is present but malformed rejects the device, so that a partition never passes
// for a disk.
std::optional<BlockDeviceDescription> readBlockDevice(const fs::path& directory)
{
    const auto dev = readAttribute(directory / "dev");
    const auto number = dev ? parseDeviceNumber(*dev) : std::nullopt;
    if (!number)
        return std::nullopt;
    BlockDeviceDescription block;
    block.name = directory.filename().string();
    block.device = *number;
    if (const auto partition = readAttribute(directory / "partition")) {
        const std::string value = attributeValue(*partition);
        int partitionNumber = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), partitionNumber);
        // The number must fill the whole trimmed value: "3\n" gives 3, while "3x", "0" and an
        // empty value are refused.
        if (error != std::errc() || end != value.data() + value.size() || partitionNumber <= 0)
            return std::nullopt;
        block.partitionNumber = partitionNumber;
    }
    return block;
}

std::vector<BlockDeviceDescription> partitionsOf(const fs::path& diskDirectory)
{
    std::vector<BlockDeviceDescription> partitions;
    for (const auto& child : subdirectories(diskDirectory)) {
        // A disk's directory also holds children such as "queue". Without this test, one with a
        // "dev" attribute would be listed as partition 0.
        if (!pathExists(child / "partition"))
            continue;
        if (auto partition = readBlockDevice(child))
            partitions.push_back(std::move(*partition));
    }
    // Numeric order puts partition 2 before partition 10, which the order by name does not.
    std::stable_sort(partitions.begin(), partitions.end(),
                     [](const auto& a, const auto& b) { return a.partitionNumber < b.partitionNumber; });
    return partitions;
}

fs::path canonicalOrEmpty(const fs::path& path)
{
    std::error_code error;
    fs::path result = fs::canonical(path, error);
    return error ? fs::path() : result;
}

} // namespace

// Trims the end only; blanks in front or inside stay. "1.00  \n" becomes "1.00", and a value of
// nothing but padding becomes empty.
std::string attributeValue(std::string_view raw)
{
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\0'))
        raw.remove_suffix(1);
    return std::string(raw);
}

bool isTavexVendor(std::string_view vendorAttribute)
{
    // SCSI pads the vendor field to eight characters, hence the trimming; the comparison is then
    // exact, including case.
    return attributeValue(vendorAttribute) == "Tavex";
}

bool isKivaProduct(std::string_view modelAttribute)
{
    return attributeValue(modelAttribute) == "KIVA drive";
}

// Accepts exactly four decimal numbers joined by colons: "6:0:0:1" gives {6, 0, 0, 1}. Names such
// as "host6", "target6:0:0" or "6:0:0" fail, which is how tavexDrives skips the entries that are
// not devices.
std::optional<std::array<std::uint32_t, 4>> parseScsiAddress(std::string_view name)
{
    std::array<std::uint32_t, 4> address{};
    const char* position = name.data();
    const char* const end = name.data() + name.size();
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (i > 0) {
            if (position == end || *position != ':')
                return std::nullopt;
            ++position;
        }
        const auto [next, error] = std::from_chars(position, end, address[i]);
        // An empty field as in "6::0:0", a sign, or a value above 4294967295 ends up here.
        if (error != std::errc() || next == position)
            return std::nullopt;
        position = next;
    }
    if (position != end)
        return std::nullopt;
    return address;
}

std::string ScsiDriveDescription::commandNodeName() const
{
    if (!genericName.empty())
        return genericName;
    return disk ? disk->name : std::string();
}

std::optional<DeviceNumber> ScsiDriveDescription::commandNodeDevice() const
{
    // Tests the name, as commandNodeName does, so that both describe the same node. A generic node
    // without a readable number gives nullopt, not the disk's number.
    if (!genericName.empty())
        return genericDevice;
    return disk ? std::optional<DeviceNumber>(disk->device) : std::nullopt;
}

SysfsReader::SysfsReader(std::string root)
    : mRoot(std::move(root))
{
}

std::vector<ScsiDriveDescription> SysfsReader::tavexDrives() const
{
    struct Found
    {
        std::array<std::uint32_t, 4> address;
        ScsiDriveDescription drive;
    };
    std::vector<Found> found;
    std::error_code error;
    const fs::path devices = fs::path(mRoot) / "bus" / "scsi" / "devices";
    for (fs::directory_iterator it(devices, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const auto address = parseScsiAddress(name);
        if (!address)
            continue;
        // The entries are links; describe needs the real path, since it looks for the USB device
        // among the parent directories.
        const fs::path real = canonicalOrEmpty(it->path());
        if (real.empty())
            continue;
        if (auto drive = describe(real.string(), name))
            found.push_back({*address, std::move(*drive)});
    }
    // Compares the numbers, not the names, so 2:0:0:0 comes before 10:0:0:0.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.address < b.address; });
    std::vector<ScsiDriveDescription> drives;
    for (auto& entry : found)
        drives.push_back(std::move(entry.drive));
    return drives;
}

std::optional<std::string> unitSerialNumber(std::string_view page)
{
    if (page.size() < 4 || std::uint8_t(page[1]) != 0x80)
        return std::nullopt;
    const std::size_t length = getBigEndian16(reinterpret_cast<const std::uint8_t*>(page.data()) + 2);
    std::string_view number = page.substr(4, length);
    while (!number.empty() && (number.front() == ' ' || number.front() == '\0'))
        number.remove_prefix(1);
    while (!number.empty() && (number.back() == ' ' || number.back() == '\0'))
        number.remove_suffix(1);
    if (number.empty())
        return std::nullopt;
    return std::string(number);
}

std::optional<CommandNode> SysfsReader::commandNodeAt(const std::string& sysfsPath) const
{
    if (!isTavexDevice(sysfsPath))
        return std::nullopt;
    if (auto generic = genericNode(sysfsPath))
        return generic;
    // Without a generic node, commands go to the whole disk: rare enough to read it all.
    const auto drive = describe(sysfsPath, fs::path(sysfsPath).filename().string());
    if (!drive)
        return std::nullopt;
    // With neither a generic node nor a disk, the name is empty and the number unset, so a
    // returned node still needs checking.
    return CommandNode{drive->commandNodeName(), drive->commandNodeDevice()};
}

bool SysfsReader::isTavexDevice(const std::string& sysfsPath) const
{
    const auto vendor = readAttribute(fs::path(sysfsPath) / "vendor");
    const auto model = readAttribute(fs::path(sysfsPath) / "model");
    return vendor && isTavexVendor(*vendor) && model && isKivaProduct(*model);
}

// Takes the first node by name. If its "dev" cannot be parsed, the name is still returned, without
// a number.
std::optional<CommandNode> SysfsReader::genericNode(const std::string& sysfsPath) const
{
    for (const auto& generic : subdirectories(fs::path(sysfsPath) / "scsi_generic")) {
        const auto dev = readAttribute(generic / "dev");
        return CommandNode{generic.filename().string(), dev ? parseDeviceNumber(*dev) : std::nullopt};
    }
    return std::nullopt;
}

// Only the vendor check refuses a device; other missing parts leave their fields unset. The path
// must already be resolved, as parents are found by shortening it.
std::optional<ScsiDriveDescription> SysfsReader::describe(const std::string& sysfsPath, const std::string& address) const
{
    const fs::path directory(sysfsPath);
    if (!isTavexDevice(sysfsPath))
        return std::nullopt;

    ScsiDriveDescription drive;
    drive.address = address;
    drive.sysfsPath = sysfsPath;

    if (const auto generic = genericNode(sysfsPath)) {
        drive.genericName = generic->name;
        drive.genericDevice = generic->device;
    }
    for (const auto& block : subdirectories(directory / "block")) {
        if (auto disk = readBlockDevice(block); disk && disk->partitionNumber == 0) {
            drive.disk = std::move(disk);
            drive.partitions = partitionsOf(block);
            break;
        }
    }

    // The USB device is the nearest directory above with a vendor id; its interface and the
    // SCSI host and target lie in between.
    const fs::path root = canonicalOrEmpty(mRoot);
    // The root is resolved to be comparable with the resolved device path. The root_path test ends
    // the walk even if that failed, since the parent of "/" is "/" again.
    for (fs::path up = directory.parent_path(); !up.empty() && up != root && up != up.root_path();
         up = up.parent_path()) {
        if (pathExists(up / "idVendor")) {
            drive.usbDevicePath = up.string();
            if (const auto serial = readAttribute(up / "serial"))
                drive.usbSerial = attributeValue(*serial);
            break;
        }
    }
    if (const auto page = readAttribute(directory / "vpd_pg80"))
        drive.unitSerial = unitSerialNumber(*page);
    return drive;
}

std::optional<BlockDeviceDescription> SysfsReader::blockDevice(DeviceNumber device) const
{
    const fs::path directory = canonicalOrEmpty(fs::path(mRoot) / "dev" / "block" / device.text());
    if (directory.empty())
        return std::nullopt;
    auto block = readBlockDevice(directory);
    // The number read back must match the one asked for, in case the directory now belongs to
    // another device.
    if (!block || block->device != device)
        return std::nullopt;
    return block;
}

std::vector<BlockDeviceDescription> SysfsReader::diskFamily(DeviceNumber device) const
{
    fs::path directory = canonicalOrEmpty(fs::path(mRoot) / "dev" / "block" / device.text());
    if (directory.empty())
        return {};
    // A partition's directory lies directly inside its disk's. Asked for sda1, this moves up to
    // sda, and the result is sda followed by its partitions in numeric order.
    if (pathExists(directory / "partition"))
        directory = directory.parent_path();
    auto disk = readBlockDevice(directory);
    if (!disk || disk->partitionNumber != 0)
        return {};
    std::vector<BlockDeviceDescription> family{std::move(*disk)};
    for (auto& partition : partitionsOf(directory))
        family.push_back(std::move(partition));
    return family;
}

// Returns 0 or a negative errno value.
int SysfsReader::rescan(const std::string& sysfsPath) const
{
    const std::string path = sysfsPath + "/rescan";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    // errno is saved before close, which may overwrite it.
    const int result = ::write(fd, "1", 1) == 1 ? 0 : -errno;
    ::close(fd);
    return result;
}

} // namespace KivaPlatform
