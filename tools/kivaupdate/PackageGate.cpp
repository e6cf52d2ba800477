/*
 * Decides whether an updater package may be used, and reports each refusal. loadPackage runs
 * first: it fills the Package with the open file, its path and the trust verdict, checks the
 * version and the image entry, then stores the image size in Output. refuseOlder and checkImage
 * work on what it left there, one comparing the version with a drive's history, the other decoding
 * the image. A refusal goes to standard error and, under --json, into one object. loadPackage and
 * checkImage return false for a refusal, refuseOlder returns true.
 */
#include "PackageGate.h"

#include "Options.h"
#include "Output.h"
#include "UpdateAdvice.h"
#include "UpdateReport.h"

#include "Interrupts.h"
#include "cQCompressedStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

using namespace UpdateReport;

namespace Kivaupdate {

namespace {

// Handed as a callback to the opening of the package and to the chunk check, so that a signal
// caught meanwhile can end either.
bool stopAsked()
{
    return KivaPlatform::caughtInterrupt() != 0;
}

// Reads the error the package object holds from its last failed Open, so call it before that
// object is used for another one.
QString packageProblem(cQPackage& package)
{
    // Opening fails with these five or with EmptyFile. The person updating a drive is told what
    // each means for the package rather than the library's words on its file format.
    switch (package.LastError()) {
    // The system's own text is preferred here; the fixed words stand in only when it is empty.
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
    // Reuses the caller's package object for each path, so the reason must be taken in the same
    // pass as the failed Open. A path that does not exist adds no entry, because the exists test
    // short-circuits.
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
void adviseNextStep(const UpdateAdvice::Advice& advice, const Output& output)
{
    output.error(QStringLiteral("what to do: %1").arg(advice.nextStep));
}

// A package refused before anything was ejected: the reason, and for scripts a JSON line with the
// outcome's word ("signature", "older") and what was refused.
void reportRefusal(const QString& subject, const QString& outcome, const QString& text, QJsonObject json,
                   bool asJson, const Output& output)
{
    output.error(QStringLiteral("%1: %2").arg(subject, text));
    if (!asJson)
        return;
    // json came by value with the caller's own fields; the common ones are added on top and
    // replace any of the same name.
    json[QStringLiteral("schema")] = kJsonSchema;
    json[QStringLiteral("outcome")] = outcome;
    json[QStringLiteral("reason")] = text;
    json[QStringLiteral("partition")] = QStringLiteral("untouched");
    // The code is fixed, so callers must end with kExitPackage too, or the process and its JSON
    // line would disagree.
    json[QStringLiteral("exitCode")] = kExitPackage;
    output.emitJson(json);
}

// No package opened: a stop asked for while it was read, a refused signature, or no file that
// opens. Returns the exit code.
int noPackageOpened(Package& package, const Options& options, const PackageTrust::Keys& keys,
                    const QStringList& folders, const Output& output)
{
    int exitCode = kExitPackage;
    // Asked first: an interrupted read also leaves no open package, and would otherwise be
    // reported as a missing or damaged one.
    if (output.stoppedEarly(exitCode))
        return exitCode;
    const PackageTrust::Verdict& trust = package.trust;
    // A refused signature has its own outcome word and advice, so it returns before the general
    // "no-package" ending; exitCode is still kExitPackage here, as in the JSON line.
    if (trust.refused) {
        QJsonObject json{{QStringLiteral("package"), trust.file}};
        if (!trust.keyProblems.isEmpty())
            json[QStringLiteral("keyProblems")] = QJsonArray::fromStringList(trust.keyProblems);
        reportRefusal(trust.file, QStringLiteral("signature"), trust.text, json, options.json, output);
        adviseNextStep(UpdateAdvice::forRefusal(UpdateAdvice::signatureRefusal(trust, keys), trust.file), output);
        return exitCode;
    }
    exitCode = output.endWith(kExitPackage, QStringLiteral("no-package"),
                              options.package.isEmpty()
                                  ? defaultPackageProblem(package.package)
                                  : QStringLiteral("%1: %2").arg(options.package, packageProblem(package.package)));
    QString subject;
    // With --package only that file is judged for the advice; without it, the default paths are.
    const QStringList candidates =
        options.package.isEmpty() ? UpdaterPackage::defaultPaths(folders) : QStringList{options.package};
    adviseNextStep(UpdateAdvice::forRefusal(UpdateAdvice::searchRefusal(candidates, subject), subject), output);
    return exitCode;
}

// The size of the image, as its stream declares it.
void readImageSize(cQPackage& package, Output& output)
{
    cQCompressedStream stream;
    const bool known = package.OpenFileStream(UpdaterPackage::kToolPartTag, stream);
    // A stream that does not open leaves the size empty rather than 0, so that an unknown size can
    // be told from a real one.
    output.imageSize = known ? std::optional<unsigned long long>(stream.GetSize()) : std::nullopt;
    stream.CloseStream(false);
}

} // namespace

bool loadPackage(Package& loaded, const Options& options, Output& output, int& exitCode)
{
    const PackageTrust::Keys keys = PackageTrust::trustedKeys();
    const QStringList folders{UpdaterPackage::installedDataFolder()};
    cQPackage& package = loaded.package;
    // An empty path is the sign of failure. The verdict in loaded.trust is filled by the same
    // call, and noPackageOpened reads it to tell a refused signature from a file that did not
    // open.
    loaded.path = PackageTrust::open(package, options.package, keys, loaded.trust, folders, stopAsked);
    if (loaded.path.isEmpty()) {
        exitCode = noPackageOpened(loaded, options, keys, folders, output);
        return false;
    }
    const QString noPackage = QStringLiteral("no-package");
    const int version = package.GetVersion();
    // -1 stands for no version; the same value below stands for an absent image entry.
    if (version == -1) {
        exitCode = output.endWith(kExitPackage, noPackage,
                                  QStringLiteral("%1: the package carries no version").arg(loaded.path));
        return false;
    }
    if (package.GetFileVersion(UpdaterPackage::kToolPartTag) == -1) {
        exitCode = output.endWith(kExitPackage, noPackage,
                                  QStringLiteral("%1: the package has no %2 entry: there is nothing to write")
                                      .arg(loaded.path, QLatin1String(UpdaterPackage::kToolPartTag)));
        return false;
    }
    // Printed only after the checks above, so a package refused by them is not announced as the
    // one in use.
    output.say(QStringLiteral("Package %1: %2")
                   .arg(loaded.path, UpdaterPackage::formatTitle(UpdaterPackage::titleFormat(package), version)));
    output.say(QStringLiteral("Signature: %1").arg(loaded.trust.text));
    readImageSize(package, output);
    return true;
}

bool refuseOlder(const KivaDeviceList::Item& item, const PackageTrust::Verdict& trust, int version,
                 const QList<UpdateJournal::Entry>& history, const Options& options, const Output& output, bool dryRun)
{
    const QString problem = PackageTrust::olderProblem(trust, version, history, KivaDeviceList::recordName(item.drive));
    // An empty problem means no objection. --allow-older passes over a real one without printing
    // anything.
    if (problem.isEmpty() || options.allowOlder)
        return false;
    QJsonObject json{{QStringLiteral("drive"), item.text}, {QStringLiteral("serial"), item.serial}};
    // The key is present only in a dry run; it is not written as false otherwise.
    if (dryRun)
        json[QStringLiteral("dryRun")] = true;
    reportRefusal(item.label(), QStringLiteral("older"), problem + QStringLiteral(" (use --allow-older to write it)"),
                  json, options.json, output);
    return true;
}

bool checkImage(Package& package, const Output& output, int& exitCode)
{
    cQCompressedStream stream;
    unsigned long long chunks = 0;
    const QString damaged = QStringLiteral("package-damaged");
    // The entry was found by loadPackage, so a stream that does not open now counts as damage, not
    // as a missing package.
    if (!package.package.OpenFileStream(UpdaterPackage::kToolPartTag, stream)) {
        exitCode = output.endWith(kExitPackage, damaged,
                                  QStringLiteral("the package's %1 stream cannot be opened")
                                      .arg(QLatin1String(UpdaterPackage::kToolPartTag)));
        return false;
    }
    // False means either damage or a stop asked for; chunks is filled on the way and names the
    // place in the message below.
    const bool good = UpdaterPackage::checkStream(stream, chunks, stopAsked);
    stream.CloseStream(false);
    // The stop is ruled out before damage is reported, or Ctrl+C would call a sound package
    // damaged. When every chunk decoded, a late signal is not looked at here and exitCode stays as
    // it was.
    if (!good && output.stoppedEarly(exitCode))
        return false;
    if (!good)
        exitCode = output.endWith(kExitPackage, damaged,
                                  QStringLiteral("the package is damaged at chunk %1 of its %2 stream")
                                      .arg(chunks)
                                      .arg(QLatin1String(UpdaterPackage::kToolPartTag)));
    return good;
}

} // namespace Kivaupdate
