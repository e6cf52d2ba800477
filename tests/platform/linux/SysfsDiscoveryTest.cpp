/*
 * Checks how drives are found in a sysfs tree and shown as registry objects. The first tests feed
 * single attribute texts to the parsers; the later ones build a tree of their own with
 * SysfsFixture and point a SysfsReader, or a LinuxRegistry on top of one, at its root. Several
 * then change or remove parts of the tree to see what a fresh lookup finds and what a handle
 * already held still answers. Registry handles are counted, and whoever receives one must release
 * it.
 */
#include "LinuxFixtures.h"

#include "DriverProtocol.h"
#include "LinuxRegistry.h"
#include "PlatformResult.h"
#include "Sysfs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <string>
#include <vector>

namespace {

using namespace KivaPlatform;
using namespace KivaPlatformTest;

TEST(SysfsAttributes, Values)
{
    // Padding and the newline at the end are cut off, while a space inside the value stays, as the
    // next line shows.
    EXPECT_EQ(attributeValue("Tavex   \n"), "Tavex");
    EXPECT_EQ(attributeValue("KV 0001\n"), "KV 0001");
    EXPECT_EQ(attributeValue(""), "");
    // The whole vendor name must match once its end is trimmed. A longer name such as TavexCo does
    // not pass as a prefix match, nor does a name with a space in front.
    EXPECT_TRUE(isTavexVendor("Tavex   \n"));
    EXPECT_TRUE(isTavexVendor("Tavex"));
    EXPECT_FALSE(isTavexVendor("ATA     \n"));
    EXPECT_FALSE(isTavexVendor("TavexCo \n"));
    EXPECT_FALSE(isTavexVendor(" Tavex  \n"));
    EXPECT_TRUE(isKivaProduct("KIVA drive      \n"));
    EXPECT_TRUE(isKivaProduct("KIVA drive"));
    // The product is compared as a whole too: neither a longer name nor just its first word is
    // enough.
    EXPECT_FALSE(isKivaProduct("KIVA drive 2    \n"));
    EXPECT_FALSE(isKivaProduct("Other disk      \n"));
    EXPECT_FALSE(isKivaProduct("KIVA            \n"));
}

TEST(SysfsAttributes, UnitSerialNumberPages)
{
    using namespace std::string_literals;
    // Byte 1 of a page is its code, 0x80 for the serial number, bytes 2 and 3 are the length, and
    // the text follows. In the padded case the length of 10 covers two spaces, six characters and
    // two zero bytes. The s suffix is needed because an ordinary C string would end at the first
    // zero byte.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"\x00\x80\x00\x06KV0001"s, "KV0001"},
        {"\x00\x80\x00\x0A  KV0001\0\0"s, "KV0001"},       // padded
        {"\x00\x80\x00\x08KV0001"s, "KV0001"},               // length beyond the data read
        {"\x00\x80\x00\x04KV0001"s, "KV00"},                 // the length counts
        {"\x00\x83\x00\x06KV0001"s, std::nullopt},           // another page
        {"\x00\x80\x00\x04    "s, std::nullopt},             // no number
        {"\x00\x80\x00"s, std::nullopt},                      // short
        {""s, std::nullopt},
    };
    // The pages contain zero bytes, so a failure names the page by its size instead of printing
    // it.
    for (const auto& [page, expected] : cases)
        EXPECT_EQ(unitSerialNumber(page), expected) << page.size() << " bytes";
}

TEST(SysfsAttributes, ScsiAddressesAndDeviceNumbers)
{
    ASSERT_TRUE(parseScsiAddress("6:0:0:0"));
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((*parseScsiAddress("12:3:4:5")), (std::array<std::uint32_t, 4>{12, 3, 4, 5}));
    // Hosts and targets are listed beside the devices in the SCSI bus directory, so their names
    // must not pass for addresses. Exactly four numbers are needed, none of them empty.
    for (const char* notAnAddress : {"host6", "target6:0:0", "6:0:0", "6:0:0:0:0", "6:0:0:x", "", "6::0:0"})
        EXPECT_FALSE(parseScsiAddress(notAnAddress)) << notAnAddress;

    EXPECT_EQ(parseDeviceNumber("8:17\n"), (DeviceNumber{8, 17}));
    EXPECT_EQ(parseDeviceNumber("259:0"), (DeviceNumber{259, 0}));
    for (const char* notANumber : {"8", "8:", ":17", "a:b", "8:17:1", ""})
        EXPECT_FALSE(parseDeviceNumber(notANumber)) << notANumber;

    // Packing must be reversible for a minor number above 255, and up to the largest values: 4095
    // is the most that 12 bits hold for the major, 1048575 the most that 20 bits hold for the
    // minor.
    for (const DeviceNumber device : {DeviceNumber{8, 17}, DeviceNumber{259, 3}, DeviceNumber{8, 300}, DeviceNumber{4095, 1048575}})
        EXPECT_EQ(unpackDeviceNumber(*packDeviceNumber(device)), device) << device.text();
    // 0:0 names no device, and a major of 4096 would need a thirteenth bit, so both give no value.
    EXPECT_FALSE(packDeviceNumber({0, 0}));
    EXPECT_FALSE(packDeviceNumber({4096, 0}));
}

