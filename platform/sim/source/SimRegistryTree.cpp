/*
 * Turns the description of the simulated drives into a tree of registry nodes, held in a map by
 * key, and answers how the node classes derive from each other. buildRegistryTree starts with the
 * root and hangs a chain of nodes below it for each present drive, entering them through add(),
 * which links parent and child by key. How far the chain goes depends on the drive: it ends early
 * without a medium or without partitions.
 */
#include "SimRegistryTree.h"

#include "DriverProtocol.h"

namespace KivaPlatform::Sim {
namespace {

RegistryProperty text(const std::string& value)
{
    RegistryProperty property;
    property.kind = RegistryProperty::Kind::Text;
    property.text = value;
    return property;
}

RegistryProperty number(std::int64_t value)
{
    RegistryProperty property;
    property.kind = RegistryProperty::Kind::Number;
    property.number = value;
    return property;
}

// Cuts trailing spaces only: "Disk  " becomes "Disk", leading spaces stay, and a value of nothing
// but spaces becomes empty.
std::string trimmed(const std::string& value)
{
    const auto end = value.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : value.substr(0, end + 1);
}

// The parent must be in the tree already: tree[parent] would otherwise make a node without a
// class, and adding the parent afterwards would overwrite its list of children.
void add(SimTree& tree, const std::string& key, const std::string& parent, SimNode node)
{
    node.parent = parent;
    tree[key] = std::move(node);
    tree[parent].children.push_back(key);
}

} // namespace

// Climbs the table one superclass at a time: SimPartitionScheme, IOStorage, IOService,
// IORegistryEntry, then the empty string, which ends the loop. A class missing from the table
// conforms to itself alone, an empty name to nothing.
bool classConformsTo(const std::string& className, const std::string& ancestor)
{
    static const std::map<std::string, std::string> superclass = {
        {Protocol::kDriverClass, "IOService"},
        {Protocol::kMediaClass, "IOStorage"},
        {"IOStorage", "IOService"},
        {"SimBlockStorageDriver", "IOStorage"},
        {"SimPartitionScheme", "IOStorage"},
        {"SimUSBDevice", "IOService"},
        {"IOService", "IORegistryEntry"},
        {"SimRoot", "IORegistryEntry"},
    };
    std::string current = className;
    while (!current.empty()) {
        if (current == ancestor)
            return true;
        const auto it = superclass.find(current);
        current = it == superclass.end() ? std::string() : it->second;
    }
    return false;
}

SimTree buildRegistryTree(const SimDescription& description)
{
    SimTree tree;
    tree["root"].className = "SimRoot";
    for (const SimDrive& drive : description.drives) {
        if (!drive.present)
            continue;
        const std::string id = std::to_string(drive.id);

        SimNode usb;
        usb.className = "SimUSBDevice";
        usb.driveId = drive.id;
        usb.properties["USB Vendor Name"] = text(trimmed(drive.vendor));
        usb.properties["USB Product Name"] = text(trimmed(drive.product));
        usb.properties["idVendor"] = number(drive.usbVendorId);
        usb.properties["idProduct"] = number(drive.usbProductId);
        // Without a serial number the property is absent, not empty, so a search goes on to the
        // next node in its order.
        if (!drive.serial.empty())
            usb.properties["USB Serial Number"] = text(drive.serial);
        if (drive.guid)
            usb.properties["GUID"] = number(*drive.guid);
        add(tree, "usb" + id, "root", usb);

        SimNode service;
        service.className = Protocol::kDriverClass;
        service.driveId = drive.id;
        add(tree, "service" + id, "usb" + id, service);
        if (!drive.media)
            continue;

        SimNode storage;
        storage.className = "SimBlockStorageDriver";
        storage.driveId = drive.id;
        add(tree, "storage" + id, "service" + id, storage);

        SimNode whole;
        whole.className = Protocol::kMediaClass;
        whole.driveId = drive.id;
        whole.properties["BSD Name"] = text(drive.bsdName);
        whole.properties["Size"] = number(std::int64_t(drive.storageBytes()));
        whole.properties["Whole"] = number(1);
        whole.properties["Removable"] = number(drive.removable ? 1 : 0);
        add(tree, "whole" + id, "storage" + id, whole);
        if (drive.partitions.empty())
            continue;

        SimNode scheme;
        scheme.className = "SimPartitionScheme";
        scheme.driveId = drive.id;
        add(tree, "scheme" + id, "whole" + id, scheme);
        for (std::size_t i = 0; i < drive.partitions.size(); ++i) {
            SimNode partition;
            partition.className = Protocol::kMediaClass;
            partition.driveId = drive.id;
            partition.properties["BSD Name"] = text(drive.partitionBsdName(i));
            // The cast makes the product 64 bits wide: 8388608 blocks of 512 bytes are 4294967296
            // bytes, one more than 32 bits can hold.
            partition.properties["Size"] = number(std::int64_t(drive.partitions[i].blocks) * drive.blockSize);
            partition.properties["Whole"] = number(0);
            // Partitions count from 1 in the key: index 0 of drive 3 becomes "part3.1".
            add(tree, "part" + id + "." + std::to_string(i + 1), "scheme" + id, partition);
        }
    }
    return tree;
}

} // namespace KivaPlatform::Sim
