/*
 * Sets up simulated drives as a Linux machine made of temporary files and fake hooks, and installs
 * a LinuxBackend over it as the current backend. The constructor enters the drives in the sysfs
 * tree, the fake nodes and the device number map, then adds the requested mounts, which look their
 * numbers up by name and so must come second. SCSI requests go to the simulator. mMounted holds
 * what is mounted now: writeMountTable turns it into the mountinfo file, and a successful unmount
 * erases from it and writes the file again.
 */
#include "LinuxDrivesFixture.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace KivaPlatformTest {

namespace {

// Blanks separate the fields of mountinfo, so a space inside a path has to be written in octal:
// "My Drive" becomes "My\040Drive". The backslash is escaped too, or it would read as the start of
// such a code.
std::string escaped(const std::string& path)
{
    std::string text;
    for (const char c : path) {
        if (c == ' ')
            text += "\\040";
        else if (c == '\\')
            text += "\\134";
        else
            text += c;
    }
    return text;
}

} // namespace

LinuxDrivesFixture::LinuxDrivesFixture(int drives, const std::vector<Mount>& mounts,
                                       const KivaPlatform::Sim::SimDriveSetup& setup,
                                       const KivaTest::SimulatorFixture::Adjust& adjust)
{
    KivaPlatform::Sim::SimDriveSetup unmounted = setup;
    unmounted.mounted = false; // the Linux side keeps its own mount table
    mSim = std::make_unique<KivaTest::SimulatorFixture>(drives, unmounted, adjust);
    mFirmware = std::make_unique<SimulatedSgIo>(mSim->backend());
    const auto description = mSim->description();

    std::map<std::string, std::size_t> driveOfNode;
    for (int i = 0; i < drives; ++i) {
        FixtureDrive drive;
        drive.address = std::to_string(6 + i) + ":0:0:0";
        drive.usbPort = "1-" + std::to_string(2 + i);
        drive.serial = "KV000" + std::to_string(1 + i);
        drive.disk = std::string("sd") + char('b' + i);
        // Each sd disk owns 16 minors: i = 0 gives sdb 8:16, i = 1 gives sdc 8:32 with partitions
        // from 8:33. 8:0 stays free for sda.
        drive.diskDevice = {8, std::uint32_t(16 * (1 + i))};
        // FixtureDrive starts out with sdb1 and sdb2, which would otherwise stay in front of the
        // simulated partitions.
        drive.partitions.clear();
        for (std::size_t p = 0; p < description.drives[i].partitions.size(); ++p)
            drive.partitions.push_back(drive.disk + std::to_string(p + 1));
        drive.generic = "sg" + std::to_string(2 + i);
        drive.genericDevice = {21, std::uint32_t(2 + i)};
        mSysfs.add(drive);

        mSystem.nodes["/dev/" + drive.generic] = {0, drive.genericDevice};
        driveOfNode["/dev/" + drive.generic] = std::size_t(i);
        mSystem.nodes["/dev/" + drive.disk] = {0, drive.diskDevice};
        mDevices[drive.disk] = drive.diskDevice;
        for (std::size_t p = 0; p < drive.partitions.size(); ++p)
            mDevices[drive.partitions[p]] = {8, drive.diskDevice.minor + std::uint32_t(p + 1)};
    }
    for (const auto& mount : mounts) {
        const std::string point = mFiles.path() + "/media/" + mount.folder;
        fs::create_directories(point);
        mMountPoints[mount.bsdName] = point;
        mMounted[mount.bsdName] = true;
        // at() throws for a name that is no disk or partition of the drives added above.
        mSystem.fileSystemDevices[point] = mDevices.at(mount.bsdName);
        mSystem.sizes[point] = {4096, 2000, 500};
    }
    writeMountTable();

    // Descriptor to node path to simulator index: a descriptor open on /dev/sg3 reaches drive 1.
    // The map is a local of the constructor, so the hook keeps a copy.
    mSystem.onSgIo = [this, driveOfNode](int fd, sg_io_hdr& request) {
        return mFirmware->run(driveOfNode.at(mSystem.openDescriptors.at(fd)), request);
    };
    mSystem.onUnmount = [this](const std::string& point) {
        // Looked up before anything is changed, so a refused mount point stays mounted and in the
        // table.
        if (const auto refused = mRefused.find(point); refused != mRefused.end())
            return refused->second;
        for (auto it = mMounted.begin(); it != mMounted.end(); ++it) {
            if (mMountPoints[it->first] == point) {
                // The erase invalidates the iterator, so the loop must be left here. mMountPoints
                // keeps its entry, and mountPoint() still answers after the unmount.
                mMounted.erase(it);
                writeMountTable();
                return 0;
            }
        }
        return -EINVAL;
    };

    KivaPlatform::LinuxBackendPaths paths;
    paths.sysfsRoot = mSysfs.root();
    paths.mountTable = mFiles.path() + "/mountinfo";
    paths.ruleDirectories = {ruleDirectory()};
    paths.resourcesDirectory = resourcesDirectory();
    fs::create_directories(lockDirectory());
    fs::permissions(lockDirectory(), fs::perms::all | fs::perms::sticky_bit);
    // The hooks point into mSystem, which therefore has to outlive the backend.
    mBackend = std::make_shared<KivaPlatform::LinuxBackend>(paths, mSystem.hooks());
    KivaPlatform::setCurrentBackend(mBackend);
}

LinuxDrivesFixture::~LinuxDrivesFixture()
{
    // Taken down from the user to the used: the backend leaves its global place first, and the
    // simulator goes last because mFirmware was built on its backend.
    KivaPlatform::setCurrentBackend(nullptr);
    mBackend.reset();
    mFirmware.reset();
    mSim.reset();
}

std::string LinuxDrivesFixture::mountPoint(const std::string& bsdName) const
{
    const auto it = mMountPoints.find(bsdName);
    return it == mMountPoints.end() ? std::string() : it->second;
}

void LinuxDrivesFixture::writeMountTable()
{
    std::string table = "1 0 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
    int id = 100;
    for (const auto& [name, mounted] : mMounted) {
        const DeviceNumber device = mDevices.at(name);
        table += std::to_string(id++) + " 1 " + device.text() + " / " + escaped(mMountPoints.at(name)) +
                 " rw,nosuid,nodev shared:300 - vfat /dev/" + name + " rw\n";
    }
    mFiles.write("mountinfo", table);
}

} // namespace KivaPlatformTest
