// The simulator backend: a simulated drive driver and KIVA drives kept in a state directory.
#pragma once

#include "Backend.h"
#include "SimStateStore.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace KivaPlatform::Sim {

// Real: pauses really wait (programs). Simulated: a pause only moves the simulator's clock
// forward, so polling loops and background ejections run without waiting (tests).
enum class SimClock { Real, Simulated };

class SimContext;
class SimRegistry;
class SimUserClient;
class SimFileSystems;
class SimDriverInstallation;
class SimDriveClaims;

class SimBackend final : public Backend
{
public:
    // Opens the state directory; null with a sentence naming it when it is missing or damaged.
    static std::shared_ptr<SimBackend> open(const std::string& directory, SimClock clock, std::string& error);
    ~SimBackend() override;

    Registry& registry() override;
    UserClient& userClient() override;
    FileSystems& fileSystems() override;
    DriverInstallation& driverInstallation() override;
    DriveClaims& driveClaims() override;
    void sleepFor(std::chrono::milliseconds duration) override;
    // Follows the state directory's description (see SimDriveMonitor).
    std::unique_ptr<DriveMonitor> createDriveMonitor() override;
    // DIR/keys: the keys a test installs, standing in for the system's key folders.
    std::vector<std::string> trustedKeyFolders() override;
    // The user running the simulator, who made DIR.
    unsigned int trustedKeyOwner() override;

    SimStateStore& store();
    // The simulator's clock in milliseconds since the epoch, and how far pauses have moved it.
    std::int64_t nowMs() const;
    std::chrono::milliseconds skippedTime() const;

    // Bookkeeping for tests: handles handed out and not yet released, retains or releases of
    // handles the caller did not hold, connections not yet closed.
    int outstandingHandles() const;
    int handleErrors() const;
    int openConnections() const;

private:
    explicit SimBackend(std::unique_ptr<SimContext> context);

    std::unique_ptr<SimContext> mContext;
    std::unique_ptr<SimRegistry> mRegistry;
    std::unique_ptr<SimUserClient> mUserClient;
    std::unique_ptr<SimFileSystems> mFileSystems;
    std::unique_ptr<SimDriverInstallation> mDriverInstallation;
    std::unique_ptr<SimDriveClaims> mDriveClaims;
};

// The backend a program gets for --simulator DIR: the simulator on the real clock.
std::shared_ptr<Backend> createSimulatorBackend(const std::string& directory, std::string& error);

} // namespace KivaPlatform::Sim
