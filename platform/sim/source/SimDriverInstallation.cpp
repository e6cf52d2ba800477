/*
 * Answers questions about the simulated driver from the current description and records requests
 * to open documents in it. The description is reached under the context's mutex, which current()
 * requires of its callers. openDocument is the one method here that changes the stored state.
 */
#include "SimDriverInstallation.h"

#include "PlatformResult.h"
#include "SimContext.h"

#include <QFileInfo>

namespace KivaPlatform::Sim {

SimDriverInstallation::SimDriverInstallation(SimContext& context)
    : mContext(context)
{
}

bool SimDriverInstallation::installedDriverExists()
{
    std::lock_guard lock(mContext.mutex());
    return mContext.current().driver.installed;
}

std::optional<std::string> SimDriverInstallation::installedDriverVersion()
{
    std::lock_guard lock(mContext.mutex());
    const SimDriverState& driver = mContext.current().driver;
    if (!driver.installed || driver.installedVersion.empty())
        return std::nullopt;
    // The copy is made before the lock is released; the reference into the context's description
    // must not be used after that.
    return driver.installedVersion;
}

std::optional<std::string> SimDriverInstallation::installerPackageVersion()
{
    std::lock_guard lock(mContext.mutex());
    const SimDriverState& driver = mContext.current().driver;
    if (!driver.installerPresent || driver.installerVersion.empty())
        return std::nullopt;
    return driver.installerVersion;
}

std::optional<std::string> SimDriverInstallation::installerPackagePath()
{
    std::lock_guard lock(mContext.mutex());
    // Both are needed: the description must say the installer is there and its path must be an
    // existing directory.
    const QFileInfo package(QString::fromStdString(mContext.store().installerPath()));
    if (!mContext.current().driver.installerPresent || !package.isDir())
        return std::nullopt;
    return package.absoluteFilePath().toStdString();
}

int SimDriverInstallation::openDocument(const std::string& path)
{
    std::lock_guard lock(mContext.mutex());
    bool fails = false;
    std::string error;
    const bool stored = mContext.store().update(
        [&](SimDescription& description) {
            // The request is recorded even when the opener is set to fail, so a failed attempt can
            // still be seen in the state.
            description.driver.openRequests.push_back(path);
            fails = description.driver.openerFails;
            return true;
        },
        error);
    if (!stored)
        return kErrorIO;
    return fails ? kErrorIO : kSuccess;
}

std::string SimDriverInstallation::manualInstallCommand()
{
    return "kivasim driver " + mContext.store().directory() + " --install";
}

} // namespace KivaPlatform::Sim