// What the registry shows for one drive service: "serial|disk|media..." with "-" for a
// missing property.
std::string describeService(LinuxRegistry& registry, RegistryHandle service)
{
    // Goes by found() and not by the text, so that a property that is there but empty would not be
    // shown as missing.
    auto textOr = [](const RegistryProperty& property) { return property.found() ? property.text : std::string("-"); };
    // The serial number belongs to the USB device above the drive and the name to the disk below
    // it, so the two searches run in opposite directions.
    std::string text = textOr(registry.searchProperty(service, LinuxRegistry::kUsbSerialKey, SearchScope::Ancestors));
    text += "|" + textOr(registry.searchProperty(service, LinuxRegistry::kBsdNameKey, SearchScope::Descendants)) + "|";
    std::vector<RegistryHandle> media;
    EXPECT_EQ(registry.descendants(service, media), kSuccess);
    // Each medium adds a space and its name, the disk first and then its partitions. The default
    // drive comes out as "KV0001|sdb| sdb sdb1 sdb2".
    for (const RegistryHandle object : media) {
        EXPECT_TRUE(registry.conformsTo(object, Protocol::kMediaClass));
        text += " " + textOr(registry.searchProperty(object, LinuxRegistry::kBsdNameKey, SearchScope::Object));
        // Each handle that descendants() hands out has to be released here, or the count in
        // discover() would not return to zero.
        registry.release(object);
    }
    return text;
}

// Looks the tree up with a new registry and describes each service in the order found, so the
// comparisons with the expected lists check the order as well.
std::vector<std::string> discover(const SysfsFixture& sysfs)
{
    LinuxRegistry registry{SysfsReader(sysfs.root())};
    std::vector<RegistryHandle> services;
    EXPECT_EQ(registry.matchingServices(Protocol::kDriverClass, services), kSuccess);
    std::vector<std::string> found;
    for (const RegistryHandle service : services) {
        EXPECT_TRUE(registry.conformsTo(service, Protocol::kDriverClass));
        EXPECT_FALSE(registry.conformsTo(service, Protocol::kMediaClass));
        found.push_back(describeService(registry, service));
        registry.release(service);
    }
    // Every handle was released by now, those of the media included, so any remaining count would
    // be a handle the registry took for itself and kept.
    EXPECT_EQ(registry.heldHandles(), 0u);
    return found;
}

// A drive that can stand beside the default one in the same tree: address, USB port, serial
// number, names and device numbers all differ. Vendor and model keep their defaults, so it is
// still recognized.
FixtureDrive secondDrive()
{
    FixtureDrive drive;
    drive.address = "7:0:0:0";
    drive.usbPort = "1-3";
    drive.serial = "KV0002";
    drive.disk = "sdc";
    drive.diskDevice = {8, 32};
    drive.partitions = {"sdc1"};
    drive.generic = "sg3";
    drive.genericDevice = {21, 3};
    return drive;
}

