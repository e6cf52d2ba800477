/*
 * Decides whether a package file may be used, from the key files found and the signature beside
 * it, and opens the first candidate that passes. open() runs check() on each existing candidate
 * before opening it, then compares the opened package's version with the signed one. A single key
 * file, even a broken one, switches check() from reporting to refusing. Apart from that,
 * olderProblem() looks through the update history for a newer version already installed on the
 * drive.
 */
#include "PackageTrust.h"

#include "PackageFormat.h"
#include "PackageSignature.h"
#include "UpdaterPackage.h"
#include "cQPackage.h"

#include "Backend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace PackageTrust {

namespace {

// What a signature says while no key is installed to check it.
void reportUnchecked(const QString& name, const QByteArray& text, Verdict& verdict)
{
    Minisign::Signature signature;
    const Minisign::ParseError error = Minisign::parseSignature(text, signature);
    // Neither outcome sets refused, since without a key the signature is only reported.
    if (error != Minisign::ParseError::None) {
        verdict.text = QStringLiteral("%1 is not a minisign signature (%2); no trusted key is installed")
                           .arg(name, Minisign::describe(error));
        return;
    }
    // This id is merely what the signature claims; verified stays false.
    verdict.keyId = Minisign::keyIdText(signature.keyId);
    verdict.text = QStringLiteral("signed by key %1 (not checked: no trusted key is installed)").arg(verdict.keyId);
}

} // namespace

Keys loadKeys(const QStringList& folders)
{
    Keys keys;
    for (const QString& folder : folders) {
        // Hidden files are asked for as well, so a key file with a hidden name still counts.
        // Within a folder the files come in name order.
        const QFileInfoList entries =
            QDir(folder).entryInfoList({QStringLiteral("*.pub")}, QDir::Files | QDir::Hidden, QDir::Name);
        for (const QFileInfo& entry : entries) {
            // Recorded before the file is read, so that a damaged key file still makes installed()
            // true. With one such file and no good key, an unsigned package is refused rather than
            // let through.
            keys.files << entry.filePath();
            QByteArray text;
            QString error;
            Minisign::PublicKey key;
            if (!PackageSignature::readSmallFile(entry.filePath(), text, error)) {
                keys.problems << QStringLiteral("%1: %2").arg(entry.filePath(), error);
                continue;
            }
            const Minisign::ParseError parsed = Minisign::parsePublicKey(text, key);
            if (parsed != Minisign::ParseError::None)
                keys.problems << QStringLiteral("%1: not a minisign public key: %2").arg(entry.filePath(), Minisign::describe(parsed));
            else
                keys.keys << key;
        }
    }
    return keys;
}

Keys trustedKeys()
{
    QStringList folders;
    for (const std::string& folder : KivaPlatform::currentBackend()->trustedKeyFolders())
        folders << QString::fromStdString(folder);
    return loadKeys(folders);
}

Verdict check(const QString& path, const Keys& keys)
{
    Verdict verdict;
    verdict.file = path;
    verdict.keysInstalled = keys.installed();
    // The suffix is added to the whole file name, extension included.
    const QString signaturePath = path + QLatin1String(PackageSignature::kSuffix);
    const QString name = QFileInfo(signaturePath).fileName();
    if (!QFileInfo(signaturePath).exists()) {
        verdict.refused = verdict.keysInstalled;
        verdict.text = verdict.keysInstalled ? QStringLiteral("no signature file %1").arg(name) : QStringLiteral("unsigned");
        return verdict;
    }
    verdict.signatureFound = true;
    QByteArray text;
    QString error;
    // As with a missing signature, an unreadable one refuses the package only while keys are
    // installed.
    if (!PackageSignature::readSmallFile(signaturePath, text, error)) {
        verdict.refused = verdict.keysInstalled;
        verdict.text = QStringLiteral("the signature file %1 cannot be read: %2").arg(name, error);
        return verdict;
    }
    if (!verdict.keysInstalled) {
        reportUnchecked(name, text, verdict);
        return verdict;
    }
    const PackageSignature::Check result = PackageSignature::verify(path, text, keys.keys);
    // A malformed signature yields no key id to show.
    if (result.result != PackageSignature::Check::Result::Malformed)
        verdict.keyId = Minisign::keyIdText(result.keyId);
    if (result.result != PackageSignature::Check::Result::Valid) {
        verdict.refused = true;
        verdict.text = PackageSignature::describe(result);
        // Puts the file's name into the general wording; if that phrase is not in the text,
        // nothing changes.
        if (result.result == PackageSignature::Check::Result::Malformed)
            verdict.text.replace(QStringLiteral("the signature file"), QStringLiteral("the signature file %1").arg(name));
        // The signer may be unknown only because its key file could not be used, so those files
        // are named too.
        if (result.result == PackageSignature::Check::Result::UnknownKey && !keys.problems.isEmpty())
            verdict.text += QStringLiteral("; key files that hold no key: %1").arg(keys.problems.join(QStringLiteral("; ")));
        return verdict;
    }
    // The signed version is filled in only here, so it means something only together with
    // verified.
    verdict.verified = true;
    verdict.signedVersion = result.version;
    verdict.text = QStringLiteral("signed by trusted key %1").arg(verdict.keyId);
    return verdict;
}

