#include "PackageTrust.h"

#include "PackageFormat.h"
#include "PackageSignature.h"
#include "UpdaterPackage.h"
#include "cQPackage.h"

#include "Backend.h"
#include "PrivateCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace PackageTrust {

namespace {

// What a signature says while no key is installed to check it.
void reportUnchecked(const QString& name, const QByteArray& text, Verdict& verdict)
{
    Minisign::Signature signature;
    const Minisign::ParseError error = Minisign::parseSignature(text, signature);
    if (error != Minisign::ParseError::None) {
        verdict.text = QStringLiteral("%1 is not a minisign signature (%2); no trusted key is installed")
                           .arg(name, Minisign::describe(error));
        return;
    }
    verdict.keyId = Minisign::keyIdText(signature.keyId);
    verdict.text = QStringLiteral("signed by key %1 (not checked: no trusted key is installed)").arg(verdict.keyId);
}

} // namespace

Keys loadKeys(const QStringList& folders)
{
    Keys keys;
    for (const QString& folder : folders) {
        const QFileInfoList entries =
            QDir(folder).entryInfoList({QStringLiteral("*.pub")}, QDir::Files | QDir::Hidden, QDir::Name);
        for (const QFileInfo& entry : entries) {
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

namespace {

// The signature file's text, once: what it holds when it is checked is what it held when read.
// False when the package is refused for it or nothing is left to check (the verdict says which).
bool readSignature(const QString& signaturePath, QByteArray& text, Verdict& verdict)
{
    const QString name = QFileInfo(signaturePath).fileName();
    if (!QFileInfo(signaturePath).exists()) {
        verdict.refused = verdict.keysInstalled;
        verdict.text = verdict.keysInstalled ? QStringLiteral("no signature file %1").arg(name) : QStringLiteral("unsigned");
        return false;
    }
    verdict.signatureFound = true;
    QString error;
    if (!PackageSignature::readSmallFile(signaturePath, text, error)) {
        verdict.refused = verdict.keysInstalled;
        verdict.text = QStringLiteral("the signature file %1 cannot be read: %2").arg(name, error);
        return false;
    }
    if (!verdict.keysInstalled) {
        reportUnchecked(name, text, verdict);
        return false;
    }
    return true;
}

void judge(const PackageSignature::Check& result, const QString& signatureName, const Keys& keys, Verdict& verdict)
{
    if (result.result != PackageSignature::Check::Result::Malformed)
        verdict.keyId = Minisign::keyIdText(result.keyId);
    if (result.result != PackageSignature::Check::Result::Valid) {
        verdict.refused = true;
        verdict.text = PackageSignature::describe(result);
        if (result.result == PackageSignature::Check::Result::Malformed)
            verdict.text.replace(QStringLiteral("the signature file"), QStringLiteral("the signature file %1").arg(signatureName));
        if (result.result == PackageSignature::Check::Result::UnknownKey && !keys.problems.isEmpty())
            verdict.text += QStringLiteral("; key files that hold no key: %1").arg(keys.problems.join(QStringLiteral("; ")));
        return;
    }
    verdict.verified = true;
    verdict.signedVersion = result.version;
    verdict.text = QStringLiteral("signed by trusted key %1").arg(verdict.keyId);
}

} // namespace

Verdict check(const QString& path, const Keys& keys, std::shared_ptr<const KivaPlatform::PrivateCopy>& copy,
              QString& copyError)
{
    copy.reset();
    Verdict verdict;
    verdict.file = path;
    verdict.keysInstalled = keys.installed();
    const QString signaturePath = path + QLatin1String(PackageSignature::kSuffix);
    QByteArray signatureText;
    const bool toCheck = readSignature(signaturePath, signatureText, verdict);
    if (verdict.refused)
        return verdict;
    // The package is read once, into the copy, and the signature checked over what was read.
    PackageSignature::Hasher hasher;
    std::string error;
    copy = KivaPlatform::PrivateCopy::make(
        QFile::encodeName(path).toStdString(),
        [&hasher, toCheck](const unsigned char* data, std::size_t size) {
            if (toCheck)
                hasher.add(data, size);
        },
        error);
    if (!copy) {
        copyError = QString::fromLocal8Bit(error.c_str());
        return verdict;
    }
    if (!toCheck)
        return verdict;
    const PackageSignature::Check result =
        PackageSignature::verify(signatureText, keys.keys, [&hasher](PackageSignature::Hash& hash, qint64& size, QString& why) {
            size = hasher.size();
            if (hasher.finish(hash))
                return true;
            why = QStringLiteral("the cryptography library cannot start");
            return false;
        });
    judge(result, QFileInfo(signaturePath).fileName(), keys, verdict);
    if (verdict.refused)
        copy.reset();
    return verdict;
}

QString open(cQPackage& package, const QString& path, const Keys& keys, Verdict& verdict, const QStringList& folders)
{
    const QStringList candidates = path.isEmpty() ? UpdaterPackage::defaultPaths(folders) : QStringList{path};
    bool refusedOnce = false;
    for (const QString& name : candidates) {
        if (!QFileInfo::exists(name)) {
            package.OpenCopy(nullptr, QString::fromLocal8Bit(std::strerror(ENOENT)));
            continue;
        }
        std::shared_ptr<const KivaPlatform::PrivateCopy> copy;
        QString copyError;
        Verdict candidate = check(name, keys, copy, copyError);
        if (!candidate.refused && package.OpenCopy(copy, copyError)) {
            const int version = package.GetVersion();
            if (candidate.verified && version != -1 && quint32(version) != candidate.signedVersion) {
                candidate.refused = true;
                candidate.text = QStringLiteral("the signature is for package %1, this is %2")
                                     .arg(PackageFormat::VersionText(candidate.signedVersion),
                                          PackageFormat::VersionText(quint32(version)));
                package.Close(true);
            } else {
                verdict = candidate;
                return name;
            }
        }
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
        if (entry.drive != drive || entry.result != 0 || entry.packageVersion == -1)
            continue;
        if (newest == -1 || quint32(entry.packageVersion) > quint32(newest))
            newest = entry.packageVersion;
    }
    return newest;
}

QString olderProblem(const Verdict& verdict, int packageVersion, const QList<UpdateJournal::Entry>& history,
                     const QString& drive)
{
    if (!verdict.keysInstalled || drive.isEmpty())
        return QString();
    const int newest = newestInstalled(history, drive);
    if (newest == -1 || quint32(packageVersion) >= quint32(newest))
        return QString();
    return QStringLiteral("package %1 is older than %2, which this computer installed on drive %3")
        .arg(PackageFormat::VersionText(quint32(packageVersion)), PackageFormat::VersionText(quint32(newest)), drive);
}

} // namespace PackageTrust
