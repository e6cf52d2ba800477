// kivapkg info: what a package holds, and what the signature beside it says.
#pragma once

#include "KivapkgConsole.h"

namespace kivapkg {

Command infoCommand();

int RunInfo(const QString& package, const PackageIdentity& identity, Console& console);

} // namespace kivapkg
