/*
 * Opens a state directory and assembles the simulator around it. The factory checks the directory,
 * reads and parses the description, tries the lock, and only then hands the store to one shared
 * SimContext from which most of the parts are built. The accessors return references to parts the
 * backend owns, so none may be used after the backend is gone.
 */
#include "SimBackend.h"

#include "SimContext.h"
#include "SimDriveMonitor.h"
#include "SimDriveClaims.h"
#include "SimDriverInstallation.h"
#include "SimFileSystems.h"
#include "SimRegistry.h"
#include "SimUserClient.h"

#include "FileStatus.h"

#include <QFileInfo>

#include <filesystem>

namespace KivaPlatform::Sim {

std::shared_ptr<SimBackend> SimBackend::open(const std::string& directory, SimClock clock, std::string& error)
{
    // Must come before the path is resolved: canonicalFilePath() gives an empty string for a path
    // that does not exist.
    if (!SimStateStore::checkDirectory(directory, error))
        return nullptr;
    // Mount points are compared with resolved paths, so the directory is kept resolved.
    SimStateStore store(QFileInfo(QString::fromStdString(directory)).canonicalFilePath().toStdString());
    QByteArray bytes;
    SimDescription description;
    if (!store.loadBytes(bytes, error))
        return nullptr;
    if (!fromJson(bytes, description, error)) {
        error = store.descriptionPath() + ": damaged: " + error;
        return nullptr;
    }
    // Checked once the folder is known to be a state directory: the check may create the lock.
    if (!store.checkLock(error))
        return nullptr;
    // The raw bytes travel with the description parsed from them, so the context starts with a
    // matching pair. The store is moved from here and must not be used below.
    auto context = std::make_unique<SimContext>(std::move(store), clock, std::move(description), std::move(bytes));
    return std::shared_ptr<SimBackend>(new SimBackend(std::move(context)));
}

// Members are initialised in the order the class declares them, so mContext has to be declared
// before the parts built from it, and mRegistry before mUserClient.
SimBackend::SimBackend(std::unique_ptr<SimContext> context)
    : mContext(std::move(context))
    , mRegistry(std::make_unique<SimRegistry>(*mContext))
    , mUserClient(std::make_unique<SimUserClient>(*mContext, *mRegistry))
    , mFileSystems(std::make_unique<SimFileSystems>(*mContext))
    , mDriverInstallation(std::make_unique<SimDriverInstallation>(*mContext))
    , mDriveClaims(std::make_unique<SimDriveClaims>(mContext->store().directory()))
{
}

SimBackend::~SimBackend() = default;

Registry& SimBackend::registry()
{
    return *mRegistry;
}

UserClient& SimBackend::userClient()
{
    return *mUserClient;
}

FileSystems& SimBackend::fileSystems()
{
    return *mFileSystems;
}

DriverInstallation& SimBackend::driverInstallation()
{
    return *mDriverInstallation;
}

DriveClaims& SimBackend::driveClaims()
{
    return *mDriveClaims;
}

void SimBackend::sleepFor(std::chrono::milliseconds duration)
{
    mContext->sleepFor(duration);
}

std::vector<std::string> SimBackend::trustedKeyFolders()
{
    // Only the path is formed; whether the folder exists is not checked here.
    return {(std::filesystem::path(store().directory()) / "keys").string()};
}

unsigned int SimBackend::trustedKeyOwner()
{
    return FileStatus::currentUser();
}

std::unique_ptr<DriveMonitor> SimBackend::createDriveMonitor()
{
    return std::make_unique<SimDriveMonitor>(mContext->store().directory());
}

SimStateStore& SimBackend::store()
{
    return mContext->store();
}

std::int64_t SimBackend::nowMs() const
{
    return mContext->nowMs();
}

std::chrono::milliseconds SimBackend::skippedTime() const
{
    return mContext->skippedTime();
}

int SimBackend::outstandingHandles() const
{
    return mRegistry->outstandingHandles();
}

int SimBackend::handleErrors() const
{
    // The mutex is recursive, so a thread already holding it may call this.
    std::lock_guard lock(mContext->mutex());
    return mRegistry->handleErrors();
}

int SimBackend::openConnections() const
{
    return mUserClient->openConnections();
}

std::shared_ptr<Backend> createSimulatorBackend(const std::string& directory, std::string& error)
{
    return SimBackend::open(directory, SimClock::Real, error);
}

} // namespace KivaPlatform::Sim