TEST(SysfsDiscovery, FixtureTrees)
{
    // One tree and what must be found in it: the function fills an empty fixture, and the strings
    // have the format of describeService.
    struct Case
    {
        const char* name;
        std::function<void(SysfsFixture&)> build;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"one drive with two partitions", [](SysfsFixture& s) { s.add({}); }, {"KV0001|sdb| sdb sdb1 sdb2"}},
        {"two drives, listed by SCSI address",
         [](SysfsFixture& s) {
             FixtureDrive later = secondDrive();
             // Addresses are ordered by number: as text, 10:0:0:0 would come before 6:0:0:0. This
             // drive is also added first, so the order of adding cannot produce the expected
             // result either.
             later.address = "10:0:0:0";
             s.add(later);
             s.add({});
         },
         {"KV0001|sdb| sdb sdb1 sdb2", "KV0002|sdc| sdc sdc1"}},
        {"a drive of another vendor is left out",
         [](SysfsFixture& s) {
             FixtureDrive other = secondDrive();
             other.vendor = "Generic ";
             s.add(other);
             s.add({});
             s.addSystemDisk("sda", {8, 0}, {"sda1"});
         },
         {"KV0001|sdb| sdb sdb1 sdb2"}},
        {"a device of the maker that is no KIVA drive is left out",
         [](SysfsFixture& s) {
             FixtureDrive other = secondDrive();
             other.model = "Other disk      ";
             s.add(other);
             s.add({});
         },
         {"KV0001|sdb| sdb sdb1 sdb2"}},
        {"a drive without partitions",
         [](SysfsFixture& s) {
             FixtureDrive drive;
             drive.partitions.clear();
             s.add(drive);
         },
         {"KV0001|sdb| sdb"}},
        {"a USB device without serial",
         [](SysfsFixture& s) {
             FixtureDrive drive;
             // The USB device stays but has no serial attribute; in the next case there is no USB
             // device at all. Both show as "-", and the drive is listed all the same.
             drive.serial.reset();
             s.add(drive);
         },
         {"-|sdb| sdb sdb1 sdb2"}},
        {"a drive on no USB device",
         [](SysfsFixture& s) {
             FixtureDrive drive;
             drive.usbPort.clear();
             s.add(drive);
         },
         {"-|sdb| sdb sdb1 sdb2"}},
        {"a drive on no USB device, known by its unit serial number",
         [](SysfsFixture& s) {
             FixtureDrive drive;
             drive.usbPort.clear();
             const std::string directory = s.add(drive);
             // add() returns the full path while writeAttribute wants one relative to the root, so
             // the root and the slash after it are cut off. The page is given with its size of 16,
             // 4 header bytes and 12 of text, because it contains zero bytes.
             s.writeAttribute(directory.substr(s.root().size() + 1) + "/vpd_pg80",
                              std::string("\x00\x80\x00\x0C  KIVA100001", 16));
         },
         {"KIVA100001|sdb| sdb sdb1 sdb2"}},
        {"the USB serial number comes before the unit serial number",
         [](SysfsFixture& s) {
             // Both numbers are present here, and the USB device's own must win. The unit serial
             // number is only the fallback used in the case above.
             const std::string directory = s.add({});
             s.writeAttribute(directory.substr(s.root().size() + 1) + "/vpd_pg80",
                              std::string("\x00\x80\x00\x04UNIT", 8));
         },
         {"KV0001|sdb| sdb sdb1 sdb2"}},
        {"a drive without block device (no medium name)",
         [](SysfsFixture& s) {
             FixtureDrive drive;
             // Without a disk there is neither a name nor a medium, so both parts stay empty. The
             // drive remains listed as a service.
             drive.disk.clear();
             s.add(drive);
         },
         {"KV0001|-|"}},
        {"no drive at all", [](SysfsFixture&) {}, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A new tree for every case, so that no case sees the drives of an earlier one.
        SysfsFixture sysfs;
        test.build(sysfs);
        EXPECT_EQ(discover(sysfs), test.expected);
    }
}

TEST(SysfsDiscovery, TwoUnitsOfOneUsbDeviceShareIt)
{
    SysfsFixture sysfs;
    sysfs.add({});
    FixtureDrive second = secondDrive();
    second.usbPort = "1-2"; // same USB device, second unit
    second.address = "6:0:0:1";
    // The serial number is that of the shared USB device, which the first drive already set up.
    // The second drive sets none, and yet KV0001 is expected for both.
    second.serial.reset();
    sysfs.add(second);
    EXPECT_EQ(discover(sysfs), (std::vector<std::string>{"KV0001|sdb| sdb sdb1 sdb2", "KV0001|sdc| sdc sdc1"}));
}

TEST(SysfsDiscovery, DescriptionOfADrive)
{
    SysfsFixture sysfs;
    sysfs.add({});
    FixtureDrive noGeneric = secondDrive();
    // Takes away the generic node only; the disk sdc is still there.
    noGeneric.generic.clear();
    sysfs.add(noGeneric);

    const auto drives = SysfsReader(sysfs.root()).tavexDrives();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].address, "6:0:0:0");
    EXPECT_EQ(drives[0].commandNodeName(), "sg2");
    EXPECT_EQ(drives[0].commandNodeDevice(), (DeviceNumber{21, 2}));
    ASSERT_EQ(drives[0].partitions.size(), 2u);
    EXPECT_EQ(drives[0].partitions[1].name, "sdb2");
    // The partition's minor number is the disk's 16 plus its own number 2.
    EXPECT_EQ(drives[0].partitions[1].device, (DeviceNumber{8, 18}));
    EXPECT_EQ(drives[0].partitions[1].partitionNumber, 2);
    // Without a generic node, commands go to the disk's node.
    EXPECT_EQ(drives[1].commandNodeName(), "sdc");
    EXPECT_EQ(drives[1].commandNodeDevice(), (DeviceNumber{8, 32}));
}

