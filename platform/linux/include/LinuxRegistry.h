// The device registry built from sysfs: for each of the maker's drives its USB device (with the
// "USB Serial Number"), the driver service, the whole-disk medium and its partitions, the media
// carrying their kernel names as "BSD Name".
#pragma once

#include "Registry.h"
#include "Sysfs.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace KivaPlatform {

class LinuxRegistry final : public Registry
{
public:
    inline static const std::string kUsbDeviceClass = "USBDevice";
    inline static const std::string kUsbSerialKey = "USB Serial Number";
    inline static const std::string kBsdNameKey = "BSD Name";

    explicit LinuxRegistry(SysfsReader sysfs);

    // Each call reads sysfs afresh; handles from earlier calls keep their own tree.
    int matchingServices(const std::string& className, std::vector<RegistryHandle>& services) override;
    bool conformsTo(RegistryHandle object, const std::string& className) override;
    RegistryProperty searchProperty(RegistryHandle object, const std::string& key, SearchScope scope) override;
    int descendants(RegistryHandle object, std::vector<RegistryHandle>& result) override;
    void retain(RegistryHandle object) override;
    void release(RegistryHandle object) override;
    int requestProbe(RegistryHandle service) override;

    // The drive a driver service stands for, as seen when it was discovered; nullopt for any
    // other object or an unknown handle.
    std::optional<ScsiDriveDescription> driveOf(RegistryHandle service);

    // How many handles are held (every retain not yet released), for checking callers.
    std::size_t heldHandles();

    const SysfsReader& sysfs() const { return mSysfs; }

private:
    struct Node
    {
        RegistryHandle handle = 0;
        std::string className;
        std::map<std::string, RegistryProperty> properties;
        Node* parent = nullptr;
        std::vector<Node*> children;
        std::optional<ScsiDriveDescription> drive; // on driver services only
    };
    struct Tree
    {
        std::vector<std::unique_ptr<Node>> nodes; // parents before their children
    };
    struct Held
    {
        std::shared_ptr<Tree> tree;
        Node* node = nullptr;
        std::uint32_t count = 0;
    };

    std::shared_ptr<Tree> buildTree(const std::vector<ScsiDriveDescription>& drives);
    Node* find(RegistryHandle handle);
    void hold(const std::shared_ptr<Tree>& tree, Node* node);

    SysfsReader mSysfs;
    std::mutex mMutex;
    std::map<RegistryHandle, Held> mHeld;
    RegistryHandle mNextHandle = 1;
};

} // namespace KivaPlatform
