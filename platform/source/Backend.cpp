#include "Backend.h"

#include "PlatformResult.h"

#include <mutex>

namespace KivaPlatform {
namespace {

// What the process sees before a backend is chosen: nothing, and every request fails.
class UnsupportedBackend final : public Backend, Registry, UserClient, FileSystems, DriverInstallation, DriveClaims
{
public:
    // The services are this same object, so the references last only as long as the backend; a
    // caller must keep its shared pointer while using them.
    DriveClaims& driveClaims() override { return *this; }
    std::unique_ptr<DriveClaim> claim(const DriveKey&, std::string& reason) override
    {
        reason = "no access to drives";
        return nullptr;
    }
    Registry& registry() override { return *this; }
    UserClient& userClient() override { return *this; }
    FileSystems& fileSystems() override { return *this; }
    DriverInstallation& driverInstallation() override { return *this; }
    // Returns at once, so a loop that waits between attempts runs through them without pause.
    void sleepFor(std::chrono::milliseconds) override {}

    int matchingServices(const std::string&, std::vector<RegistryHandle>&) override { return kErrorUnsupported; }
    bool conformsTo(RegistryHandle, const std::string&) override { return false; }
    RegistryProperty searchProperty(RegistryHandle, const std::string&, SearchScope) override { return {}; }
    int descendants(RegistryHandle, std::vector<RegistryHandle>&) override { return kErrorUnsupported; }
    void retain(RegistryHandle) override {}
    void release(RegistryHandle) override {}
    int requestProbe(RegistryHandle) override { return kErrorUnsupported; }

    int open(RegistryHandle, std::uint32_t, ConnectionHandle&) override { return kErrorUnsupported; }
    int callScalarIStructureI(ConnectionHandle, std::uint32_t, const std::uint8_t*, std::size_t) override
    {
        return kErrorUnsupported;
    }
    int callStructureIStructureO(ConnectionHandle, std::uint32_t, const std::uint8_t*, std::size_t,
                                 std::uint8_t*, std::size_t&) override
    {
        return kErrorUnsupported;
    }
    int callScalarIScalarO(ConnectionHandle, std::uint32_t) override { return kErrorUnsupported; }
    int close(ConnectionHandle) override { return kErrorUnsupported; }

    int mountedFileSystems(std::vector<MountRecord>&) override { return kErrorUnsupported; }
    std::uint32_t systemVersion() override { return 0; }
    int makePathRef(const std::string&, std::string&) override { return kErrorUnsupported; }
    int volumeOfPath(const std::string&, VolumeId&) override { return kErrorUnsupported; }
    int ejectVolume(VolumeId) override { return kErrorUnsupported; }
    int ejectVolumeInBackground(VolumeId) override { return kErrorUnsupported; }

    bool installedDriverExists() override { return false; }
    std::optional<std::string> installedDriverVersion() override { return std::nullopt; }
    std::optional<std::string> installerPackageVersion() override { return std::nullopt; }
    std::optional<std::string> installerPackagePath() override { return std::nullopt; }
    int openDocument(const std::string&) override { return kErrorUnsupported; }
};

// A function-local static is built on first use, so the mutex is ready even for calls made during
// static initialization.
std::mutex& holderMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Returns a reference to the shared slot, so it may be used only while holderMutex is held.
std::shared_ptr<Backend>& holder()
{
    static std::shared_ptr<Backend> backend = std::make_shared<UnsupportedBackend>();
    return backend;
}

} // namespace

std::shared_ptr<Backend> currentBackend()
{
    std::lock_guard lock(holderMutex());
    // The copy is made under the lock and keeps the backend alive for the caller, even if another
    // one is set meanwhile.
    return holder();
}

void setCurrentBackend(std::shared_ptr<Backend> backend)
{
    std::lock_guard lock(holderMutex());
    // Earlier callers keep the backend they hold. If nobody does, the old one is destroyed here
    // with the mutex held, so its destructor must not call currentBackend or setCurrentBackend.
    holder() = backend ? std::move(backend) : std::make_shared<UnsupportedBackend>();
}

} // namespace KivaPlatform
