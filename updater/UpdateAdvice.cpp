/*
 * Turns the outcome of an update, or the refusal of a package, into translated text: what happened
 * and what to do next. forOutcome() and forRefusal() pick such a pair, signatureRefusal() and
 * searchRefusal() first work out which refusal applies, and driveParagraph() and
 * packageParagraph() join the pieces. The first text of a pair starts in lower case and has no
 * full stop, because it follows a drive's name or is capitalised later; the second is made of
 * whole sentences. No state is kept between calls.
 */
#include "UpdateAdvice.h"

#include "UpdaterPackage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace UpdateAdvice {

namespace {

using Reason = UpdateOutcome::Reason;
using PartitionState = UpdateOutcome::PartitionState;

// Gives these free functions one fixed translation context, under which the translations of their
// texts must be filed.
QString tr(const char* text)
{
    return QCoreApplication::translate("UpdateAdvice", text);
}

// How far the image got, as a whole percentage.
unsigned long long percentWritten(const UpdateOutcome& outcome)
{
    // Rounded down, so 999 of 1000 bytes is 99 and 100 means that everything was written. A total
    // of 0 gives 0 rather than a division by zero.
    return outcome.total == 0 ? 0 : outcome.written * 100 / outcome.total;
}

QString capitalised(QString text)
{
    // An empty text has no first character to change. One that opens with a path such as /home
    // stays as it is.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

Advice forOutcome(const UpdateOutcome& outcome)
{
    const QString percent = QString::number(percentWritten(outcome));
    // There is no default label: a reason without a case ends at the empty Advice below.
    switch (outcome.reason) {
    // No reason means success; verified then tells a write that was read back from one that was
    // not.
    case Reason::None:
        return {outcome.verified ? tr("the new image was written and read back as written")
                                 : tr("the new image was written; it was not read back"),
                tr("Nothing more to do: the drive is back to its normal storage.")};
    case Reason::NoDrive: return {tr("no drive was chosen"), tr("Choose a drive in the list, then update again.")};
    case Reason::Claimed:
        return {tr("another program is updating this drive"), tr("Wait until that update has finished, then update again.")};
    case Reason::NotEjected:
        return {tr("its volumes could not be ejected: a program is using them"),
                tr("Close the files and programs that use the drive, then update again.")};
    case Reason::PackageDamaged:
        return {tr("the package is damaged"), tr("Get a new copy of the package from the maker, then update again.")};
    case Reason::DriveNotReady:
        return {tr("the drive is not ready"), tr("Wait a moment, reconnect the drive, then update again.")};
    case Reason::VendorAccessRefused:
        return {tr("the drive refused to open its tool partition"),
                tr("Reconnect the drive and update again; if it refuses again, contact the maker.")};
    case Reason::NoDescriptor:
        return {tr("the drive has no tool partition the updater can find"),
                tr("This drive cannot be updated here; contact the maker.")};
    case Reason::PartitionOverMap:
        return {tr("the drive places its tool partition over its own map, which an update would overwrite"),
                tr("This drive cannot be updated safely; contact the maker.")};
    case Reason::ImageTooLarge:
        return {tr("the package's image is larger than this drive's tool partition"),
                tr("Get the package meant for this drive from the maker.")};
    // With 300 of 400 bytes taken this says 75%. The count may include the blocks the drive took
    // of the chunk that failed.
    case Reason::WriteFailed:
        return {tr("the drive refused to write at %1%").arg(percent), tr("Try another port or cable, then update it again.")};
    // The writer leaves the Untouched state just before its first write, so a percentage is named
    // only once writing was tried.
    case Reason::DriveGone:
        return {outcome.state == PartitionState::Untouched
                    ? tr("the drive stopped answering before anything was written")
                    : tr("the drive stopped answering at %1%").arg(percent),
                tr("Reconnect it, on another port or cable if you can, then update it again.")};
    case Reason::ReadBackFailed:
        return {tr("the drive could not read back what was written"), tr("Reconnect the drive, then update it again.")};
    case Reason::VerifyMismatch:
        return {tr("the drive does not hold what was written to it"),
                tr("Update it again; if this happens again, the drive may be failing: contact the maker.")};
    case Reason::Interrupted:
        return {tr("the update was stopped"), tr("Update it again when you are ready.")};
    case Reason::NotRecorded:
        return {tr("the update could not be recorded on this computer, so nothing was written"),
                tr("Make sure your home folder has room and can be written, then update again.")};
    case Reason::SerialShared:
        return {tr("another attached drive reports the same serial number"),
                tr("Disconnect the other drive, then update this one again.")};
    }
    return {};
}

Advice forRefusal(Refusal refusal, const QString& subject)
{
    // What subject names depends on the refusal: the folders searched for NotFound, the drive for
    // Older, and the package file for the others.
    switch (refusal) {
    case Refusal::NotFound:
        return {tr("no updater package was found in %1").arg(subject),
                tr("Start the updater in the folder that holds kivaupdate.cab, give it one with --package FILE, or "
                   "install a .deb that carries one.")};
    case Refusal::NoSuchFile:
        return {tr("%1 is not there").arg(subject), tr("Check the name of the package given with --package.")};
    case Refusal::Unreadable:
        return {tr("%1 cannot be read").arg(subject),
                tr("Make sure you may read the file, or copy it to a folder of yours and give it with --package FILE.")};
    case Refusal::NotAPackage:
        return {tr("%1 is not a KIVA updater package, or it is damaged").arg(subject),
                tr("Get a new copy of the package from the maker.")};
    case Refusal::NoVersion:
        return {tr("%1 carries no version").arg(subject), tr("Get a new copy of the package from the maker.")};
    // The text names only the package; the entries at fault are in the verdict's keyProblems, the
    // details it speaks of.
    case Refusal::KeyFolder:
        return {tr("%1 is not used: the trusted key folders of this computer hold something that is not a trusted "
                   "key").arg(subject),
                tr("Ask the computer's administrator to remove or repair what the details name.")};
    case Refusal::Unsigned:
        return {tr("%1 is not signed, and this computer takes only signed packages").arg(subject),
                tr("Get the package with its signature file (.minisig) from the maker.")};
    case Refusal::SignatureUnreadable:
        return {tr("the signature of %1 cannot be read").arg(subject),
                tr("Get the package and its signature file again from the maker.")};
    case Refusal::UnknownKey:
        return {tr("%1 is not signed by a trusted key").arg(subject), tr("Get a package signed by the maker.")};
    case Refusal::Changed:
        return {tr("%1 was changed after it was signed").arg(subject),
                tr("Do not use this file: get the package again from the maker.")};
    case Refusal::WrongVersion:
        return {tr("the signature of %1 is for another version of the package").arg(subject),
                tr("Get the package and its own signature file from the maker.")};
    case Refusal::Older:
        return {tr("the package is older than the one this computer last installed on %1").arg(subject),
                tr("Use a package at least as new, or write this one with kivaupdate --allow-older.")};
    }
    return {};
}

// Expects a verdict that refused the package: one that was verified and accepted would come out as
// WrongVersion.
Refusal signatureRefusal(const PackageTrust::Verdict& verdict, const PackageTrust::Keys& keys)
{
    // The order of the tests counts. Key problems refuse a package whatever its signature, so they
    // come first; the key id is filled only from a signature that could be read, so an empty one
    // means unreadable only once a signature was found.
    if (!verdict.keyProblems.isEmpty())
        return Refusal::KeyFolder;
    if (!verdict.signatureFound)
        return Refusal::Unsigned;
    if (verdict.keyId.isEmpty())
        return Refusal::SignatureUnreadable;
    if (verdict.verified)
        return Refusal::WrongVersion; // signed as it is, but for another version
    // The check failed although the signer's key id is a trusted one, so the file no longer
    // matches its signature. An id found among none of the keys means a stranger's signature.
    for (const Minisign::PublicKey& key : keys.keys) {
        if (Minisign::keyIdText(key.keyId) == verdict.keyId)
            return Refusal::Changed;
    }
    return Refusal::UnknownKey;
}

// Expects candidates of which none opened. The first one that exists decides the answer, even if
// missing ones come before it; the missing ones only add their folders to the list of places
// searched.
Refusal searchRefusal(const QStringList& candidates, QString& subject)
{
    QStringList folders;
    for (const QString& candidate : candidates) {
        const QFileInfo file(candidate);
        QString why;
        const UpdaterPackage::FileProblem problem = UpdaterPackage::fileProblem(candidate, why);
        if (problem == UpdaterPackage::FileProblem::Missing) {
            const QString folder = QDir::toNativeSeparators(file.absolutePath());
            // Several package names tried in one folder list that folder once.
            if (!folders.contains(folder))
                folders << folder;
            continue;
        }
        subject = QDir::toNativeSeparators(file.absoluteFilePath());
        // A file in which fileProblem() finds nothing wrong also lands in the default, since it
        // was tried and did not open.
        switch (problem) {
        case UpdaterPackage::FileProblem::Unreadable: return Refusal::Unreadable;
        case UpdaterPackage::FileProblem::NoVersion: return Refusal::NoVersion;
        default: return Refusal::NotAPackage;
        }
    }
    // Reached only when every candidate is missing. A single candidate is reported as a file that
    // is not there; several, or none, as a search of folders.
    if (candidates.size() == 1) {
        subject = QDir::toNativeSeparators(QFileInfo(candidates.front()).absoluteFilePath());
        return Refusal::NoSuchFile;
    }
    subject = placesText(folders);
    return Refusal::NotFound;
}

QString partitionSentence(const UpdateOutcome& outcome)
{
    switch (outcome.state) {
    case PartitionState::Untouched: return tr("Its tool partition was not changed.");
    case PartitionState::Incomplete:
        // A failed comparison sets the state to Incomplete although every byte was written;
        // without this test the user would read "incomplete (100% written)".
        if (outcome.reason == Reason::VerifyMismatch && outcome.written == outcome.total)
            return tr("Its tool partition does not hold the new image.");
        return tr("Its tool partition is incomplete (%1% written).").arg(percentWritten(outcome));
    case PartitionState::Complete:
        if (outcome.verified)
            return tr("Its tool partition holds the new image.");
        // The read-back was tried and broke off on the drive's side, so the content is unknown.
        // The sentence after it covers a read-back that was turned off or stopped.
        if (outcome.reason == Reason::ReadBackFailed || outcome.reason == Reason::DriveGone)
            return tr("Its tool partition was written in full, but whether it holds the new image is unknown.");
        return tr("Its tool partition was written in full; it was not checked.");
    }
    return {};
}

QString driveParagraph(const QString& drive, const UpdateOutcome& outcome)
{
    const Advice advice = forOutcome(outcome);
    // One arg() call fills all the places at once, so a "%1" inside a drive's name or a text is
    // not taken for a place to fill.
    return QStringLiteral("%1: %2. %3 %4").arg(drive, advice.happened, partitionSentence(outcome), advice.nextStep);
}

QString packageParagraph(Refusal refusal, const QString& subject)
{
    const Advice advice = forRefusal(refusal, subject);
    // The refusal's text opens the paragraph here, with no drive name before it, so it needs the
    // capital letter.
    return QStringLiteral("%1. %2").arg(capitalised(advice.happened), advice.nextStep);
}

QString placesText(const QStringList& places)
{
    // value(0) gives an empty text for an empty list and the place itself for a single one. Three
    // places a, b and c become "a, b or c".
    if (places.size() < 2)
        return places.value(0);
    return tr("%1 or %2").arg(places.mid(0, places.size() - 1).join(QStringLiteral(", ")), places.last());
}

} // namespace UpdateAdvice
