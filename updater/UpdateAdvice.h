// What a person is told when an update ends or a package is not used: what happened, in words a
// user knows, what the drive's tool partition holds, and what to do next. One table for the
// window's alerts and kivaupdate's lines.
#pragma once

#include "PackageTrust.h"
#include "UpdateOutcome.h"

#include <QString>
#include <QStringList>

namespace UpdateAdvice {

struct Advice
{
    QString happened; // "the drive refused to write at 62%"
    QString nextStep; // "Try another port or cable, then update it again."
};

// Why a package was not used.
enum class Refusal {
    NotFound,            // no package file where it was looked for
    NoSuchFile,          // the file given is not there
    Unreadable,          // a file is there but cannot be read
    NotAPackage,         // not an updater package, or damaged, truncated or empty
    NoVersion,           // a package without a version
    KeyFolder,           // a trusted key folder holds what is not a trusted key: nothing is used
    Unsigned,            // a trusted key is installed and the package has no signature
    SignatureUnreadable, // its signature file cannot be read or holds no signature
    UnknownKey,          // signed, by a key this computer does not trust
    Changed,             // the file is not the one that was signed
    WrongVersion,        // the signature is for another version of the package
    Older,               // older than the package this computer last installed on the drive
};

Advice forOutcome(const UpdateOutcome& outcome);
// subject names the package file; for NotFound the places looked in ("/a or /b"), for Older the
// drive.
Advice forRefusal(Refusal refusal, const QString& subject);

// The refusal behind a verdict that refused a package (verdict.refused).
Refusal signatureRefusal(const PackageTrust::Verdict& verdict, const PackageTrust::Keys& keys);

// Why none of the candidate files gave a package: the first one that is there decides, and
// subject becomes its path. When none is there, subject lists the folders looked in, or names the
// one file given (NoSuchFile).
Refusal searchRefusal(const QStringList& candidates, QString& subject);

// What the tool partition holds, in a person's words ("Its tool partition is incomplete (62%
// written).").
QString partitionSentence(const UpdateOutcome& outcome);

// The paragraph an alert adds about an update: "DRIVE: what happened. What the partition holds.
// What to do next."
QString driveParagraph(const QString& drive, const UpdateOutcome& outcome);
// The paragraph about a package that was not used: "What happened. What to do next."
QString packageParagraph(Refusal refusal, const QString& subject);

// The places a package was looked for, as a sentence lists them: "A", "A or B", "A, B or C".
QString placesText(const QStringList& places);

} // namespace UpdateAdvice
