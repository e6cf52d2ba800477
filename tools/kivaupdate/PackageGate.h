// The gate a package passes before kivaupdate touches a drive with it: it loads, its signature is
// trusted (or nothing is refused without keys), it carries a version and an image, it is not
// older than what this computer last installed on the drive, and every chunk of its image decodes.
#pragma once

#include "KivaDeviceList.h"
#include "PackageTrust.h"
#include "UpdateJournal.h"
#include "UpdaterPackage.h"
#include "cQPackage.h"

#include <QList>
#include <QString>

namespace Kivaupdate {

struct Options;
struct Output;

// The package of a run, once it was let in.
struct Package
{
    cQPackage package{UpdaterPackage::kTag, UpdaterPackage::kName};
    PackageTrust::Verdict trust;
    QString path; // the file it was opened from
};

// Opens the package, once its signature passed, and checks that it can update a drive: a version
// and a ToolPart entry; then tells output the image's size. False, with the exit code given, when
// it is refused or there is none.
bool loadPackage(Package& package, const Options& options, Output& output, int& exitCode);

// A signed package older than the one this computer last installed on the drive goes on only with
// --allow-older; true, after saying so, when it is refused.
bool refuseOlder(const KivaDeviceList::Item& item, const PackageTrust::Verdict& trust, int version,
                 const QList<UpdateJournal::Entry>& history, const Options& options, const Output& output,
                 bool dryRun = false);

// Decodes every chunk of the image; false, with the exit code given, when it is damaged.
bool checkImage(Package& package, const Output& output, int& exitCode);

} // namespace Kivaupdate