// The check before every command finds the node the full description names, and nothing once
// the drive went or another maker's device took its place.
TEST(SysfsDiscovery, CommandNodeMatchesTheDescription)
{
    SysfsFixture sysfs;
    const std::string first = sysfs.add({});
    FixtureDrive noGeneric = secondDrive();
    noGeneric.generic.clear();
    const std::string second = sysfs.add(noGeneric);
    // The three drives cover each kind of command node: the first has a generic node, the second
    // only a disk, and this one neither.
    FixtureDrive noNode = secondDrive();
    noNode.address = "8:0:0:0";
    noNode.generic.clear();
    noNode.disk.clear();
    const std::string third = sysfs.add(noNode);
    const SysfsReader reader(sysfs.root());

    // Compares the short lookup by path with the full description for all three drives, so the two
    // ways of choosing a node cannot drift apart.
    for (const ScsiDriveDescription& drive : reader.tavexDrives()) {
        const auto node = reader.commandNodeAt(drive.sysfsPath);
        ASSERT_TRUE(node) << drive.address;
        EXPECT_EQ(node->name, drive.commandNodeName()) << drive.address;
        EXPECT_EQ(node->device, drive.commandNodeDevice()) << drive.address;
    }
    EXPECT_EQ(reader.commandNodeAt(first)->name, "sg2");
    EXPECT_EQ(reader.commandNodeAt(second)->name, "sdc");
    // A drive that is present but has no node gives a value with an empty name. No value at all is
    // kept for a path without a matching drive, as the checks below show.
    EXPECT_TRUE(reader.commandNodeAt(third)->name.empty());

    // Changing the vendor in place stands for another device that now sits at the same path; the
    // path still exists, but it must no longer count.
    sysfs.writeAttribute(first.substr(sysfs.root().size() + 1) + "/vendor", "Other   \n");
    EXPECT_FALSE(reader.commandNodeAt(first));
    sysfs.remove(second.substr(sysfs.root().size() + 1));
    EXPECT_FALSE(reader.commandNodeAt(second));
}

TEST(SysfsDiscovery, BlockDevicesAndTheirDisk)
{
    SysfsFixture sysfs;
    sysfs.add({});
    // The second disk shares major number 8, so the family lookups below have to go by the disk
    // and not by the major number.
    sysfs.addSystemDisk("sda", {8, 0}, {"sda1", "sda2"});
    const SysfsReader reader(sysfs.root());

    ASSERT_TRUE(reader.blockDevice({8, 17}));
    EXPECT_EQ(reader.blockDevice({8, 17})->name, "sdb1");
    EXPECT_FALSE(reader.blockDevice({8, 99}));

    std::vector<std::string> names;
    // Starts from a partition and still gets the whole disk: first the disk itself, then its
    // partitions, including the one asked about.
    for (const auto& block : reader.diskFamily({8, 18}))
        names.push_back(block.name);
    EXPECT_EQ(names, (std::vector<std::string>{"sdb", "sdb1", "sdb2"}));
    // Asking with the disk's own number gives the same three; an unknown number gives an empty
    // list.
    EXPECT_EQ(reader.diskFamily({8, 16}).size(), 3u);
    EXPECT_TRUE(reader.diskFamily({8, 99}).empty());
}

