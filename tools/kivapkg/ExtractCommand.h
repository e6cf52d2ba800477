// kivapkg extract: the decompressed data of one entry, into a file, a device, a pipe or standard
// output.
#pragma once

#include "KivapkgConsole.h"

namespace kivapkg {

Command extractCommand();

// `output` "-" writes to standard output.
int RunExtract(const QString& package, const QString& tag, const QString& output,
               const PackageIdentity& identity, Console& console);

} // namespace kivapkg
