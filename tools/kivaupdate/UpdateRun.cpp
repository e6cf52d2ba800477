/*
 * Asks for confirmation, updates the chosen drives and turns how each one ended into reports,
 * summary entries and one exit code. A single drive runs through updateDrive, which starts a
 * worker thread and waits for it in a local event loop; several run through ParallelUpdate after
 * checkImage has passed. On both paths refuseOlder is asked about a drive before any worker starts
 * for it. A result and an UpdateOutcome come back for every drive that ran, exitCodeOf maps them
 * to a code, and RunSummary gathers them together with the drives that were refused, silent or
 * absent. A signal reaches running work through StopOnInterrupt, which needs the event loop to be
 * turning.
 */
#include "UpdateRun.h"

#include "DriveLines.h"
#include "Options.h"
#include "Output.h"
#include "PackageGate.h"
#include "ProgressReport.h"
#include "RunSummary.h"
#include "StopOnInterrupt.h"
#include "UpdateReport.h"

#include "ParallelUpdate.h"
#include "UpdateAdvice.h"
#include "UpdateJournal.h"
#include "cKIVAThread.h"

#include "Interrupts.h"
#include "Terminal.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>

#include <cstdio>
#include <string>
#include <vector>

using namespace UpdateReport;

namespace Kivaupdate {

namespace {

QString mebibytes(unsigned long long bytes)
{
    // One decimal, in units of 1,048,576 bytes: 7,864,320 bytes give "7.5 MiB".
    return QStringLiteral("%1 MiB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

// Asks on the terminal; anything but y or yes declines.
bool confirm(const QString& question)
{
    // The question goes to standard error, so standard output carries nothing but the report or
    // the JSON objects.
    std::fprintf(stderr, "%s [y/N] ", ProgressReport::shown(question).toLocal8Bit().constData());
    std::fflush(stderr);
    std::string answer;
    // No answer to be had counts as a no, so a drive is never rewritten on a failed read.
    if (!KivaPlatform::readAnswerLine(answer))
        return false;
    // Case and surrounding blanks do not matter: " YES " confirms, while "yeah" or an empty line
    // declines.
    const QString a = QString::fromLocal8Bit(answer.c_str()).trimmed().toLower();
    return a == QLatin1String("y") || a == QLatin1String("yes");
}

QString notRecordedWarning(const KivaDeviceList::Item& item, const UpdateOutcome& outcome)
{
    return QStringLiteral("warning: the update of %1 could not be fully recorded: %2")
        .arg(item.label(), outcome.recordProblem);
}

// For the single drive only: updateTogether prints the same text itself, because it has to go
// above lines that are being redrawn.
void warnIfNotRecorded(const KivaDeviceList::Item& item, const UpdateOutcome& outcome, const Output& output)
{
    if (!outcome.recordProblem.isEmpty())
        output.error(notRecordedWarning(item, outcome));
}

// Runs one worker to its end, reporting as it goes; returns its exit code.
int updateDrive(const KivaDeviceList::Item& item, cQPackage& package, const Options& options, const Output& output,
                UpdateOutcome& outcome, int& result)
{
    const unsigned long long total = output.imageBytes();
    const bool terminal = !options.json && KivaPlatform::standardOutputIsTerminal();
    ProgressReport report(output.report, terminal, total, options.verify, KivaPlatform::standardOutputColumns);
    // Report and context are declared before the worker and so destroyed after it: the slots below
    // refer to both for as long as the worker can emit.
    QObject context;
    cKIVAThread worker(nullptr, item.drive, package);
    // The settings are made before start(), while no second thread exists that could be reading
    // them.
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
    QObject::connect(
        &worker, &cKIVAThread::signal_SetPhase, &context, [&](cKIVAThread::Phase phase) { report.phase(phase); },
        Qt::DirectConnection);
    // The loop lives on this thread and finished comes from the worker's, so the quit is queued: a
    // worker that ends before exec() is entered still ends the loop.
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit);

    QElapsedTimer timer;
    timer.start();
    // Called before the worker starts, since from then on the report belongs to the worker's
    // thread.
    report.begin(item.label());
    // A stop asked for before this drive's turn leaves it untouched.
    const KivaTools::StopOnInterrupt interrupts([&worker] { worker.RequestStop(); });
    worker.start();
    loop.exec();
    // The finished signal is sent shortly before the thread is really gone; after wait() the
    // outcome and the report can be used from this thread without a lock.
    worker.wait();
    outcome = worker.GetOutcome();
    result = worker.GetResult();
    const int exitCode = exitCodeOf(result, outcome);
    // The sentence for an interrupted update already holds both the reason and the partition's
    // state, so the reason is passed empty and is not told twice.
    const bool interrupted = outcome.reason == UpdateOutcome::Reason::Interrupted;
    report.finish(result, interrupted ? QString() : outcome.reasonText(),
                  interrupted ? outcomeSentence(outcome) : outcome.stateText());
    // Zero is the one result that means success; any other gets advice on the next step.
    if (result != 0)
        output.say(QStringLiteral("What to do: %1").arg(UpdateAdvice::forOutcome(outcome).nextStep));
    warnIfNotRecorded(item, outcome, output);
    if (options.json)
        output.emitJson(outcomeJson(item, result, outcome, exitCode, timer.elapsed(), total));
    return exitCode;
}

// Updates a single drive.
void updateOne(const KivaDeviceList::Item& item, Package& package, const Options& options, const Output& output,
               RunSummary& summary)
{
    // A refused drive still enters the summary, so it counts towards the exit code, but no worker
    // is started for it.
    if (refuseOlder(item, package.trust, package.package.GetVersion(), UpdateJournal().history(), options, output)) {
        summary.addOlder(item);
        return;
    }
    UpdateOutcome outcome;
    int result = 0;
    const int code = updateDrive(item, package.package, options, output, outcome, result);
    summary.add(item, outcome, result, code);
}

// The drives of chosen that the package may update; the others go into the summary as refused.
QList<KivaDeviceList::Item> notRefused(const QList<KivaDeviceList::Item>& chosen, Package& package,
                                       const Options& options, const Output& output, RunSummary& summary)
{
    QList<KivaDeviceList::Item> going;
    // The history is read once for all drives rather than once per drive.
    const QList<UpdateJournal::Entry> history = UpdateJournal().history();
    for (const KivaDeviceList::Item& item : chosen) {
        if (refuseOlder(item, package.trust, package.package.GetVersion(), history, options, output))
            summary.addOlder(item);
        else
            going.append(item);
    }
    // Keeps the order of chosen, which the numbering in updateTogether builds on.
    return going;
}

// Updates the drives at the same time, --jobs at most, from a package whose image was checked.
void updateTogether(const QList<KivaDeviceList::Item>& chosen, Package& package, const Options& options,
                    const Output& output, RunSummary& summary)
{
    const QList<KivaDeviceList::Item> going = notRefused(chosen, package, options, output, summary);
    // With every drive refused there is nothing to run, and notRefused has already put them all
    // into the summary.
    if (going.isEmpty())
        return;
    // drives, names and going run in step: the drive number that the callbacks receive is an index
    // into all three, so an entry must be added to or left out of them together.
    QList<ParallelUpdate::Drive> drives;
    QStringList names;
    for (const KivaDeviceList::Item& item : going) {
        drives.append({item.drive, item.sharedSerial});
        // A drive without a serial goes by its trimmed list text, so that its line still has a
        // name.
        names.append(item.serial.isEmpty() ? item.text.trimmed() : item.serial);
    }
    // With 5 drives, --jobs 2 reads "Updating 5 drives, 2 at a time"; jobs of 0, or of 5 and more,
    // sets no real limit and reads "at the same time".
    output.say(QStringLiteral("Updating %1 drives%2")
                   .arg(going.size())
                   .arg(options.jobs > 0 && options.jobs < going.size()
                            ? QStringLiteral(", %1 at a time").arg(options.jobs)
                            : QStringLiteral(" at the same time")));
    const unsigned long long total = output.imageBytes();
    const bool terminal = !options.json && KivaPlatform::standardOutputIsTerminal();
    if (terminal)
        KivaPlatform::watchTerminalSize();
    // How many drives begin at once: 2 for --jobs 2 with 5 drives, 5 when jobs is 0 or larger than
    // the number of drives.
    const int startingNow = options.jobs > 0 ? int(qMin(options.jobs, going.size())) : int(going.size());
    DriveLines lines(output.report, terminal, names, total, KivaPlatform::standardOutputColumns, options.verify,
                     startingNow);
    ParallelUpdate parallel(package.package);
    parallel.setVerify(options.verify);
    parallel.setRecord(options.record);
    // The callbacks are set before run(), and they refer to locals of this function, which
    // therefore must not return before run() does.
    parallel.onProgress = [&lines](int drive, int percent) { lines.progress(drive, percent); };
    parallel.onMessage = [&lines](int drive, const QString& text) { lines.message(drive, text); };
    parallel.onPhase = [&lines](int drive, cKIVAThread::Phase phase) { lines.phase(drive, phase); };
    parallel.onStarted = [&lines](int drive) { lines.started(drive); };
    // One clock for all drives: with --jobs, the duration of a drive that had to wait its turn
    // includes that wait.
    QElapsedTimer timer;
    timer.start();
    parallel.onFinished = [&](int drive, const ParallelUpdate::Result& ended) {
        const KivaDeviceList::Item& item = going[drive];
        const int code = exitCodeOf(ended.result, ended.outcome);
        // A success needs only the partition's state; a failure gets the sentence that names the
        // reason as well.
        lines.finish(drive, ended.result == 0 ? ended.outcome.stateText() : outcomeSentence(ended.outcome));
        if (!ended.outcome.recordProblem.isEmpty()) {
            // Standard output is flushed first, so that its buffered text does not turn up after
            // the warning, which goes to standard error.
            std::fflush(stdout);
            lines.above(stderr, QStringLiteral("kivaupdate: %1")
                                    .arg(ProgressReport::shown(notRecordedWarning(item, ended.outcome))));
        }
        // The object is written as soon as its drive ends, so the objects come in the order of
        // finishing, not in that of the list.
        if (options.json)
            output.emitJson(outcomeJson(item, ended.result, ended.outcome, code, timer.elapsed(), total));
    };
    // Declared after parallel, so the timer that calls requestStop is gone before the object it
    // calls.
    const KivaTools::StopOnInterrupt interrupts([&parallel] { parallel.requestStop(); });
    const std::vector<ParallelUpdate::Result> results = parallel.run(drives, options.jobs);
    // The summary is filled only after the run, by index, so its entries follow the order of the
    // chosen drives whichever finished first.
    for (int i = 0; i < going.size(); ++i) {
        const ParallelUpdate::Result& ended = results[static_cast<std::size_t>(i)];
        summary.add(going[i], ended.outcome, ended.result, exitCodeOf(ended.result, ended.outcome));
    }
}

} // namespace

bool confirmUpdate(const QList<KivaDeviceList::Item>& chosen, const Output& output, int& exitCode)
{
    // Without a terminal nobody can answer, so the run ends here instead of taking a piped line
    // for consent.
    if (!KivaPlatform::standardInputIsTerminal()) {
        exitCode = output.endWith(kExitUsage, QStringLiteral("not-confirmed"),
                                  QStringLiteral("not updating without confirmation: standard input is not a "
                                                 "terminal (use --yes)"));
        return false;
    }
    QString question;
    // One drive is named within the question itself; several are listed one to a line, with the
    // image's size, so that each can be checked before the answer.
    if (chosen.size() == 1) {
        question = QStringLiteral("Rewrite the tool partition of '%1'? Its volumes will be ejected.")
                       .arg(chosen.front().label());
    } else {
        question = QStringLiteral("The tool partition of these %1 drives will be rewritten (a %2 image):\n")
                       .arg(chosen.size())
                       .arg(mebibytes(output.imageBytes()));
        for (const KivaDeviceList::Item& item : chosen)
            question += QStringLiteral("  %1\n").arg(item.label());
        question += QStringLiteral("Their volumes will be ejected. Rewrite them?");
    }
    // A stop at the question ends the reading of the answer.
    const bool confirmed = confirm(question);
    // Looked at before the answer: a caught signal ends the run even if "y" was typed, and reports
    // an interruption rather than a refusal.
    if (KivaPlatform::caughtInterrupt() != 0) {
        std::fputs("\n", stderr);
        exitCode = output.endWith(kExitInterrupted, QStringLiteral("interrupted"),
                                  QStringLiteral("interrupted at the question: nothing was changed"));
        return false;
    }
    if (!confirmed) {
        exitCode = output.endWith(kExitUsage, QStringLiteral("not-confirmed"),
                                  QStringLiteral("not confirmed; nothing was done"));
        return false;
    }
    return true;
}

// chosen must hold at least one drive, because anything but several goes to updateOne with
// chosen.front().
int update(const QList<KivaDeviceList::Item>& chosen, const QList<KivaDeviceList::SilentDrive>& silent,
           const QStringList& absent, Package& package, const Options& options, const Output& output)
{
    if (!options.record)
        output.error(QStringLiteral("warning: --no-record: this update is not recorded: if it is cut short, no later "
                                    "start names the drive, and the history does not show it"));
    RunSummary summary;
    if (chosen.size() > 1) {
        int exitCode = kExitSuccess;
        // On a terminal the check says what takes the time, on a line the next one replaces.
        const bool terminal = !options.json && KivaPlatform::standardOutputIsTerminal();
        if (terminal)
            std::fputs("checking the package\r", output.report);
        const bool checked = checkImage(package, output, exitCode);
        // The carriage return left the cursor at the start of the line, and this sequence erases
        // from there to its end, so no remains of the note stand behind shorter text.
        if (terminal)
            std::fputs("\x1b[K", output.report);
        // A package that fails the check ends the run before any worker exists, with the exit code
        // checkImage gave and without a summary.
        if (!checked)
            return exitCode;
        updateTogether(chosen, package, options, output, summary);
    } else {
        updateOne(chosen.front(), package, options, output, summary);
    }
    // Drives that are attached but do not answer were not updated either: --all names them.
    if (options.all) {
        for (const KivaDeviceList::SilentDrive& drive : silent)
            summary.addSilent(drive);
    }
    // Named drives that are not attached are added before the exit code is read, so they count
    // even when every attached drive was updated.
    for (const QString& name : absent)
        summary.addAbsent(name);
    // A lone drive has already been reported in full by updateDrive; a summary follows only where
    // there may be more than one drive to account for.
    if (options.all || chosen.size() > 1 || !absent.isEmpty())
        summary.print(options, package.path, output);
    return summary.exitCode;
}

} // namespace Kivaupdate