TEST(LinuxRegistry, HandlesOutliveTheDriveAndCountTheirHolders)
{
    SysfsFixture sysfs;
    const std::string device = sysfs.add({});
    LinuxRegistry registry{SysfsReader(sysfs.root())};

    std::vector<RegistryHandle> services;
    ASSERT_EQ(registry.matchingServices(Protocol::kDriverClass, services), kSuccess);
    ASSERT_EQ(services.size(), 1u);
    const RegistryHandle service = services[0];
    // Adds a second holder to the same handle. heldHandles() counts the holds, so one handle
    // counts as 2.
    registry.retain(service);
    EXPECT_EQ(registry.heldHandles(), 2u);

    // The drive goes: a new lookup finds nothing, the handle still answers.
    sysfs.remove("bus/scsi/devices/6:0:0:0");
    std::vector<RegistryHandle> none;
    ASSERT_EQ(registry.matchingServices(Protocol::kDriverClass, none), kSuccess);
    EXPECT_TRUE(none.empty());
    // The answer comes from what the registry recorded when the handle was made, since the tree no
    // longer lists the drive.
    EXPECT_EQ(registry.searchProperty(service, LinuxRegistry::kBsdNameKey, SearchScope::Descendants).text, "sdb");
    ASSERT_TRUE(registry.driveOf(service));
    EXPECT_EQ(registry.driveOf(service)->sysfsPath, device);

    registry.release(service);
    // One of the two holds is left, so the handle is still valid. Only the release after this one
    // ends it.
    EXPECT_TRUE(registry.conformsTo(service, Protocol::kDriverClass));
    registry.release(service);
    EXPECT_FALSE(registry.conformsTo(service, Protocol::kDriverClass));
    EXPECT_FALSE(registry.searchProperty(service, LinuxRegistry::kBsdNameKey, SearchScope::Descendants).found());
    EXPECT_EQ(registry.heldHandles(), 0u);
    std::vector<RegistryHandle> media;
    // A handle nobody holds any more is unknown to the registry: searches find nothing, and
    // listing its media is an error instead of an empty success.
    EXPECT_EQ(registry.descendants(service, media), kErrorNotFound);
}

TEST(LinuxRegistry, PropertySearchScopes)
{
    SysfsFixture sysfs;
    sysfs.add({});
    LinuxRegistry registry{SysfsReader(sysfs.root())};
    std::vector<RegistryHandle> services;
    registry.matchingServices(Protocol::kDriverClass, services);
    ASSERT_EQ(services.size(), 1u);
    std::vector<RegistryHandle> media;
    registry.descendants(services[0], media);
    // The disk comes first, then its partitions, so index 2 is sdb2 in the checks below.
    ASSERT_EQ(media.size(), 3u);

    // The partition finds the serial only among its ancestors, the service its disk's name only
    // among its descendants, and neither on itself.
    EXPECT_EQ(registry.searchProperty(media[2], LinuxRegistry::kUsbSerialKey, SearchScope::Ancestors).text, "KV0001");
    EXPECT_FALSE(registry.searchProperty(media[2], LinuxRegistry::kUsbSerialKey, SearchScope::Descendants).found());
    EXPECT_FALSE(registry.searchProperty(services[0], LinuxRegistry::kBsdNameKey, SearchScope::Object).found());
    EXPECT_FALSE(registry.searchProperty(services[0], LinuxRegistry::kBsdNameKey, SearchScope::Ancestors).found());
    // A search among ancestors begins at the object itself: the partition finds its own name and
    // not that of the disk above it.
    EXPECT_EQ(registry.searchProperty(media[1], LinuxRegistry::kBsdNameKey, SearchScope::Ancestors).text, "sdb1");
    // Only a drive service leads to a drive description; a medium does not.
    EXPECT_FALSE(registry.driveOf(media[0]));

    // Media are matched by class too.
    std::vector<RegistryHandle> allMedia;
    registry.matchingServices(Protocol::kMediaClass, allMedia);
    EXPECT_EQ(allMedia.size(), 3u);

    // The media were handed out twice, by descendants() and by matchingServices(), and each
    // hand-out needs its own release before the count is zero. The loop goes over pointers so that
    // the vectors are not copied.
    for (const auto list : {&services, &media, &allMedia})
        for (const RegistryHandle handle : *list)
            registry.release(handle);
    EXPECT_EQ(registry.heldHandles(), 0u);
}

TEST(LinuxRegistry, ProbeWritesTheRescanAttribute)
{
    SysfsFixture sysfs;
    const std::string device = sysfs.add({});
    LinuxRegistry registry{SysfsReader(sysfs.root())};
    std::vector<RegistryHandle> services;
    registry.matchingServices(Protocol::kDriverClass, services);
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(registry.requestProbe(services[0]), kSuccess);
    // The attribute is an ordinary file in the fixture, so what the probe wrote can be read back.
    std::ifstream rescan(device + "/rescan");
    std::string written;
    rescan >> written;
    EXPECT_EQ(written, "1");

    // With the device tree gone there is no attribute left to write, so the probe fails although
    // the handle is still held. Handle 0 belongs to no object and fails in the same way.
    sysfs.remove("devices");
    EXPECT_EQ(registry.requestProbe(services[0]), kErrorNotFound);
    EXPECT_EQ(registry.requestProbe(0), kErrorNotFound);
    registry.release(services[0]);
}

} // namespace
