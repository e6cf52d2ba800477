/*
 * Turns the driver's registry services into drive records and the media below them into volumes,
 * joined to the mount table by device path. Each registry handle received is either handed to an
 * entry, whose destructor releases it, or released on the spot. EnumerateVolumes works on an
 * existing record, so it can be repeated to refresh mount states.
 */
#include "EnumerateDrives.h"

#include "DriveEntryMacOSX.h"
#include "MountTable.h"
#include "RegistryText.h"

#include "Backend.h"
#include "DriverProtocol.h"
#include "PlatformResult.h"

#include <cstddef>
#include <string>
#include <vector>

namespace TavexScsiLib {

namespace Protocol = KivaPlatform::Protocol;
using KivaPlatform::RegistryHandle;
using KivaPlatform::SearchScope;

namespace {

constexpr const char* kBsdNameKey = "BSD Name";
constexpr const char* kSerialNumberKey = "USB Serial Number";
constexpr const char* kGuidKey = "GUID";
constexpr const char* kDevicePrefix = "/dev/";
// The device path is built in 512 bytes with its end mark, the prefix included.
constexpr std::size_t kMaxBsdName = kMaxPropertyText - 5;

} // namespace

bool EnumerateDrives(std::list<spDriveInfo>& drives)
{
    auto backend = KivaPlatform::currentBackend();
    KivaPlatform::Registry& registry = backend->registry();

    std::vector<RegistryHandle> services;
    if (registry.matchingServices(Protocol::kDriverClass, services) != KivaPlatform::kSuccess)
        return true;

    for (std::size_t i = 0; i < services.size(); ++i) {
        const RegistryHandle service = services[i];
        auto* entry = new DriveEntryMacOSX;
        // The record owns the entry from here on; the raw pointer is good only while drive lives.
        spDriveInfo drive(new DriveInfo(entry));
        entry->deviceName = "noname";
        std::string bsdName;
        if (readAsciiProperty(registry.searchProperty(service, kBsdNameKey, SearchScope::Descendants), bsdName))
            entry->deviceName = bsdName;
        // Passes the service reference to the entry, and must precede EnumerateVolumes, which
        // lists descendants of entry->service.
        entry->service = service;
        drive->uniqueId = getUniqueID(service);

        // With four services and a failure at i = 1, drive 0 stays listed, service 1 is released
        // by its entry, and 2 and 3 by the loop.
        if (!EnumerateVolumes(drive)) {
            // This drive goes with its entry; the services not reached yet are ours to release.
            for (std::size_t j = i + 1; j < services.size(); ++j)
                registry.release(services[j]);
            return false;
        }
        drives.push_back(drive);
    }
    return true;
}

std::string getUniqueID(RegistryHandle service)
{
    KivaPlatform::Registry& registry = KivaPlatform::currentBackend()->registry();
    std::string result;
    readAsciiProperty(registry.searchProperty(service, kSerialNumberKey, SearchScope::Ancestors), result);
    // Emptiness decides, not the read's result, so a serial number that is present but blank also
    // falls back to the GUID.
    if (result.empty()) {
        const auto guid = registry.searchProperty(service, kGuidKey, SearchScope::Ancestors);
        if (guid.kind == KivaPlatform::RegistryProperty::Kind::Number)
            result = std::to_string(guid.number);
    }
    return result;
}

bool EnumerateVolumes(spDriveInfo& drive)
{
    if (!drive || !drive->entry)
        return false;
    auto* driveEntry = dynamic_cast<DriveEntryMacOSX*>(TavexSDK::GetImpl(drive->entry));
    if (driveEntry == nullptr)
        return false;

    auto backend = KivaPlatform::currentBackend();
    KivaPlatform::Registry& registry = backend->registry();

    // Cleared before the listing, so a failure leaves no volumes rather than outdated ones.
    drive->volumes.clear();
    std::vector<RegistryHandle> media;
    if (registry.descendants(driveEntry->service, media) != KivaPlatform::kSuccess)
        return false;

    const auto mountTable = readMountTable();
    for (const RegistryHandle object : media) {
        KivaPlatform::RegistryProperty name;
        if (registry.conformsTo(object, Protocol::kMediaClass))
            name = registry.searchProperty(object, kBsdNameKey, SearchScope::Object);
        // Objects that are not media never have a name looked up. Those dropped here get no entry,
        // so their handle is released by hand.
        if (!name.found()) {
            registry.release(object);
            continue;
        }

        spDriveVolume volume(new DriveVolume);
        std::string path = kDevicePrefix;
        std::string bsdName;
        // A medium whose name cannot be read is still listed: devicePath stays empty and the
        // entry's name is the bare prefix.
        if (readAsciiProperty(name, bsdName, kMaxBsdName)) {
            path += bsdName;
            volume->devicePath = path;
        }
        volume->entry = TavexSDK::SmartPtr<DriveEntryMacOSX>(new DriveEntryMacOSX);
        volume->entry->deviceName = path;
        // The volume's entry now owns the handle, so clearing the list later can release it.
        volume->entry->service = object;

        // The loop runs to the end, so when several records name the same device the last one sets
        // mount point and size.
        for (const auto& record : mountTable) {
            if (record.mountedFrom == path) {
                volume->mountPoint = record.mountedOn;
                volume->mounted = !volume->mountPoint.empty();
                volume->size = bytesOf(record.blockSize, record.totalBlocks);
            }
        }
        drive->volumes.push_back(volume);
    }
    return true;
}

} // namespace TavexScsiLib
