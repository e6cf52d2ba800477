/*
 * Turns a package's signature file into short text for people. summarize looks for the file beside
 * the package, reads and parses it, and records how far it got in a state that Summary::text puts
 * into words. It does not compare the signature with the package's bytes; verdictText words the
 * outcome of such a check once a Check exists.
 */
#include "SignatureSummary.h"

#include "PackageFormat.h"

#include "OutsideText.h"

#include <QFileInfo>

namespace PackageSignature {

QString Summary::text() const
{
    switch (state) {
    case State::Unsigned: return QStringLiteral("none (unsigned)");
    case State::Unreadable: return QStringLiteral("%1 cannot be read: %2").arg(path, problem);
    case State::Malformed: return QStringLiteral("%1 is not a minisign signature: %2").arg(path, problem);
    case State::Read:
        return QStringLiteral("key %1, \"%2\"").arg(keyId, TavexScsiLib::printable(trustedComment));
    }
    return QString();
}

Summary summarize(const QString& packagePath)
{
    Summary summary;
    summary.path = packagePath + QLatin1String(kSuffix);
    // With no signature file the default Summary goes back, holding just the path that was looked
    // for.
    if (!QFileInfo::exists(summary.path))
        return summary;
    QByteArray text;
    if (!readSmallFile(summary.path, text, summary.problem)) {
        summary.state = Summary::State::Unreadable;
        return summary;
    }
    Minisign::Signature signature;
    const Minisign::ParseError parsed = Minisign::parseSignature(text, signature);
    if (parsed != Minisign::ParseError::None) {
        summary.state = Summary::State::Malformed;
        summary.problem = Minisign::describe(parsed);
        return summary;
    }
    summary.state = Summary::State::Read;
    summary.keyId = Minisign::keyIdText(signature.keyId);
    summary.trustedComment = QString::fromUtf8(signature.trustedComment);
    return summary;
}

QString verdictText(const Check& check)
{
    if (check.result != Check::Result::Valid)
        return TavexScsiLib::printable(describe(check));
    // The two-string arg fills %1 and %2 in one pass, so a percent sign in the key text cannot be
    // taken for a marker; the second arg then fills %3.
    return QStringLiteral("good: key %1, package %2, %3 bytes")
        .arg(Minisign::keyIdText(check.keyId), PackageFormat::VersionForPeople(check.version))
        .arg(check.signedSize);
}

} // namespace PackageSignature