QString open(cQPackage& package, const QString& path, const Keys& keys, Verdict& verdict, const QStringList& folders)
{
    // A given path is the sole candidate; the default places are not tried after it.
    const QStringList candidates = path.isEmpty() ? UpdaterPackage::defaultPaths(folders) : QStringList{path};
    bool refusedOnce = false;
    for (const QString& name : candidates) {
        const QByteArray encoded = QFile::encodeName(name);
        if (!QFileInfo::exists(name)) {
            package.Open(encoded.constData()); // fails, and says why
            continue;
        }
        // The order matters: a refused file is never handed to Open().
        Verdict candidate = check(name, keys);
        if (!candidate.refused && package.Open(encoded.constData())) {
            const int version = package.GetVersion();
            // Compared as unsigned numbers, so that a version with its top bit set, negative as an
            // int, still equals the signed one.
            if (candidate.verified && version != -1 && quint32(version) != candidate.signedVersion) {
                candidate.refused = true;
                candidate.text = QStringLiteral("the signature is for package %1, this is %2")
                                     .arg(PackageFormat::VersionText(candidate.signedVersion),
                                          PackageFormat::VersionText(quint32(version)));
                package.Close(true);
            } else {
                // Replaces the verdict of a candidate refused earlier, so after success the
                // verdict always belongs to the file that was opened.
                verdict = candidate;
                return name;
            }
        }
        // The first refusal is kept and later ones do not replace it. A candidate that is accepted
        // but fails to open leaves the verdict untouched.
        if (candidate.refused && !refusedOnce) {
            verdict = candidate;
            refusedOnce = true;
        }
    }
    return QString();
}

int newestInstalled(const QList<UpdateJournal::Entry>& history, const QString& drive)
{
    int newest = -1;
    for (const UpdateJournal::Entry& entry : history) {
        // Failed updates and entries without a version say nothing about what is on the drive.
        if (entry.drive != drive || entry.result != 0 || entry.packageVersion == -1)
            continue;
        // The -1 needs its own test: as an unsigned number it is the largest value, and no version
        // would ever exceed it.
        if (newest == -1 || quint32(entry.packageVersion) > quint32(newest))
            newest = entry.packageVersion;
    }
    return newest;
}

QString olderProblem(const Verdict& verdict, int packageVersion, const QList<UpdateJournal::Entry>& history,
                     const QString& drive)
{
    // A drive without a serial number cannot be matched to its history, so nothing is held against
    // the package.
    if (!verdict.keysInstalled || drive.isEmpty())
        return QString();
    const int newest = newestInstalled(history, drive);
    // An equal version passes, so the same package can be installed again.
    if (newest == -1 || quint32(packageVersion) >= quint32(newest))
        return QString();
    return QStringLiteral("package %1 is older than %2, which this computer installed on drive %3")
        .arg(PackageFormat::VersionText(quint32(packageVersion)), PackageFormat::VersionText(quint32(newest)), drive);
}

} // namespace PackageTrust
