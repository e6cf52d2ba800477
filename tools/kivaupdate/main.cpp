// kivaupdate: the updater without a window. Lists the KIVA drives as the window does and rewrites
// the tool partition of one of them, or of several at the same time, from the package, through
// the same worker.
#include "CommandLine.h"
#include "DriveLines.h"
#include "ProgressReport.h"
#include "StopOnInterrupt.h"
#include "ToolMessages.h"
#include "UpdateReport.h"

#include "BackendChoice.h"
#include "KivaDeviceList.h"
#include "PackageTrust.h"
#include "ParallelUpdate.h"
#include "UpdateAdvice.h"
#include "UpdateJournal.h"
#include "UpdatePreview.h"
#include "UpdaterPackage.h"
#include "cKIVAThread.h"

#include "Backend.h"
#include "Interrupts.h"
#include "ScsiDrivesManager.h"
#include "Terminal.h"
#include "cQCompressedStream.h"
#include "cQPackage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>

#include <cstdio>
#include <iostream>
#include <list>
#include <optional>
#include <string>
#include <vector>

using namespace UpdateReport;

namespace {

const char* const kSynopsis =
    "Usage: kivaupdate [--simulator DIR] --list [--json]\n"
    "       kivaupdate [--simulator DIR] [--package PATH] (--drive SERIAL|N ... | --all)\n"
    "                  [--jobs N] [--yes] [--no-verify] [--no-record] [--dry-run]\n"
    "                  [--allow-older] [--json]\n"
    "       kivaupdate --history [--json]\n"
    "\n"
    "Rewrites the hidden tool partition of KIVA drives from the updater package, as the\n"
    "KIVA updater window does, and reads it back to check it.\n"
    "\n";

const char* const kClosing =
    "\n"
    "SIGINT, SIGTERM or SIGHUP during an update stop it after the chunk being written; before\n"
    "the volumes are ejected they stop it with nothing ejected, and before any drive is touched\n"
    "they end the run (exit 130). A closed standard output or error does not stop an update.\n"
    "\n"
    "Exit codes: 0 success (verified unless --no-verify); 1 usage error or not confirmed;\n"
    "2 the package cannot be loaded, is damaged, is not signed by a trusted key or is older than\n"
    "the drive's (nothing ejected); 3 the drive is not free:\n"
    "volumes not ejected or claimed by another process (nothing written); 4 writing failed after\n"
    "it began (the partition is incomplete); 5 no drive found, or no access to drives; 6 the\n"
    "drive refused before anything was written; 7 verification failed; 130 interrupted.\n"
    "With several drives, the worst outcome's code; a drive that is attached but does not\n"
    "answer counts as 5.\n";

// The options, as they are parsed and as --help shows them.
const std::vector<KivaTools::OptionSpec> kOptions = {
    {"list", 0, "", "list the KIVA drives (index, product, serial, capacity), then stop;\n"
                    "drives that do not answer are named on standard error"},
    {"drive", 0, "SERIAL|N", "update the drive with that serial number (scripts should use it), or\n"
                             "the drive listed as [N]; given again, several drives at the same time",
     true},
    {"all", 0, "", "update every listed drive at the same time, then print a summary that\n"
                   "names the drives not updated and the command that retries them"},
    {"jobs", 0, "N", "with several drives, update at most N at once (default: all of them);\n"
                     "the package is decoded once for each group of N"},
    {"yes", 0, "", "do not ask for confirmation"},
    {"no-verify", 0, "", "do not read the written image back"},
    {"no-record", 0, "", "do not record the update (an update whose record cannot be written\n"
                         "does not start otherwise); an interruption is then not named later"},
    {"dry-run", 0, "", "check the package (every chunk), claim the drive and ask it what it can\n"
                       "tell without changing it, say what an update would do and what was not\n"
                       "checked, and end with the exit code the update would give; nothing is\n"
                       "ejected or written"},
    {"allow-older", 0, "", "write a signed package older than the one this computer last\n"
                           "installed on the drive"},
    {"history", 0, "", "show the updates made on this computer, one line each"},
    {"json", 0, "", "print one JSON object per line on standard output (drives, outcomes,\n"
                    "history, or why the run ended); progress goes to standard error"},
    {"package", 0, "PATH", "the package to use (default: kivaupdate.cab, else .kivaupdate.cab,\n"
                           "in the current directory, then in the data folder installed with the\n"
                           "program, /usr/share/kiva-updater for /usr/bin/kivaupdate)"},
    {"simulator", 0, "DIR", "use the simulated drives kept in DIR instead of real ones"},
    {"version", 0, "", "print the program's version"},
    {"help", 'h', "", "show this help"},
};

struct Options
{
    QString simulator;
    QString package;
    bool list = false;
    QStringList drives;
    int jobs = 0; // 0: every chosen drive at once
    bool all = false;
    bool history = false;
    bool yes = false;
    bool verify = true;
    bool record = true;
    bool dryRun = false;
    bool allowOlder = false;
    bool json = false;
};

std::FILE* gReport = stdout; // where people's lines go; standard error under --json
std::FILE* gJson = stdout;   // where the JSON lines go: the real standard output
bool gJsonOutcomes = false;  // every ending is also one JSON object
unsigned long long gImageSize = 0; // bytes of the image, once the package was read
QString gPackagePath;              // the package's file, once it was opened
bool gImageKnown = false;

void error(const QString& text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kivaupdate: %s\n", ProgressReport::shown(text).toLocal8Bit().constData());
}

void say(const QString& text)
{
    std::fputs((ProgressReport::shown(text) + QLatin1Char('\n')).toLocal8Bit().constData(), gReport);
    std::fflush(gReport);
}

void emitJson(const QJsonObject& object)
{
    std::fputs(UpdateReport::line(object).constData(), gJson);
    std::fflush(gJson);
}

// Ends the run: says why on standard error and, under --json, in one object on standard output.
int endWith(int exitCode, const QString& outcome, const QString& reason)
{
    error(reason);
    if (gJsonOutcomes)
        emitJson(endJson(outcome, reason, exitCode, gImageKnown ? std::optional<unsigned long long>(gImageSize) : std::nullopt));
    return exitCode;
}

// A stop asked for (SIGINT, SIGTERM, SIGHUP) before any drive was touched ends the run here, with
// its own object; true when it did.
bool stoppedEarly(int& exitCode)
{
    if (KivaPlatform::caughtInterrupt() == 0)
        return false;
    exitCode = endWith(kExitInterrupted, QStringLiteral("interrupted"),
                       QStringLiteral("interrupted before any drive was touched"));
    return true;
}

int usageError(const QString& text)
{
    if (gJsonOutcomes)
        emitJson(endJson(QStringLiteral("usage"), text, kExitUsage, std::nullopt));
    return KivaTools::usageError("kivaupdate", text.toStdString());
}

QString packageProblem(cQPackage& package)
{
    // Opening fails with these five or with EmptyFile. The person updating a drive is told what
    // each means for the package rather than the library's words on its file format.
    switch (package.LastError()) {
    case cQPackage::Error::FileOpenFailed:
        return package.LastFileError().isEmpty() ? QStringLiteral("cannot be opened") : package.LastFileError();
    case cQPackage::Error::FileReadFailed: return QStringLiteral("cannot be read");
    case cQPackage::Error::NotAPackage: return QStringLiteral("not a KIVA updater package, or damaged");
    case cQPackage::Error::BadTable: return QStringLiteral("damaged table of contents");
    case cQPackage::Error::OutOfMemory: return QStringLiteral("too large to load");
    default: return package.ErrorText();
    }
}

// Why neither default name gave a package: each file that is there, with its reason.
QString defaultPackageProblem(cQPackage& package)
{
    QStringList problems;
    for (const QString& path : UpdaterPackage::defaultPaths({UpdaterPackage::installedDataFolder()})) {
        if (QFileInfo::exists(path) && !package.Open(QFile::encodeName(path).constData()))
            problems << QStringLiteral("%1: %2").arg(path, packageProblem(package));
    }
    if (problems.isEmpty())
        return QStringLiteral("no package: neither %1 nor %2 is in %3 or in %4")
            .arg(QLatin1String(UpdaterPackage::kFileName), QLatin1String(UpdaterPackage::kHiddenFileName),
                 QDir::currentPath(), UpdaterPackage::installedDataFolder());
    return problems.join(QStringLiteral("; "));
}

// The next step for a person, from the table the window uses too.
void adviseNextStep(const UpdateAdvice::Advice& advice)
{
    error(QStringLiteral("what to do: %1").arg(advice.nextStep));
}

// Asks on the terminal; anything but y or yes declines.
bool confirm(const QString& question)
{
    std::fprintf(stderr, "%s [y/N] ", ProgressReport::shown(question).toLocal8Bit().constData());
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
    std::vector<std::string> words;
    for (const QString& argument : QCoreApplication::arguments().mid(1))
        words.push_back(argument.toStdString());
    KivaTools::CommandLine line;
    std::string problem;
    if (!line.parse(words, kOptions, problem)) {
        exitCode = usageError(QString::fromStdString(problem));
        return false;
    }
    if (line.has("help") || line.has("version")) {
        const std::string text = line.has("help") ? kSynopsis + KivaTools::optionsHelp(kOptions) + kClosing
                                                  : KivaTools::versionLine("kivaupdate").toStdString() + "\n";
        std::fputs(text.c_str(), stdout);
        exitCode = kExitSuccess;
        return false;
    }
    if (!line.positional().empty()) {
        exitCode = usageError(QStringLiteral("unexpected argument '%1'").arg(QString::fromStdString(line.positional().front())));
        return false;
    }
    if (int(line.has("list")) + int(line.has("drive")) + int(line.has("all")) + int(line.has("history")) != 1) {
        exitCode = usageError(QStringLiteral("give exactly one of --list, --drive, --all and --history"));
        return false;
    }
    for (const std::string& drive : line.values("drive")) {
        if (drive.empty()) {
            exitCode = usageError(QStringLiteral("--drive needs a serial number or a drive number as --list shows it"));
            return false;
        }
    }
    const std::optional<long long> jobs = line.has("jobs") ? KivaTools::parseNumber(*line.value("jobs"), 1, 64)
                                                           : std::optional<long long>(0);
    if (!jobs) {
        exitCode = usageError(QStringLiteral("--jobs must be a whole number from 1 to 64, not '%1'")
                                  .arg(QString::fromStdString(*line.value("jobs"))));
        return false;
    }
    const bool updating = line.has("drive") || line.has("all");
    for (const char* option : {"yes", "no-verify", "no-record", "dry-run", "package", "allow-older", "jobs"}) {
        if (line.has(option) && !updating) {
            exitCode = usageError(QStringLiteral("--%1 goes with --drive or --all").arg(QLatin1String(option)));
            return false;
        }
    }
    const auto text = [&line](const char* name) { return QString::fromStdString(line.value(name).value_or(std::string())); };
    options.simulator = text("simulator");
    options.package = text("package");
    options.list = line.has("list");
    for (const std::string& drive : line.values("drive"))
        options.drives.append(QString::fromStdString(drive));
    options.jobs = int(*jobs);
    options.all = line.has("all");
    options.history = line.has("history");
    options.yes = line.has("yes");
    options.verify = !line.has("no-verify");
    options.record = !line.has("no-record");
    options.dryRun = line.has("dry-run");
    options.allowOlder = line.has("allow-older");
    options.json = line.has("json");
    return true;
}

int showHistory(bool json)
{
    QStringList skipped;
    bool partial = false;
    const QList<UpdateJournal::Entry> entries = UpdateJournal().history(&skipped, &partial);
    for (const QString& why : skipped)
        error(QStringLiteral("the history cannot be read: %1").arg(why));
    if (partial)
        error(QStringLiteral("the history is long: only its newest entries are shown"));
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
    QStringList skipped;
    for (const UpdateJournal::Pending& update : UpdateJournal().pending(&skipped)) {
        drives << update.drive;
        if (update.damaged) {
            error(QStringLiteral("the last update of drive %1 did not finish (its record is damaged): its tool "
                                 "partition may be incomplete; update it again")
                      .arg(update.drive));
            continue;
        }
        error(QStringLiteral("the last update of drive %1 (started %2, package %3) did not finish: its tool "
                             "partition is incomplete; update it again")
                  .arg(update.drive, update.started.toLocalTime().toString(Qt::ISODate),
                       versionText(update.packageVersion)));
    }
    for (const QString& why : skipped)
        error(QStringLiteral("skipped in the record of updates: %1").arg(why));
    return drives;
}

// Names the drives that are attached but do not answer, but the one the command line names,
// which gets a sentence of its own.
void reportSilent(const QList<KivaDeviceList::SilentDrive>& silent, bool json, const QStringList& named)
{
    for (const KivaDeviceList::SilentDrive& drive : silent) {
        if (!drive.serial.isEmpty() && named.contains(drive.serial))
            continue;
        if (json)
            emitJson(silentJson(drive));
        const QString name = drive.serial.isEmpty() ? QStringLiteral("%1 (no serial)").arg(drive.device)
                                                    : QStringLiteral("serial %1").arg(drive.serial);
        error(QStringLiteral("a drive is attached but does not answer: %1 %2").arg(name, drive.reason));
    }
}

int noDrive(const QList<KivaDeviceList::SilentDrive>& silent)
{
    const QString noDrive = QStringLiteral("no-drive");
    // A drive that is attached but cannot be reached says why (such as a device node the user may
    // not open, and what grants access to it).
    const std::string why = KivaPlatform::currentBackend()->lastFailureText();
    if (!silent.isEmpty())
        return endWith(kExitNoDrive, noDrive,
                       QStringLiteral("no KIVA drive answers: %1 attached drive(s) did not answer (named above)%2")
                           .arg(silent.size())
                           .arg(why.empty() ? QString() : QStringLiteral(": %1").arg(QString::fromStdString(why))));
    return endWith(kExitNoDrive, noDrive,
                   why.empty() ? QStringLiteral("no KIVA drive found")
                               : QStringLiteral("no KIVA drive found: %1").arg(QString::fromStdString(why)));
}

// A package refused before anything was ejected: the reason, and for scripts a JSON line with the
// outcome's word ("signature", "older") and what was refused.
void reportRefusal(const QString& subject, const QString& outcome, const QString& text, QJsonObject json,
                   bool asJson)
{
    error(QStringLiteral("%1: %2").arg(subject, text));
    if (!asJson)
        return;
    json[QStringLiteral("schema")] = kJsonSchema;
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
    const PackageTrust::Keys keys = PackageTrust::trustedKeys();
    const QStringList folders{UpdaterPackage::installedDataFolder()};
    const QString opened = PackageTrust::open(package, options.package, keys, trust, folders,
                                              [] { return KivaPlatform::caughtInterrupt() != 0; });
    gPackagePath = opened;
    if (opened.isEmpty() && stoppedEarly(exitCode))
        return false;
    const QString noPackage = QStringLiteral("no-package");
    if (opened.isEmpty() && trust.refused) {
        exitCode = kExitPackage;
        QJsonObject json{{QStringLiteral("package"), trust.file}};
        if (!trust.keyProblems.isEmpty())
            json[QStringLiteral("keyProblems")] = QJsonArray::fromStringList(trust.keyProblems);
        reportRefusal(trust.file, QStringLiteral("signature"), trust.text, json, options.json);
        adviseNextStep(UpdateAdvice::forRefusal(UpdateAdvice::signatureRefusal(trust, keys), trust.file));
        return false;
    }
    if (opened.isEmpty()) {
        exitCode = endWith(kExitPackage, noPackage,
                           options.package.isEmpty()
                               ? defaultPackageProblem(package)
                               : QStringLiteral("%1: %2").arg(options.package, packageProblem(package)));
        QString subject;
        const QStringList candidates =
            options.package.isEmpty() ? UpdaterPackage::defaultPaths(folders) : QStringList{options.package};
        adviseNextStep(UpdateAdvice::forRefusal(UpdateAdvice::searchRefusal(candidates, subject), subject));
        return false;
    }
    const int version = package.GetVersion();
    if (version == -1) {
        exitCode = endWith(kExitPackage, noPackage, QStringLiteral("%1: the package carries no version").arg(opened));
        return false;
    }
    if (package.GetFileVersion(UpdaterPackage::kToolPartTag) == -1) {
        exitCode = endWith(kExitPackage, noPackage,
                           QStringLiteral("%1: the package has no %2 entry: there is nothing to write")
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
                 const QList<UpdateJournal::Entry>& history, const Options& options, bool dryRun = false)
{
    const QString problem = PackageTrust::olderProblem(trust, version, history, KivaDeviceList::recordName(item.drive));
    if (problem.isEmpty() || options.allowOlder)
        return false;
    QJsonObject json{{QStringLiteral("drive"), item.text}, {QStringLiteral("serial"), item.serial}};
    if (dryRun)
        json[QStringLiteral("dryRun")] = true;
    reportRefusal(item.label(), QStringLiteral("older"), problem + QStringLiteral(" (use --allow-older to write it)"),
                  json, options.json);
    return true;
}

// The size of the image, as its stream declares it.
void readImageSize(cQPackage& package)
{
    cQCompressedStream stream;
    gImageKnown = package.OpenFileStream(UpdaterPackage::kToolPartTag, stream);
    gImageSize = gImageKnown ? stream.GetSize() : 0;
    stream.CloseStream(false);
}

// Decodes every chunk of the image; false, with the exit code given, when it is damaged.
bool checkImage(cQPackage& package, int& exitCode)
{
    cQCompressedStream stream;
    unsigned long long chunks = 0;
    const QString damaged = QStringLiteral("package-damaged");
    if (!package.OpenFileStream(UpdaterPackage::kToolPartTag, stream)) {
        exitCode = endWith(kExitPackage, damaged,
                           QStringLiteral("the package's %1 stream cannot be opened")
                               .arg(QLatin1String(UpdaterPackage::kToolPartTag)));
        return false;
    }
    const bool good = UpdaterPackage::checkStream(stream, chunks, [] { return KivaPlatform::caughtInterrupt() != 0; });
    stream.CloseStream(false);
    if (!good && stoppedEarly(exitCode))
        return false;
    if (!good)
        exitCode = endWith(kExitPackage, damaged,
                           QStringLiteral("the package is damaged at chunk %1 of its %2 stream")
                               .arg(chunks)
                               .arg(QLatin1String(UpdaterPackage::kToolPartTag)));
    return good;
}

// Says what an update of the drives would do, claiming each one for a moment and asking it what
// it can tell without being changed; the exit code is the one the update would give for that,
// an older package's refusal included.
int dryRun(const QList<KivaDeviceList::Item>& chosen, const PackageTrust::Verdict& trust, int version,
           unsigned long long imageSize, const Options& options)
{
    const bool json = options.json;
    // Only a signed package can be refused as older.
    const QList<UpdateJournal::Entry> history =
        trust.keysInstalled ? UpdateJournal().history() : QList<UpdateJournal::Entry>();
    int exitCode = kExitSuccess;
    for (const KivaDeviceList::Item& item : chosen) {
        if (stoppedEarly(exitCode))
            return exitCode;
        if (refuseOlder(item, trust, version, history, options, true)) {
            exitCode = worse(exitCode, kExitPackage);
            continue;
        }
        UpdateOutcome outcome;
        std::string why;
        std::unique_ptr<KivaPlatform::DriveClaim> claim;
        UpdatePreview::Finding finding;
        if (item.sharedSerial) {
            outcome.reason = UpdateOutcome::Reason::SerialShared;
            outcome.detail = QStringLiteral("another attached drive reports the same serial number %1").arg(item.serial);
        } else if (!(claim = KivaPlatform::currentBackend()->driveClaims().claim(KivaDeviceList::claimKey(item.drive), why))) {
            outcome.reason = UpdateOutcome::Reason::Claimed;
            outcome.detail = QString::fromStdString(why);
        } else {
            finding = UpdatePreview::look(item.drive, imageSize);
            outcome.reason = finding.refusal;
            outcome.detail = finding.detail;
            outcome.position = finding.firstBlock;
        }
        const int code = outcome.reason == UpdateOutcome::Reason::None ? kExitSuccess : exitCodeOf(-1, outcome);
        if (json)
            emitJson(dryRunJson(item, outcome, code, imageSize, finding.partitionSize, finding.notChecked));
        if (outcome.reason != UpdateOutcome::Reason::None) {
            error(QStringLiteral("%1: an update would stop: %2").arg(item.label(), outcome.reasonText()));
            exitCode = worse(exitCode, code);
            continue;
        }
        say(QStringLiteral("Would eject the volumes of %1 and write %2 bytes onto its tool partition%3")
                .arg(item.label())
                .arg(imageSize)
                .arg(finding.partitionSize ? QStringLiteral(" of %1 bytes").arg(finding.partitionSize) : QString()));
        for (const QString& what : finding.notChecked)
            say(QStringLiteral("  not checked: %1").arg(what));
    }
    return exitCode;
}

void warnIfNotRecorded(const KivaDeviceList::Item& item, const UpdateOutcome& outcome)
{
    if (!outcome.recordProblem.isEmpty())
        error(QStringLiteral("warning: the update of %1 could not be fully recorded: %2")
                  .arg(item.label(), outcome.recordProblem));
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
    worker.SetRecord(options.record);
    worker.SetSerialShared(item.sharedSerial);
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

    QElapsedTimer timer;
    timer.start();
    report.begin(item.label());
    // A stop asked for before this drive's turn leaves it untouched.
    const KivaTools::StopOnInterrupt interrupts([&worker] { worker.RequestStop(); });
    worker.start();
    loop.exec();
    worker.wait();
    outcome = worker.GetOutcome();
    result = worker.GetResult();
    const int exitCode = exitCodeOf(result, outcome);
    const bool interrupted = outcome.reason == UpdateOutcome::Reason::Interrupted;
    report.finish(result, interrupted ? QString() : outcome.reasonText(),
                  interrupted ? outcomeSentence(outcome) : outcome.stateText());
    if (result != 0)
        say(QStringLiteral("What to do: %1").arg(UpdateAdvice::forOutcome(outcome).nextStep));
    warnIfNotRecorded(item, outcome);
    if (options.json)
        emitJson(outcomeJson(item, result, outcome, exitCode, timer.elapsed(), total));
    return exitCode;
}

// The drives named by --drive, in the order given; false, with the exit code given, when one is
// unknown, named twice, or named by a number that may be another drive's.
bool chooseDrives(const QList<KivaDeviceList::Item>& items, const QList<KivaDeviceList::SilentDrive>& silent,
                  const Options& options, QList<KivaDeviceList::Item>& chosen, int& exitCode)
{
    QList<int> indexes;
    for (const QString& name : options.drives) {
        const int index = KivaDeviceList::find(items, name);
        if (index < 0) {
            exitCode = endWith(kExitNoDrive, QStringLiteral("unknown-drive"),
                               QStringLiteral("no drive '%1': %2 KIVA drive(s) found, see --list").arg(name).arg(items.size()));
            return false;
        }
        // Numbers count only the drives that answer: with a silent drive about, a number may name
        // another drive than the one meant.
        if (items[index].serial != name && !silent.isEmpty()) {
            exitCode = endWith(kExitUsage, QStringLiteral("usage"),
                               QStringLiteral("drive numbers are not reliable while a drive does not answer; name the "
                                              "drive by its serial number (see --list)"));
            return false;
        }
        if (indexes.contains(index)) {
            exitCode = usageError(QStringLiteral("drive '%1' is named twice: it is %2").arg(name, items[index].label()));
            return false;
        }
        indexes.append(index);
        chosen.append(items.at(index));
    }
    return true;
}

// What an update of several drives prints at its end, and the exit code: the worst outcome.
struct Summary
{
    QStringList lines;
    QJsonArray entries;
    QStringList retry; // serial numbers of the drives to update again
    int exitCode = kExitSuccess;

    void add(const KivaDeviceList::Item& item, const UpdateOutcome& outcome, int result, int code)
    {
        lines << summaryLine(item, outcome, result);
        entries.append(summaryEntry(item, outcome, code));
        exitCode = worse(exitCode, code);
        if (code != kExitSuccess && !item.serial.isEmpty())
            retry << item.serial;
    }
    // Not retried: writing an older package is a choice (--allow-older), not a failure.
    void addOlder(const KivaDeviceList::Item& item)
    {
        lines << QStringLiteral("%1: not updated, the package is older than the drive's").arg(item.label());
        entries.append(olderSummaryEntry(item));
        exitCode = worse(exitCode, kExitPackage);
    }
    void addSilent(const KivaDeviceList::SilentDrive& drive)
    {
        lines << silentSummaryLine(drive);
        entries.append(silentSummaryEntry(drive));
        exitCode = worse(exitCode, kExitNoDrive);
        if (!drive.serial.isEmpty())
            retry << drive.serial;
    }

    void print(const Options& options) const
    {
        QStringList passOn;
        if (!options.simulator.isEmpty())
            passOn << QStringLiteral("--simulator") << options.simulator;
        if (!gPackagePath.isEmpty())
            passOn << QStringLiteral("--package") << gPackagePath;
        for (const auto& [given, word] : {std::pair{!options.verify, "--no-verify"}, std::pair{!options.record, "--no-record"},
                                          std::pair{options.allowOlder, "--allow-older"}, std::pair{options.yes, "--yes"},
                                          std::pair{options.json, "--json"}}) {
            if (given)
                passOn << QLatin1String(word);
        }
        const QString command = retry.isEmpty() ? QString() : retryCommand(retry, passOn);
        say(QStringLiteral("Summary:"));
        for (const QString& line : lines)
            say(QStringLiteral("  %1").arg(line));
        if (!command.isEmpty())
            say(QStringLiteral("To update the drives not updated: %1").arg(command));
        if (options.json)
            emitJson(summaryJson(entries, exitCode, command));
    }
};

// Updates a single drive.
void updateOne(const KivaDeviceList::Item& item, cQPackage& package, const PackageTrust::Verdict& trust,
               const Options& options, Summary& summary)
{
    if (refuseOlder(item, trust, package.GetVersion(), UpdateJournal().history(), options)) {
        summary.addOlder(item);
        return;
    }
    UpdateOutcome outcome;
    int result = 0;
    const int code = updateDrive(item, package, gImageSize, options, outcome, result);
    summary.add(item, outcome, result, code);
}

// Updates the drives at the same time, --jobs at most, from a package whose image was checked.
void updateTogether(const QList<KivaDeviceList::Item>& chosen, cQPackage& package, const PackageTrust::Verdict& trust,
                    const Options& options, Summary& summary)
{
    QList<KivaDeviceList::Item> going;
    QList<ParallelUpdate::Drive> drives;
    QStringList names;
    const QList<UpdateJournal::Entry> history = UpdateJournal().history();
    for (const KivaDeviceList::Item& item : chosen) {
        if (refuseOlder(item, trust, package.GetVersion(), history, options)) {
            summary.addOlder(item);
            continue;
        }
        going.append(item);
        drives.append({item.drive, item.sharedSerial});
        names.append(item.serial.isEmpty() ? item.text.trimmed() : item.serial);
    }
    if (going.isEmpty())
        return;
    say(QStringLiteral("Updating %1 drives%2")
            .arg(going.size())
            .arg(options.jobs > 0 && options.jobs < going.size() ? QStringLiteral(", %1 at a time").arg(options.jobs)
                                                                 : QStringLiteral(" at the same time")));
    DriveLines lines(gReport, !options.json && KivaPlatform::standardOutputIsTerminal(), names, gImageSize);
    ParallelUpdate parallel(package);
    parallel.setVerify(options.verify);
    parallel.setRecord(options.record);
    parallel.onProgress = [&lines](int drive, int percent) { lines.progress(drive, percent); };
    parallel.onMessage = [&lines](int drive, const QString& text) { lines.message(drive, text); };
    QElapsedTimer timer;
    timer.start();
    parallel.onFinished = [&](int drive, const ParallelUpdate::Result& ended) {
        const KivaDeviceList::Item& item = going[drive];
        const int code = exitCodeOf(ended.result, ended.outcome);
        lines.finish(drive, ended.result == 0 ? ended.outcome.stateText() : outcomeSentence(ended.outcome));
        warnIfNotRecorded(item, ended.outcome);
        if (options.json)
            emitJson(outcomeJson(item, ended.result, ended.outcome, code, timer.elapsed(), gImageSize));
    };
    const KivaTools::StopOnInterrupt interrupts([&parallel] { parallel.requestStop(); });
    const std::vector<ParallelUpdate::Result> results = parallel.run(drives, options.jobs);
    for (int i = 0; i < going.size(); ++i) {
        const ParallelUpdate::Result& ended = results[static_cast<std::size_t>(i)];
        summary.add(going[i], ended.outcome, ended.result, exitCodeOf(ended.result, ended.outcome));
    }
}

} // namespace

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

    Options options;
    int exitCode = kExitSuccess;
    gJsonOutcomes = QCoreApplication::arguments().contains(QStringLiteral("--json"));
    if (!parseOptions(options, exitCode))
        return exitCode;
    if (options.json) {
        gReport = stderr;
        gJson = KivaPlatform::reserveStandardOutput();
    }
    if (stoppedEarly(exitCode))
        return exitCode;
    if (options.history)
        return showHistory(options.json);

    QString backendError;
    if (!BackendChoice::install(options.simulator, QCoreApplication::applicationDirPath(), backendError))
        return endWith(kExitNoDrive, QStringLiteral("no-drive"), backendError);
    const QStringList unfinished = reportUnfinished();

    cQPackage package(UpdaterPackage::kTag, UpdaterPackage::kName);
    PackageTrust::Verdict trust;
    if (!options.list && !loadPackage(package, options, trust, exitCode))
        return exitCode;
    if (!options.list)
        readImageSize(package);
    if (options.dryRun && !checkImage(package, exitCode))
        return exitCode;
    if (stoppedEarly(exitCode))
        return exitCode;

    TavexScsiLib::registerDriveInfoMetaType();
    TavexScsiLib::ScsiDrivesManager manager;
    std::list<TavexScsiLib::spDriveInfo> drives;
    QList<KivaDeviceList::SilentDrive> silent;
    const QList<KivaDeviceList::Item> items = KivaDeviceList::list(manager, drives, &silent);
    if (stoppedEarly(exitCode))
        return exitCode;
    reportSilent(silent, options.json && options.list, options.drives);

    if (options.list) {
        for (int i = 0; i < items.size(); ++i) {
            const bool pending = !items[i].serial.isEmpty() && unfinished.contains(items[i].serial);
            if (options.json)
                emitJson(itemJson(items[i], i, pending));
            else
                say(items[i].label() + (pending ? QStringLiteral("  (last update did not finish)") : QString()));
        }
        return items.isEmpty() ? noDrive(silent) : kExitSuccess;
    }
    for (const KivaDeviceList::SilentDrive& drive : silent) {
        if (!drive.serial.isEmpty() && options.drives.contains(drive.serial))
            return endWith(kExitNoDrive, QStringLiteral("not-answering"),
                           QStringLiteral("drive %1 is attached but %2").arg(drive.serial, drive.reason));
    }
    if (items.isEmpty())
        return noDrive(silent);

    QList<KivaDeviceList::Item> chosen;
    if (options.all) {
        chosen = items;
    } else if (!chooseDrives(items, silent, options, chosen, exitCode)) {
        return exitCode;
    }

    if (options.dryRun)
        return dryRun(chosen, trust, package.GetVersion(), gImageSize, options);

    if (!options.yes) {
        if (!KivaPlatform::standardInputIsTerminal())
            return endWith(kExitUsage, QStringLiteral("not-confirmed"),
                           QStringLiteral("not updating without confirmation: standard input is not a terminal (use "
                                          "--yes)"));
        QStringList names;
        for (const KivaDeviceList::Item& item : chosen)
            names.append(QStringLiteral("'%1'").arg(item.label()));
        // A stop at the question ends the reading of the answer.
        const bool confirmed = confirm(QStringLiteral("Rewrite the tool partition of %1? Its volumes will be ejected.")
                                           .arg(names.join(QStringLiteral(", "))));
        if (stoppedEarly(exitCode))
            return exitCode;
        if (!confirmed)
            return endWith(kExitUsage, QStringLiteral("not-confirmed"), QStringLiteral("not confirmed; nothing was done"));
    }

    if (!options.record)
        error(QStringLiteral("warning: --no-record: this update is not recorded: if it is cut short, no later start "
                             "names the drive, and the history does not show it"));
    Summary summary;
    if (chosen.size() > 1) {
        if (!checkImage(package, exitCode))
            return exitCode;
        updateTogether(chosen, package, trust, options, summary);
    } else {
        updateOne(chosen.front(), package, trust, options, summary);
    }
    // Drives that are attached but do not answer were not updated either: --all names them.
    if (options.all) {
        for (const KivaDeviceList::SilentDrive& drive : silent)
            summary.addSilent(drive);
    }
    if (options.all || chosen.size() > 1)
        summary.print(options);
    return summary.exitCode;
}
