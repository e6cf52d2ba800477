/*
 * Turns one search for attached drives into the list that --list prints or the drives an update is
 * to work on. FoundDrives holds the search result, split into drives that answer and silent ones,
 * and the other functions only read it. Functions that choose drives return true to go on; on
 * false the final message has gone to Output and exitCode holds the code to leave with.
 * reportSilent has to run before listDrives or chooseDrives, because their message for an empty
 * list refers to silent drives "named above".
 */
#include "DriveChoice.h"

#include "Options.h"
#include "Output.h"
#include "UpdateReport.h"

#include "Backend.h"

#include <string>

using namespace UpdateReport;

namespace Kivaupdate {

namespace {

// Ends the run when no drive answers. The backend's last failure text, if there is one, is added
// after a colon; otherwise the sentence ends without it.
int noDrive(const QList<KivaDeviceList::SilentDrive>& silent, const Output& output)
{
    const QString noDrive = QStringLiteral("no-drive");
    // A drive that is attached but cannot be reached says why (such as a device node the user may
    // not open, and what grants access to it).
    const std::string why = KivaPlatform::currentBackend()->lastFailureText();
    const QString because = why.empty() ? QString() : QStringLiteral(": %1").arg(QString::fromStdString(why));
    if (!silent.isEmpty())
        return output.endWith(
            kExitNoDrive, noDrive,
            QStringLiteral("no KIVA drive answers: %1 attached drive(s) did not answer (named above)%2")
                .arg(silent.size())
                .arg(because));
    return output.endWith(kExitNoDrive, noDrive, QStringLiteral("no KIVA drive found%1").arg(because));
}

// Returns false in every case, so that a caller can report the error and pass on its own failure
// in one return statement.
bool unknownDrive(const QString& name, qsizetype found, const Output& output, int& exitCode)
{
    exitCode = output.endWith(kExitNoDrive, QStringLiteral("unknown-drive"),
                              QStringLiteral("no drive '%1': %2 KIVA drive(s) found, see --list").arg(name).arg(found));
    return false;
}

// The drives named by --drive, in the order given.
bool namedDrives(const FoundDrives& found, const Options& options, const Output& output,
                 QList<KivaDeviceList::Item>& chosen, QStringList& absent, int& exitCode)
{
    // Works in one pass over the names. A missing name is fatal if it is the only one; among
    // several it is noted once in absent and the rest go on. With A and B named and only A found,
    // chosen holds A, absent holds B and the result is true.
    const QList<KivaDeviceList::Item>& items = found.items;
    QList<int> indexes;
    for (const QString& name : options.drives) {
        const int index = KivaDeviceList::find(items, name);
        if (index < 0 && options.drives.size() > 1) {
            if (!absent.contains(name))
                absent.append(name);
            continue;
        }
        if (index < 0)
            return unknownDrive(name, items.size(), output, exitCode);
        // Numbers count only the drives that answer: with a silent drive about, a number may name
        // another drive than the one meant.
        if (items[index].serial != name && !found.silent.isEmpty()) {
            exitCode = output.endWith(kExitUsage, QStringLiteral("usage"),
                                      QStringLiteral("drive numbers are not reliable while a drive does not answer; "
                                                     "name the drive by its serial number (see --list)"));
            return false;
        }
        // Compares positions rather than names, since one drive can be named in two ways: its
        // number and its serial number lead to the same index.
        if (indexes.contains(index)) {
            exitCode = output.usageError(
                QStringLiteral("drive '%1' is named twice: it is %2").arg(name, items[index].label()));
            return false;
        }
        indexes.append(index);
        chosen.append(items.at(index));
    }
    // Reached with nothing chosen when several names were given and all were missing, so absent
    // has a first entry to report.
    if (chosen.isEmpty())
        return unknownDrive(absent.front(), items.size(), output, exitCode);
    return true;
}

} // namespace

// A single listing fills both lists: the return value gives items, and silent is filled through
// the pointer.
FoundDrives::FoundDrives()
{
    TavexScsiLib::registerDriveInfoMetaType();
    items = KivaDeviceList::list(manager, drives, &silent);
}

// Leaves out silent drives that the user named by serial number, because chooseDrives ends with
// its own message for those. A drive without a serial cannot be matched and is therefore reported
// each time. In JSON mode the object is written in addition to the error line, not in its place.
void reportSilent(const FoundDrives& found, bool json, const QStringList& named, const Output& output)
{
    for (const KivaDeviceList::SilentDrive& drive : found.silent) {
        if (!drive.serial.isEmpty() && named.contains(drive.serial))
            continue;
        if (json)
            output.emitJson(silentJson(drive));
        const QString name = drive.serial.isEmpty() ? QStringLiteral("%1 (no serial)").arg(drive.device)
                                                    : QStringLiteral("serial %1").arg(drive.serial);
        output.error(QStringLiteral("a drive is attached but does not answer: %1 %2").arg(name, drive.reason));
    }
}

int listDrives(const FoundDrives& found, const QStringList& unfinished, const Options& options, const Output& output)
{
    const QList<KivaDeviceList::Item>& items = found.items;
    for (int i = 0; i < items.size(); ++i) {
        // A drive without a serial number is not marked as pending, since unfinished updates are
        // matched by serial.
        const bool pending = !items[i].serial.isEmpty() && unfinished.contains(items[i].serial);
        if (options.json)
            output.emitJson(itemJson(items[i], i, pending));
        else
            output.say(items[i].label() + (pending ? QStringLiteral("  (last update did not finish)") : QString()));
    }
    // An empty list is a failure with noDrive's exit code, so a script can tell it from a
    // successful listing.
    return items.isEmpty() ? noDrive(found.silent, output) : kExitSuccess;
}

// Fills chosen, and absent when some of several names are missing. exitCode is written only when
// the result is false.
bool chooseDrives(const FoundDrives& found, const Options& options, const Output& output,
                  QList<KivaDeviceList::Item>& chosen, QStringList& absent, int& exitCode)
{
    // Comes before the test for an empty list, so that a named drive which is attached but silent
    // gets its own reason even when no other drive answers. It applies with --all too.
    for (const KivaDeviceList::SilentDrive& drive : found.silent) {
        if (!drive.serial.isEmpty() && options.drives.contains(drive.serial)) {
            exitCode = output.endWith(kExitNoDrive, QStringLiteral("not-answering"),
                                      QStringLiteral("drive %1 is attached but %2").arg(drive.serial, drive.reason));
            return false;
        }
    }
    if (found.items.isEmpty()) {
        exitCode = noDrive(found.silent, output);
        return false;
    }
    if (!options.all)
        return namedDrives(found, options, output, chosen, absent, exitCode);
    // Takes the answering drives in listing order; silent ones are not part of items and do not
    // stop the run.
    chosen = found.items;
    return true;
}

} // namespace Kivaupdate
