// --dry-run: what an update of the chosen drives would do, with nothing ejected or written.
#pragma once

#include "KivaDeviceList.h"

#include <QList>

namespace Kivaupdate {

struct Options;
struct Output;
struct Package;

// Says what an update of the drives would do, claiming each one for a moment and asking it what
// it can tell without being changed; the exit code is the one the update would give for that,
// an older package's refusal included.
int dryRun(const QList<KivaDeviceList::Item>& chosen, Package& package, const Options& options, const Output& output);

} // namespace Kivaupdate
