/*
 * Reads the update journal and turns it into lines for people or JSON objects. showHistory()
 * prints the recorded updates, while reportUnfinished() names the drives whose update is still
 * pending and hands their names back to its caller. Both collect what the journal had to skip and
 * report it through Output::error(), so unreadable records are mentioned without ending the run or
 * changing a result.
 */
#include "History.h"

#include "Output.h"
#include "UpdateReport.h"

#include "UpdateJournal.h"

using namespace UpdateReport;

namespace Kivaupdate {

int showHistory(bool json, const Output& output)
{
    QStringList skipped;
    bool partial = false;
    const QList<UpdateJournal::Entry> entries = UpdateJournal().history(&skipped, &partial);
    for (const QString& why : skipped)
        output.error(QStringLiteral("the history cannot be read: %1").arg(why));
    if (partial)
        output.error(QStringLiteral("the history is long: only its newest entries are shown"));
    for (const UpdateJournal::Entry& entry : entries) {
        if (json) {
            output.emitJson(historyJson(entry));
            continue;
        }
        // "interrupted after 10 of 20 bytes" says its outcome already.
        const bool saysOutcome = entry.reason.startsWith(entry.outcome + QLatin1Char(' '));
        // Outcome "failed" with reason "disk full" prints as "failed (disk full)"; a reason that
        // opens with the outcome is printed alone, and an empty one adds no brackets. A duration
        // of 12340 ms shows as 12.3 s.
        output.say(QStringLiteral("%1  %2  package %3  %4%5  %6 bytes written%7  %8 s")
                       .arg(entry.time.toLocalTime().toString(Qt::ISODate),
                            entry.drive.isEmpty() ? QStringLiteral("-") : entry.drive,
                            versionForPeople(entry.packageVersion), saysOutcome ? entry.reason : entry.outcome,
                            entry.reason.isEmpty() || saysOutcome ? QString() : QStringLiteral(" (%1)").arg(entry.reason))
                       .arg(entry.bytesWritten)
                       .arg(entry.verified ? QStringLiteral(", verified") : QString())
                       .arg(double(entry.durationMs) / 1000.0, 0, 'f', 1));
    }
    // Under json an empty history prints nothing here, so a reader gets objects or no line at all.
    if (entries.isEmpty() && !json)
        output.say(QStringLiteral("No update recorded in %1").arg(UpdateJournal::defaultFolder()));
    return kExitSuccess;
}

QStringList reportUnfinished(const Output& output)
{
    QStringList drives;
    QStringList skipped;
    for (const UpdateJournal::Pending& update : UpdateJournal().pending(&skipped)) {
        // Added before the damage test, so a drive with a damaged record is returned as well.
        drives << update.drive;
        // For a damaged record only the drive is named: the start time and package version are
        // left out of the sentence.
        if (update.damaged) {
            output.error(QStringLiteral("the last update of drive %1 did not finish (its record is damaged): its "
                                        "tool partition may be incomplete; update it again")
                             .arg(update.drive));
            continue;
        }
        output.error(QStringLiteral("the last update of drive %1 (started %2, package %3) did not finish: its "
                                    "tool partition is incomplete; update it again")
                         .arg(update.drive, update.started.toLocalTime().toString(Qt::ISODate),
                              versionForPeople(update.packageVersion)));
    }
    for (const QString& why : skipped)
        output.error(QStringLiteral("skipped in the record of updates: %1").arg(why));
    return drives;
}

} // namespace Kivaupdate
