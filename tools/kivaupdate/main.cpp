// kivaupdate: the updater without a window. Lists the KIVA drives as the window does and rewrites
// the tool partition of one or all of them from the package, through the same worker.
#include "ProgressReport.h"
#include "ToolMessages.h"
#include "UpdateReport.h"

#include "BackendChoice.h"
#include "KivaDeviceList.h"
#include "PackageTrust.h"
#include "UpdateJournal.h"
#include "UpdaterPackage.h"
#include "cKIVAThread.h"

#include "Backend.h"
#include "Interrupts.h"
#include "ScsiDrivesManager.h"
#include "Terminal.h"
#include "cQCompressedStream.h"
#include "cQPackage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <list>
#include <string>

using namespace UpdateReport;

namespace {

const char* const kUsage =
    "Usage: kivaupdate [--simulator DIR] --list [--json]\n"
    "       kivaupdate [--simulator DIR] [--package PATH] (--drive SERIAL|N | --all)\n"
    "                  [--yes] [--no-verify] [--dry-run] [--allow-older] [--json]\n"
    "       kivaupdate --history [--json]\n"
    "\n"
    "Rewrites the hidden tool partition of KIVA drives from the updater package, as the\n"
    "KIVA updater window does, and reads it back to check it.\n"
    "\n"
    "  --list            list the KIVA drives (index, product, serial, capacity), then stop;\n"
    "                    drives that do not answer are named on standard error\n"
    "  --drive SERIAL|N  update the drive with that serial number (scripts should use it), or\n"
    "                    the drive listed as [N]\n"
    "  --all             update every listed drive, one after another, then print a summary\n"
    "  --yes             do not ask for confirmation\n"
    "  --no-verify       do not read the written image back\n"
    "  --dry-run         check the package (every chunk) and claim the drive, say what an update\n"
    "                    would do, and stop without ejecting or writing anything\n"
    "  --allow-older     write a signed package older than the one this computer last\n"
    "                    installed on the drive\n"
    "  --history         show the updates made on this computer, one line each\n"
    "  --json            print one JSON object per line on standard output (drives, outcomes or\n"
    "                    history); progress goes to standard error\n"
    "  --package PATH    the package to use (default: kivaupdate.cab, else .kivaupdate.cab,\n"
    "                    in the current directory)\n"
    "  --simulator DIR   use the simulated drives kept in DIR instead of real ones\n"
    "  --version         print the program's version\n"
    "  -h, --help        show this help\n"
    "\n"
    "SIGINT, SIGTERM or SIGHUP during an update stop it after the chunk being written.\n"
    "\n"
    "Exit codes: 0 success (verified unless --no-verify); 1 usage error or not confirmed;\n"
    "2 the package cannot be loaded, is damaged, is not signed by a trusted key or is older than\n"
    "the drive's (nothing ejected); 3 the drive is not free:\n"
    "volumes not ejected or claimed by another process (nothing written); 4 writing failed after\n"
    "it began (the partition is incomplete); 5 no drive found, or no access to drives; 6 the\n"
    "drive refused before anything was written; 7 verification failed; 130 interrupted.\n"
    "With --all, the worst outcome's code.\n";

struct Options
{
    QString simulator;
    QString package;
    bool list = false;
    QString drive;
    bool all = false;
    bool history = false;
    bool yes = false;
    bool verify = true;
    bool dryRun = false;
    bool allowOlder = false;
    bool json = false;
};

std::FILE* gReport = stdout; // where people's lines go; standard error under --json
std::FILE* gJson = stdout;   // where the JSON lines go: the real standard output

void error(const QString& text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kivaupdate: %s\n", text.toLocal8Bit().constData());
}

void say(const QString& text)
{
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), gReport);
    std::fflush(gReport);
}

void emitJson(const QJsonObject& object)
{
    std::fputs(UpdateReport::line(object).constData(), gJson);
    std::fflush(gJson);
}

int usageError(const QString& text)
{
    error(text);
    std::fprintf(stderr, "Try 'kivaupdate --help'.\n");
    return kExitUsage;
}

QString packageProblem(cQPackage& package)
{
    switch (package.LastError()) {
    case cQPackage::Error::FileOpenFailed:
        return package.LastFileError().isEmpty() ? QStringLiteral("cannot be opened") : package.LastFileError();
    case cQPackage::Error::FileReadFailed: return QStringLiteral("cannot be read");
    case cQPackage::Error::NotAPackage: return QStringLiteral("not a KIVA updater package, or damaged");
    case cQPackage::Error::BadTable: return QStringLiteral("damaged table of contents");
    case cQPackage::Error::OutOfMemory: return QStringLiteral("too large to load");
    default: return QStringLiteral("cannot be loaded");
    }
}

