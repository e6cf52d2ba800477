// kivaupdate: the updater without a window. Lists the KIVA drives as the window does and rewrites
// the tool partition of one of them, or of several at the same time, from the package, through
// the same worker. The steps of a run, in their order.
#include "DriveChoice.h"
#include "DryRun.h"
#include "History.h"
#include "Options.h"
#include "Output.h"
#include "PackageGate.h"
#include "ToolMessages.h"
#include "UpdateReport.h"
#include "UpdateRun.h"

#include "BackendChoice.h"

#include "Interrupts.h"
#include "Terminal.h"

#include <QCoreApplication>

using namespace Kivaupdate;

int main(int argc, char** argv)
{
    // First of all: from here on a stop asked for ends the run in order, never abruptly.
    KivaPlatform::catchInterrupts();
    QCoreApplication app(argc, argv);
    // Whoever reads the output may go away (| head); an update under way still runs to its end.
    KivaPlatform::ignoreClosedOutput();
    QCoreApplication::setApplicationName(QStringLiteral("kivaupdate"));
    // A damaged package is reported in the tool's own words, not by the library's warnings.
    KivaTools::installToolMessageHandler("kivaupdate");

    Output output;
    output.jsonOutcomes = QCoreApplication::arguments().contains(QStringLiteral("--json"));
    Options options;
    int exitCode = UpdateReport::kExitSuccess;
    if (!parseOptions(QCoreApplication::arguments().mid(1), output, options, exitCode))
        return exitCode;
    if (options.json)
        output.useJson();
    if (output.stoppedEarly(exitCode))
        return exitCode;
    if (options.history)
        return showHistory(options.json, output);

    QString backendError;
    if (!BackendChoice::install(options.simulator, QCoreApplication::applicationDirPath(), backendError))
        return output.endWith(UpdateReport::kExitNoDrive, QStringLiteral("no-drive"), backendError);
    const QStringList unfinished = reportUnfinished(output);

    Package package;
    if (!options.list && !loadPackage(package, options, output, exitCode))
        return exitCode;
    if (options.dryRun && !checkImage(package, output, exitCode))
        return exitCode;
    if (output.stoppedEarly(exitCode))
        return exitCode;

    const FoundDrives found;
    if (output.stoppedEarly(exitCode))
        return exitCode;
    reportSilent(found, options.json && options.list, options.drives, output);
    if (options.list)
        return listDrives(found, unfinished, options, output);
    QList<KivaDeviceList::Item> chosen;
    QStringList absent;
    if (!chooseDrives(found, options, output, chosen, absent, exitCode))
        return exitCode;
    for (const QString& name : absent)
        output.error(QStringLiteral("no drive '%1' is attached: the others are updated without it").arg(name));

    if (options.dryRun)
        return UpdateReport::worse(dryRun(chosen, package, options, output),
                                   absent.isEmpty() ? UpdateReport::kExitSuccess : UpdateReport::kExitNoDrive);
    if (!options.yes && !confirmUpdate(chosen, output, exitCode))
        return exitCode;
    return update(chosen, found.silent, absent, package, options, output);
}
