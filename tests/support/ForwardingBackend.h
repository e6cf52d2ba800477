// A backend that passes every call to another one. Tests derive from it to change one answer of
// the simulated platform (a drive reporting a block length of 0, an ejection that claims success
// and unmounts nothing) while everything else stays the simulator's.
#pragma once

#include "Backend.h"

#include <memory>
#include <utility>

namespace KivaTest {

// One object plays the backend and four of the interfaces a backend hands out, so code under test
// that asks for the registry, user client, file systems or driver installation gets this same
// object back. Each call then goes on to the matching interface of the wrapped backend, with
// arguments, output references and result codes untouched. A derived class therefore overrides a
// single virtual method and is reached through the usual accessor. Handles and connections are the
// wrapped backend's own values, meaningful only there. The wrapped backend knows nothing of this
// object, so its internal calls do not see an override.
class ForwardingBackend : public KivaPlatform::Backend,
                          public KivaPlatform::Registry,
                          public KivaPlatform::UserClient,
                          public KivaPlatform::FileSystems,
                          public KivaPlatform::DriverInstallation
{
public:
    // The pointer must not be null: forwarding dereferences it without a check. Ownership is
    // shared, so a test can keep its own pointer to the same backend and adjust or inspect it
    // later.
    explicit ForwardingBackend(std::shared_ptr<KivaPlatform::Backend> inner) : mInner(std::move(inner)) {}

    // Returning this object instead of the inner interface is what puts overrides in the path;
    // returning mInner->registry() here would bypass them.
    KivaPlatform::Registry& registry() override { return *this; }
    KivaPlatform::UserClient& userClient() override { return *this; }
    KivaPlatform::FileSystems& fileSystems() override { return *this; }
    KivaPlatform::DriverInstallation& driverInstallation() override { return *this; }
    // Unlike the four accessors above, this hands out the inner object itself, so to change a
    // claim's answer a test has to override this accessor and supply its own DriveClaims.
    KivaPlatform::DriveClaims& driveClaims() override { return mInner->driveClaims(); }
    void sleepFor(std::chrono::milliseconds duration) override { mInner->sleepFor(duration); }
    // The text comes from the inner backend, which has no knowledge of a failure that an override
    // made up.
    std::string lastFailureText() override { return mInner->lastFailureText(); }
    std::unique_ptr<KivaPlatform::DriveMonitor> createDriveMonitor() override { return mInner->createDriveMonitor(); }
    std::vector<std::string> trustedKeyFolders() override { return mInner->trustedKeyFolders(); }
    unsigned int trustedKeyOwner() override { return mInner->trustedKeyOwner(); }

    int matchingServices(const std::string& className, std::vector<KivaPlatform::RegistryHandle>& services) override
    {
        // The call has to start at mInner: a plain registry() would return this object and recurse
        // without end.
        return mInner->registry().matchingServices(className, services);
    }
    bool conformsTo(KivaPlatform::RegistryHandle object, const std::string& className) override
    {
        return mInner->registry().conformsTo(object, className);
    }
    KivaPlatform::RegistryProperty searchProperty(KivaPlatform::RegistryHandle object, const std::string& key,
                                                  KivaPlatform::SearchScope scope) override
    {
        return mInner->registry().searchProperty(object, key, scope);
    }
    int descendants(KivaPlatform::RegistryHandle object, std::vector<KivaPlatform::RegistryHandle>& result) override
    {
        return mInner->registry().descendants(object, result);
    }
    // Retain and release reach the same registry that issued the object. An override that invents
    // a handle must also catch it here and in the other registry calls.
    void retain(KivaPlatform::RegistryHandle object) override { mInner->registry().retain(object); }
    void release(KivaPlatform::RegistryHandle object) override { mInner->registry().release(object); }
    int requestProbe(KivaPlatform::RegistryHandle service) override { return mInner->registry().requestProbe(service); }

    int open(KivaPlatform::RegistryHandle service, std::uint32_t type, KivaPlatform::ConnectionHandle& connection) override
    {
        return mInner->userClient().open(service, type, connection);
    }
    int callScalarIStructureI(KivaPlatform::ConnectionHandle connection, std::uint32_t selector,
                              const std::uint8_t* input, std::size_t inputSize) override
    {
        return mInner->userClient().callScalarIStructureI(connection, selector, input, inputSize);
    }
    int callStructureIStructureO(KivaPlatform::ConnectionHandle connection, std::uint32_t selector,
                                 const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                                 std::size_t& outputSize) override
    {
        // The output buffer and outputSize are the caller's own, so an override can forward first
        // and then alter the reply in place.
        return mInner->userClient().callStructureIStructureO(connection, selector, input, inputSize, output, outputSize);
    }
    int callScalarIScalarO(KivaPlatform::ConnectionHandle connection, std::uint32_t selector) override
    {
        return mInner->userClient().callScalarIScalarO(connection, selector);
    }
    int close(KivaPlatform::ConnectionHandle connection) override { return mInner->userClient().close(connection); }

    int mountedFileSystems(std::vector<KivaPlatform::MountRecord>& records) override
    {
        return mInner->fileSystems().mountedFileSystems(records);
    }
    std::uint32_t systemVersion() override { return mInner->fileSystems().systemVersion(); }
    int makePathRef(const std::string& path, std::string& pathRef) override
    {
        return mInner->fileSystems().makePathRef(path, pathRef);
    }
    int volumeOfPath(const std::string& pathRef, KivaPlatform::VolumeId& volume) override
    {
        return mInner->fileSystems().volumeOfPath(pathRef, volume);
    }
    // The two ejection calls are forwarded separately; overriding one leaves the other ejecting
    // through the inner backend.
    int ejectVolume(KivaPlatform::VolumeId volume) override { return mInner->fileSystems().ejectVolume(volume); }
    int ejectVolumeInBackground(KivaPlatform::VolumeId volume) override
    {
        return mInner->fileSystems().ejectVolumeInBackground(volume);
    }

    // Existence and version are separate answers: an override returning false here still leaves
    // installedDriverVersion() reporting the inner value.
    bool installedDriverExists() override { return mInner->driverInstallation().installedDriverExists(); }
    std::optional<std::string> installedDriverVersion() override
    {
        return mInner->driverInstallation().installedDriverVersion();
    }
    std::optional<std::string> installerPackageVersion() override
    {
        return mInner->driverInstallation().installerPackageVersion();
    }
    std::optional<std::string> installerPackagePath() override
    {
        return mInner->driverInstallation().installerPackagePath();
    }
    int openDocument(const std::string& path) override { return mInner->driverInstallation().openDocument(path); }
    std::string manualInstallCommand() override { return mInner->driverInstallation().manualInstallCommand(); }

protected:
    // Protected so that an override can reach the inner backend directly.
    std::shared_ptr<KivaPlatform::Backend> mInner;
};

} // namespace KivaTest
