/*
 * Presents the attached drives as trees of nodes (USB device, driver service, disk, partitions)
 * and hands out counted handles to them. matchingServices reads sysfs, builds a new tree on each
 * call and holds the matching nodes; searches and probes then reach nodes by handle through mHeld.
 * A tree is a snapshot, so later changes in sysfs show only in a newer one. Each held entry shares
 * ownership of its whole tree, which keeps parents and children reachable until the last of them
 * is released. mMutex guards mHeld and mNextHandle.
 */
#include "LinuxRegistry.h"

#include "DriverProtocol.h"
#include "ErrnoResult.h"
#include "FailureNote.h"

#include <cstring>
#include <functional>

namespace KivaPlatform {
namespace {

RegistryProperty textProperty(std::string text)
{
    RegistryProperty property;
    property.kind = RegistryProperty::Kind::Text;
    property.text = std::move(text);
    return property;
}

} // namespace

LinuxRegistry::LinuxRegistry(SysfsReader sysfs)
    : mSysfs(std::move(sysfs))
{
}

// The caller must hold mMutex, because the shared counter mNextHandle advances here. Two LUNs of
// one USB device, each with a disk, give one USB node, two services under it and one disk node
// under each service.
std::shared_ptr<LinuxRegistry::Tree> LinuxRegistry::buildTree(const std::vector<ScsiDriveDescription>& drives)
{
    auto tree = std::make_shared<Tree>();
    auto add = [&](Node* parent, const std::string& className) {
        auto node = std::make_unique<Node>();
        node->handle = mNextHandle++;
        if (mNextHandle == 0)
            mNextHandle = 1;
        node->className = className;
        node->parent = parent;
        if (parent)
            parent->children.push_back(node.get());
        // The vector owns the nodes. Its growth moves the unique_ptrs and not the nodes, so the
        // raw parent and child pointers stay valid.
        tree->nodes.push_back(std::move(node));
        return tree->nodes.back().get();
    };

    std::map<std::string, Node*> usbDevices; // one node for the LUNs of one USB device
    for (const auto& drive : drives) {
        Node* usb = nullptr;
        if (!drive.usbDevicePath.empty()) {
            // The first drive on a path finds a null entry and creates the node; later drives
            // reuse it, so the USB serial comes from the first drive listed.
            auto& known = usbDevices[drive.usbDevicePath];
            if (!known) {
                known = add(nullptr, kUsbDeviceClass);
                if (drive.usbSerial)
                    known->properties[kUsbSerialKey] = textProperty(*drive.usbSerial);
            }
            usb = known;
        }
        Node* service = add(usb, Protocol::kDriverClass);
        service->drive = drive;
        // A drive on no USB device (a SCSI or virtual host) is known by its unit serial number.
        if (!usb && drive.unitSerial)
            service->properties[kUsbSerialKey] = textProperty(*drive.unitSerial);
        if (drive.disk) {
            Node* disk = add(service, Protocol::kMediaClass);
            disk->properties[kBsdNameKey] = textProperty(drive.disk->name);
            for (const auto& partition : drive.partitions) {
                Node* media = add(disk, Protocol::kMediaClass);
                media->properties[kBsdNameKey] = textProperty(partition.name);
            }
        }
    }
    return tree;
}

LinuxRegistry::Node* LinuxRegistry::find(RegistryHandle handle)
{
    const auto it = mHeld.find(handle);
    return it == mHeld.end() ? nullptr : it->second.node;
}

void LinuxRegistry::hold(const std::shared_ptr<Tree>& tree, Node* node)
{
    // A new handle gets an empty entry here and then its tree; holding the same handle again only
    // raises the count.
    Held& held = mHeld[node->handle];
    if (!held.tree) {
        held.tree = tree;
        held.node = node;
    }
    ++held.count;
}

int LinuxRegistry::matchingServices(const std::string& className, std::vector<RegistryHandle>& services)
{
    // sysfs is read before the lock is taken, so slow file access does not block other handle
    // calls.
    const auto drives = mSysfs.tavexDrives();
    std::lock_guard lock(mMutex);
    const auto tree = buildTree(drives);
    for (const auto& node : tree->nodes) {
        if (node->className == className) {
            // Every handle added to services needs its own release. If nothing matches, no entry
            // shares the tree and it is freed on return.
            hold(tree, node.get());
            services.push_back(node->handle);
        }
    }
    return kSuccess;
}

bool LinuxRegistry::conformsTo(RegistryHandle object, const std::string& className)
{
    std::lock_guard lock(mMutex);
    const Node* node = find(object);
    return node && node->className == className;
}

// Ancestors and Descendants both begin with the object itself, and the first node that has the key
// wins. A handle that is not held, or a missing key, gives a default-constructed property.
RegistryProperty LinuxRegistry::searchProperty(RegistryHandle object, const std::string& key, SearchScope scope)
{
    std::lock_guard lock(mMutex);
    const Node* start = find(object);
    if (!start)
        return {};
    auto own = [&](const Node* node) -> const RegistryProperty* {
        const auto it = node->properties.find(key);
        return it == node->properties.end() ? nullptr : &it->second;
    };
    switch (scope) {
    case SearchScope::Object:
        if (const auto* property = own(start))
            return *property;
        return {};
    case SearchScope::Ancestors:
        for (const Node* node = start; node; node = node->parent) {
            if (const auto* property = own(node))
                return *property;
        }
        return {};
    case SearchScope::Descendants: {
        std::function<const RegistryProperty*(const Node*)> depthFirst = [&](const Node* node) {
            if (const auto* property = own(node))
                return property;
            for (const Node* child : node->children) {
                if (const auto* property = depthFirst(child))
                    return property;
            }
            return static_cast<const RegistryProperty*>(nullptr);
        };
        if (const auto* property = depthFirst(start))
            return *property;
        return {};
    }
    }
    return {};
}

// Appends the handles below the object, parents before their children and without the object
// itself: a service with one disk and two partitions adds three. Each gains one hold that the
// caller must release.
int LinuxRegistry::descendants(RegistryHandle object, std::vector<RegistryHandle>& result)
{
    std::lock_guard lock(mMutex);
    const auto it = mHeld.find(object);
    if (it == mHeld.end())
        return failWith(kErrorNotFound, "registry object " + std::to_string(object) + " is not held");
    const auto tree = it->second.tree;
    std::function<void(Node*)> depthFirst = [&](Node* node) {
        for (Node* child : node->children) {
            hold(tree, child);
            result.push_back(child->handle);
            depthFirst(child);
        }
    };
    depthFirst(it->second.node);
    return kSuccess;
}

void LinuxRegistry::retain(RegistryHandle object)
{
    std::lock_guard lock(mMutex);
    const auto it = mHeld.find(object);
    if (it != mHeld.end())
        ++it->second.count;
}

void LinuxRegistry::release(RegistryHandle object)
{
    std::lock_guard lock(mMutex);
    const auto it = mHeld.find(object);
    // Erasing the last entry that shares a tree frees that tree and its nodes.
    if (it != mHeld.end() && --it->second.count == 0)
        mHeld.erase(it);
}

int LinuxRegistry::requestProbe(RegistryHandle service)
{
    // driveOf gives back a copy and drops the lock, so the sysfs write below runs unlocked.
    const auto drive = driveOf(service);
    if (!drive)
        return failWith(kErrorNotFound, "registry object " + std::to_string(service) + " is no KIVA drive");
    const int written = mSysfs.rescan(drive->sysfsPath);
    if (written != 0)
        return failWith(resultFromErrno(written), "cannot ask the KIVA drive at SCSI address " + drive->address +
                                                      " to be probed again: " + std::strerror(-written));
    return kSuccess;
}

std::optional<ScsiDriveDescription> LinuxRegistry::driveOf(RegistryHandle service)
{
    std::lock_guard lock(mMutex);
    const Node* node = find(service);
    // Only service nodes are given a drive, so handles of USB and media nodes end here too.
    if (!node || !node->drive)
        return std::nullopt;
    return node->drive;
}

std::size_t LinuxRegistry::heldHandles()
{
    std::lock_guard lock(mMutex);
    // Holds are summed, not entries: one handle held twice and another held once make 3.
    std::size_t count = 0;
    for (const auto& [handle, held] : mHeld)
        count += held.count;
    return count;
}

} // namespace KivaPlatform
