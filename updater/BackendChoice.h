// Chooses the process's platform backend at start-up: the simulated drives kept in a directory,
// or the real drives of the platform.
#pragma once

#include <QString>

namespace BackendChoice {

// Installs the simulator over simulatorDir when it is given, else the platform's real backend.
// False with a sentence in error when neither can be had.
bool install(const QString& simulatorDir, const QString& applicationDir, QString& error);

} // namespace BackendChoice