// Why neither default name gave a package: each file that is there, with its reason.
QString defaultPackageProblem(cQPackage& package)
{
    QStringList problems;
    for (const char* name : {UpdaterPackage::kFileName, UpdaterPackage::kHiddenFileName}) {
        if (QFileInfo::exists(QString::fromLatin1(name)) && !package.Open(name))
            problems << QStringLiteral("%1: %2").arg(QLatin1String(name), packageProblem(package));
    }
    if (problems.isEmpty())
        return QStringLiteral("no package: neither %1 nor %2 is in %3")
            .arg(QLatin1String(UpdaterPackage::kFileName), QLatin1String(UpdaterPackage::kHiddenFileName),
                 QDir::currentPath());
    return problems.join(QStringLiteral("; "));
}

// Asks on the terminal; anything but y or yes declines.
bool confirm(const QString& question)
{
    std::fprintf(stderr, "%s [y/N] ", question.toLocal8Bit().constData());
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    const QString a = QString::fromLocal8Bit(answer.c_str()).trimmed().toLower();
    return a == QLatin1String("y") || a == QLatin1String("yes");
}

// The parsed command line, or an exit code when it is wrong or answered already.
bool parseOptions(Options& options, int& exitCode)
{
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption simulator(QStringLiteral("simulator"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption packagePath(QStringLiteral("package"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption list(QStringLiteral("list"), QString());
    const QCommandLineOption drive(QStringLiteral("drive"), QString(), QStringLiteral("N"));
    const QCommandLineOption all(QStringLiteral("all"), QString());
    const QCommandLineOption history(QStringLiteral("history"), QString());
    const QCommandLineOption yes(QStringLiteral("yes"), QString());
    const QCommandLineOption noVerify(QStringLiteral("no-verify"), QString());
    const QCommandLineOption dryRun(QStringLiteral("dry-run"), QString());
    const QCommandLineOption json(QStringLiteral("json"), QString());
    const QCommandLineOption allowOlder(QStringLiteral("allow-older"), QString());
    parser.addOptions({help, version, simulator, packagePath, list, drive, all, history, yes, noVerify, dryRun, json,
                       allowOlder});
    if (!parser.parse(QCoreApplication::arguments())) {
        exitCode = usageError(parser.errorText());
        return false;
    }
    if (parser.isSet(help) || parser.isSet(version)) {
        const QByteArray version = KivaTools::versionLine("kivaupdate").toLocal8Bit() + '\n';
        std::fputs(parser.isSet(help) ? kUsage : version.constData(), stdout);
        exitCode = kExitSuccess;
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        exitCode = usageError(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
        return false;
    }
    if (int(parser.isSet(list)) + int(parser.isSet(drive)) + int(parser.isSet(all)) + int(parser.isSet(history)) != 1) {
        exitCode = usageError(QStringLiteral("give exactly one of --list, --drive, --all and --history"));
        return false;
    }
    for (const QCommandLineOption* option : {&simulator, &packagePath, &drive}) {
        if (parser.values(*option).size() > 1) {
            exitCode = usageError(QStringLiteral("--%1 given more than once").arg(option->names().first()));
            return false;
        }
    }
    if (parser.value(drive).isEmpty() && parser.isSet(drive)) {
        exitCode = usageError(QStringLiteral("--drive needs a serial number or a drive number as --list shows it"));
        return false;
    }
    const bool updating = parser.isSet(drive) || parser.isSet(all);
    for (const QCommandLineOption* option : {&yes, &noVerify, &dryRun, &packagePath, &allowOlder}) {
        if (parser.isSet(*option) && !updating) {
            exitCode = usageError(QStringLiteral("--%1 goes with --drive or --all").arg(option->names().first()));
            return false;
        }
    }
    options.simulator = parser.value(simulator);
    options.package = parser.value(packagePath);
    options.list = parser.isSet(list);
    options.drive = parser.value(drive);
    options.all = parser.isSet(all);
    options.history = parser.isSet(history);
    options.yes = parser.isSet(yes);
    options.verify = !parser.isSet(noVerify);
    options.dryRun = parser.isSet(dryRun);
    options.allowOlder = parser.isSet(allowOlder);
    options.json = parser.isSet(json);
    return true;
}

int showHistory(bool json)
{
    const QList<UpdateJournal::Entry> entries = UpdateJournal().history();
    for (const UpdateJournal::Entry& entry : entries) {
        if (json) {
            emitJson(historyJson(entry));
            continue;
        }
        say(QStringLiteral("%1  %2  package %3  %4%5  %6 bytes written%7  %8 s")
                .arg(entry.time.toLocalTime().toString(Qt::ISODate), entry.drive.isEmpty() ? QStringLiteral("-") : entry.drive,
                     versionText(entry.packageVersion), entry.outcome,
                     entry.reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(entry.reason))
                .arg(entry.bytesWritten)
                .arg(entry.verified ? QStringLiteral(", verified") : QString())
                .arg(double(entry.durationMs) / 1000.0, 0, 'f', 1));
    }
    if (entries.isEmpty() && !json)
        say(QStringLiteral("No update recorded in %1").arg(UpdateJournal::defaultFolder()));
    return kExitSuccess;
}

// Names the drives whose last update began writing and never finished.
QStringList reportUnfinished()
{
    QStringList drives;
    for (const UpdateJournal::Pending& update : UpdateJournal().pending()) {
        drives << update.drive;
        error(QStringLiteral("the last update of drive %1 (started %2, package %3) did not finish: its tool "
                             "partition is incomplete; update it again")
                  .arg(update.drive, update.started.toLocalTime().toString(Qt::ISODate),
                       versionText(update.packageVersion)));
    }
    return drives;
}

void reportSilent(const QList<KivaDeviceList::SilentDrive>& silent, bool json)
{
    for (const KivaDeviceList::SilentDrive& drive : silent) {
        if (json)
            emitJson(silentJson(drive));
        const QString name = drive.serial.isEmpty() ? QStringLiteral("%1 (no serial)").arg(drive.device)
                                                    : QStringLiteral("serial %1").arg(drive.serial);
        error(QStringLiteral("a drive is attached but does not answer: %1 %2").arg(name, drive.reason));
    }
}

int noDrive()
{
    // A drive that is attached but cannot be reached says why (such as a device node the user may
    // not open, and what grants access to it).
    const std::string why = KivaPlatform::currentBackend()->lastFailureText();
    error(why.empty() ? QStringLiteral("no KIVA drive found")
                      : QStringLiteral("no KIVA drive found: %1").arg(QString::fromStdString(why)));
    return kExitNoDrive;
}

// A package refused before anything was ejected: the reason, and for scripts a JSON line with the
// outcome's word ("signature", "older") and what was refused.
void reportRefusal(const QString& subject, const QString& outcome, const QString& text, QJsonObject json,
                   bool asJson)
{
    error(QStringLiteral("%1: %2").arg(subject, text));
    if (!asJson)
        return;
    json[QStringLiteral("outcome")] = outcome;
    json[QStringLiteral("reason")] = text;
    json[QStringLiteral("partition")] = QStringLiteral("untouched");
    json[QStringLiteral("exitCode")] = kExitPackage;
    emitJson(json);
}

// Opens the package, once its signature passed, and checks that it can update a drive: a version
// and a ToolPart entry.
bool loadPackage(cQPackage& package, const Options& options, PackageTrust::Verdict& trust, int& exitCode)
{
    const QString opened = PackageTrust::open(package, options.package, PackageTrust::trustedKeys(), trust);
    exitCode = kExitPackage;
    if (opened.isEmpty() && trust.refused) {
        reportRefusal(trust.file, QStringLiteral("signature"), trust.text, {{QStringLiteral("package"), trust.file}},
                      options.json);
        return false;
    }
    if (opened.isEmpty()) {
        error(options.package.isEmpty() ? defaultPackageProblem(package)
                                        : QStringLiteral("%1: %2").arg(options.package, packageProblem(package)));
        return false;
    }
    const int version = package.GetVersion();
    if (version == -1) {
        error(QStringLiteral("%1: the package carries no version").arg(opened));
        return false;
    }
    if (package.GetFileVersion(UpdaterPackage::kToolPartTag) == -1) {
        error(QStringLiteral("%1: the package has no %2 entry: there is nothing to write")
                  .arg(opened, QLatin1String(UpdaterPackage::kToolPartTag)));
        return false;
    }
    say(QStringLiteral("Package %1: %2")
            .arg(opened, UpdaterPackage::formatTitle(UpdaterPackage::titleFormat(package), version)));
    say(QStringLiteral("Signature: %1").arg(trust.text));
    return true;
}

// A signed package older than the one this computer last installed on the drive goes on only with
// --allow-older.
bool refuseOlder(const KivaDeviceList::Item& item, const PackageTrust::Verdict& trust, int version,
                 const Options& options)
{
    const QString problem = PackageTrust::olderProblem(trust, version, UpdateJournal().history(), item.serial);
    if (problem.isEmpty() || options.allowOlder)
        return false;
    reportRefusal(item.label(), QStringLiteral("older"), problem + QStringLiteral(" (use --allow-older to write it)"),
                  {{QStringLiteral("drive"), item.text}, {QStringLiteral("serial"), item.serial}}, options.json);
    return true;
}

// Decodes every chunk of the image; the size of the image, or false when it is damaged.
bool checkImage(cQPackage& package, unsigned long long& size)
{
    cQCompressedStream stream;
    unsigned long long chunks = 0;
    if (!package.OpenFileStream(UpdaterPackage::kToolPartTag, stream)) {
        error(QStringLiteral("the package's %1 stream cannot be opened").arg(QLatin1String(UpdaterPackage::kToolPartTag)));
        return false;
    }
    const bool good = UpdaterPackage::checkStream(stream, chunks);
    size = stream.GetSize();
    stream.CloseStream(false);
    if (!good)
        error(QStringLiteral("the package is damaged at chunk %1 of its %2 stream")
                  .arg(chunks)
                  .arg(QLatin1String(UpdaterPackage::kToolPartTag)));
    return good;
}

// Says what an update of the drives would do, claiming each one for a moment.
int dryRun(const QList<KivaDeviceList::Item>& chosen, unsigned long long imageSize)
{
    int exitCode = kExitSuccess;
    for (const KivaDeviceList::Item& item : chosen) {
        std::string why;
        const KivaPlatform::DriveKey key{item.drive->entry ? item.drive->entry->GetDeviceName() : std::string(),
                                         item.drive->uniqueId};
        if (!KivaPlatform::currentBackend()->driveClaims().claim(key, why)) {
            error(QStringLiteral("%1: %2").arg(item.text, QString::fromStdString(why)));
            exitCode = worse(exitCode, kExitNotFree);
            continue;
        }
        say(QStringLiteral("Would eject the volumes of %1 and write %2 bytes onto its tool partition")
                .arg(item.label())
                .arg(imageSize));
    }
    return exitCode;
}

// Runs one worker to its end, reporting as it goes; returns its exit code.
int updateDrive(const KivaDeviceList::Item& item, cQPackage& package, unsigned long long total, const Options& options,
                UpdateOutcome& outcome, int& result)
{
    const bool terminal = !options.json && KivaPlatform::standardOutputIsTerminal();
    ProgressReport report(gReport, terminal, total);
    QObject context;
    cKIVAThread worker(nullptr, item.drive, package);
    worker.SetVerify(options.verify);
    QEventLoop loop;
    // The report is told on the worker's own thread: nothing else uses it while the worker runs,
    // and a signal per chunk then costs no event in the main loop.
    QObject::connect(
        &worker, &cKIVAThread::signal_SetProgress, &context, [&](int percent) { report.progress(percent); },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &cKIVAThread::signal_SetMessage, &context, [&](const QString& text) { report.message(text); },
        Qt::DirectConnection);
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit);
    QTimer interrupts;
    QObject::connect(&interrupts, &QTimer::timeout, &context, [&] {
        if (KivaPlatform::caughtInterrupt() != 0)
            worker.RequestStop();
    });
    interrupts.start(50);

    QElapsedTimer timer;
    timer.start();
    report.begin(item.label());
    worker.start();
    loop.exec();
    worker.wait();
    outcome = worker.GetOutcome();
    result = worker.GetResult();
    const int exitCode = exitCodeOf(result, outcome);
    const bool interrupted = outcome.reason == UpdateOutcome::Reason::Interrupted;
    report.finish(result, interrupted ? QString() : outcome.reasonText(),
                  interrupted ? outcomeSentence(outcome) : outcome.stateText());
    if (options.json)
        emitJson(outcomeJson(item, result, outcome, exitCode, timer.elapsed()));
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kivaupdate"));
    // A damaged package is reported in the tool's own words, not by the library's warnings.
    KivaTools::installToolMessageHandler("kivaupdate");

    Options options;
    int exitCode = kExitSuccess;
    if (!parseOptions(options, exitCode))
        return exitCode;
    if (options.json) {
        gReport = stderr;
        gJson = KivaPlatform::reserveStandardOutput();
    }
    if (options.history)
        return showHistory(options.json);

    QString backendError;
    if (!BackendChoice::install(options.simulator, QCoreApplication::applicationDirPath(), backendError)) {
        error(backendError);
        return kExitNoDrive;
    }
    const QStringList unfinished = reportUnfinished();

    cQPackage package(UpdaterPackage::kTag, UpdaterPackage::kName);
    PackageTrust::Verdict trust;
    if (!options.list && !loadPackage(package, options, trust, exitCode))
        return exitCode;
    unsigned long long imageSize = 0;
    if (options.dryRun && !checkImage(package, imageSize))
        return kExitPackage;

    TavexScsiLib::registerDriveInfoMetaType();
    TavexScsiLib::ScsiDrivesManager manager;
    std::list<TavexScsiLib::spDriveInfo> drives;
    QList<KivaDeviceList::SilentDrive> silent;
    const QList<KivaDeviceList::Item> items = KivaDeviceList::list(manager, drives, &silent);
    reportSilent(silent, options.json && options.list);

    if (options.list) {
        for (int i = 0; i < items.size(); ++i) {
            const bool pending = !items[i].serial.isEmpty() && unfinished.contains(items[i].serial);
            if (options.json)
                emitJson(itemJson(items[i], i, pending));
            else
                say(items[i].label() + (pending ? QStringLiteral("  (last update did not finish)") : QString()));
        }
        return items.isEmpty() ? noDrive() : kExitSuccess;
    }
    if (items.isEmpty())
        return noDrive();

    QList<KivaDeviceList::Item> chosen;
    if (options.all) {
        chosen = items;
    } else {
        const int index = KivaDeviceList::find(items, options.drive);
        if (index < 0) {
            error(QStringLiteral("no drive '%1': %2 KIVA drive(s) found, see --list").arg(options.drive).arg(items.size()));
            return kExitNoDrive;
        }
        // Numbers count only the drives that answer: with a silent drive about, a number may name
        // another drive than the one meant.
        if (items[index].serial != options.drive && !silent.isEmpty()) {
            error(QStringLiteral("drive numbers are not reliable while a drive does not answer; name the drive by "
                                 "its serial number (see --list)"));
            return kExitUsage;
        }
        chosen.append(items.at(index));
    }

    if (options.dryRun)
        return dryRun(chosen, imageSize);

    if (!options.yes) {
        if (!KivaPlatform::standardInputIsTerminal()) {
            error(QStringLiteral("not updating without confirmation: standard input is not a terminal (use --yes)"));
            return kExitUsage;
        }
        QStringList names;
        for (const KivaDeviceList::Item& item : chosen)
            names.append(QStringLiteral("'%1'").arg(item.label()));
        if (!confirm(QStringLiteral("Rewrite the tool partition of %1? Its volumes will be ejected.")
                         .arg(names.join(QStringLiteral(", "))))) {
            error(QStringLiteral("not confirmed; nothing was done"));
            return kExitUsage;
        }
    }

    cQCompressedStream sizeProbe;
    const unsigned long long total =
        package.OpenFileStream(UpdaterPackage::kToolPartTag, sizeProbe) ? sizeProbe.GetSize() : 0;
    sizeProbe.CloseStream(false);

    KivaPlatform::catchInterrupts();
    exitCode = kExitSuccess;
    QStringList summary;
    for (const KivaDeviceList::Item& item : chosen) {
        if (refuseOlder(item, trust, package.GetVersion(), options)) {
            exitCode = worse(exitCode, kExitPackage);
            summary << QStringLiteral("%1: not updated, the package is older than the drive's").arg(item.label());
            continue;
        }
        UpdateOutcome outcome;
        int result = 0;
        const int code = updateDrive(item, package, total, options, outcome, result);
        exitCode = worse(exitCode, code);
        summary << summaryLine(item, outcome, result);
        if (code == kExitInterrupted)
            break;
    }
    if (options.all) {
        say(QStringLiteral("Summary:"));
        for (const QString& line : summary)
            say(QStringLiteral("  %1").arg(line));
    }
    return exitCode;
}
