/*
 * Gathers the results of a run over several drives and prints them together. Each add method
 * appends a text line and a JSON entry and folds its code into exitCode through worse; those for
 * failed, silent and absent drives also note a serial for the retry command. print changes nothing
 * and comes after the last add.
 */
#include "RunSummary.h"

#include "Options.h"
#include "Output.h"

#include <QDir>

#include <utility>

using namespace UpdateReport;

namespace Kivaupdate {

void RunSummary::add(const KivaDeviceList::Item& item, const UpdateOutcome& outcome, int result, int code)
{
    lines << summaryLine(item, outcome, result);
    entries.append(summaryEntry(item, outcome, code));
    exitCode = worse(exitCode, code);
    // A drive without a serial cannot be named by --drive, so it shows in the summary but not in
    // the retry command.
    if (code != kExitSuccess && !item.serial.isEmpty())
        retryOnce(item.serial);
}

// Drives sharing a serial are named once: --drive names them all.
void RunSummary::retryOnce(const QString& serial)
{
    if (!retry.contains(serial))
        retry << serial;
}

void RunSummary::addOlder(const KivaDeviceList::Item& item)
{
    lines << QStringLiteral("%1: not updated, the package is older than the drive's").arg(item.label());
    entries.append(olderSummaryEntry(item));
    exitCode = worse(exitCode, kExitPackage);
}

void RunSummary::addSilent(const KivaDeviceList::SilentDrive& drive)
{
    lines << silentSummaryLine(drive);
    entries.append(silentSummaryEntry(drive));
    exitCode = worse(exitCode, kExitNoDrive);
    if (!drive.serial.isEmpty())
        retryOnce(drive.serial);
}

void RunSummary::addAbsent(const QString& name)
{
    lines << absentSummaryLine(name);
    entries.append(absentSummaryEntry(name));
    exitCode = worse(exitCode, kExitNoDrive);
    retryOnce(name);
}

void RunSummary::print(const Options& options, const QString& packagePath, const Output& output) const
{
    QStringList passOn;
    // Paths are made absolute so that the command also works from another folder.
    if (!options.simulator.isEmpty())
        passOn << QStringLiteral("--simulator") << QDir::current().absoluteFilePath(options.simulator);
    if (!packagePath.isEmpty())
        passOn << QStringLiteral("--package") << QDir::current().absoluteFilePath(packagePath);
    // verify and record are passed on when they are off, the other three when they are on.
    for (const auto& [given, word] :
         {std::pair{!options.verify, "--no-verify"}, std::pair{!options.record, "--no-record"},
          std::pair{options.allowOlder, "--allow-older"}, std::pair{options.yes, "--yes"},
          std::pair{options.json, "--json"}}) {
        if (given)
            passOn << QLatin1String(word);
    }
    // With nothing to retry both forms stay empty; otherwise the bare program name and options
    // would be offered as a command.
    const QString command = retry.isEmpty() ? QString() : retryCommand(retry, passOn);
    const QStringList arguments = retry.isEmpty() ? QStringList() : retryArguments(retry, passOn);
    output.say(QStringLiteral("Summary:"));
    for (const QString& line : lines)
        output.say(QStringLiteral("  %1").arg(line));
    if (!command.isEmpty())
        output.say(QStringLiteral("To update the drives not updated: %1").arg(command));
    if (options.json)
        output.emitJson(summaryJson(entries, exitCode, command, arguments));
}

} // namespace Kivaupdate
