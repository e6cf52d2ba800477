/*
 * Creates the simulator backend when a simulator directory is given, otherwise the native one, and
 * makes it current.
 */
#include "BackendChoice.h"

#include "Backend.h"
#include "SimBackend.h"

namespace BackendChoice {

bool install(const QString& simulatorDir, const QString& applicationDir, QString& error)
{
    std::string reason;
    std::shared_ptr<KivaPlatform::Backend> backend;
    if (!simulatorDir.isEmpty())
        backend = KivaPlatform::Sim::createSimulatorBackend(simulatorDir.toStdString(), reason);
    else
        backend = KivaPlatform::createNativeBackend(applicationDir.toStdString(), reason);
    // On failure the current backend is not replaced, and the caller gets the reason in error.
    if (!backend) {
        error = QString::fromStdString(reason);
        return false;
    }
    KivaPlatform::setCurrentBackend(std::move(backend));
    return true;
}

} // namespace BackendChoice
