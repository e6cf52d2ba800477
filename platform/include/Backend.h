// The process's one current platform backend and how to choose it.
#pragma once

#include "DriveMonitor.h"
#include "DriveClaims.h"
#include "DriverInstallation.h"
#include "FileSystems.h"
#include "Registry.h"
#include "UserClient.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace KivaPlatform {

// Everything the libraries ask of the operating system. Implementations are thread-safe: the
// update runs on a worker thread while the window's thread may still ask.
class Backend
{
public:
    virtual ~Backend() = default;

    virtual Registry& registry() = 0;
    virtual UserClient& userClient() = 0;
    virtual FileSystems& fileSystems() = 0;
    virtual DriverInstallation& driverInstallation() = 0;
    virtual DriveClaims& driveClaims() = 0;

    // The pauses of polling loops go through the backend, so a simulated clock can skip them.
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;

    // A sentence on the backend's most recent failure, for reports where the result code alone
    // does not tell the user what to do (which device node lacks which access right, which
    // mount point is busy); empty when the backend has nothing to add.
    virtual std::string lastFailureText() { return {}; }

    // A monitor of attached drives for a list that follows them; null when the backend cannot
    // tell (the list then changes only when asked to refresh).
    virtual std::unique_ptr<DriveMonitor> createDriveMonitor() { return nullptr; }

    // The folders whose minisign public keys are trusted to sign packages, the product's own first;
    // none when the backend has no such place.
    virtual std::vector<std::string> trustedKeyFolders() { return {}; }

    // The user id that must own those folders and every key in them: root, for the system's folders.
    virtual unsigned int trustedKeyOwner() { return 0; }
};

// The current backend; never null. Until one is installed every call fails with
// kErrorUnsupported and no drive, volume or driver is seen.
std::shared_ptr<Backend> currentBackend();

// Installs the process's backend (null restores the unsupported one).
void setCurrentBackend(std::shared_ptr<Backend> backend);

// The real backend of the platform the program runs on, or null with a sentence in error when
// there is none. applicationDir is the folder of the running program.
std::shared_ptr<Backend> createNativeBackend(const std::string& applicationDir, std::string& error);

} // namespace KivaPlatform
