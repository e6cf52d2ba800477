/*
 * Decides whether a package file may be used, and opens it. Keys are loaded from the key folders
 * along with every problem found there; check() then reads the signature file, copies the package
 * while hashing the same bytes, and verifies the signature over that hash. open() runs this for
 * each candidate path and gives the package the copy, not the path, so what is opened is what was
 * checked. A Verdict is passed along and filled in on the way. Separately, the update history is
 * searched for a newer version already installed on the drive.
 */
#include "PackageTrust.h"

#include "PackageFormat.h"
#include "PackageSignature.h"
#include "UpdaterPackage.h"
#include "cQPackage.h"

#include "OutsideText.h"

#include "Backend.h"
#include "FileStatus.h"
#include "PrivateCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace PackageTrust {

namespace {

namespace FileStatus = KivaPlatform::FileStatus;

// What a signature says while no key is installed to check it.
void reportUnchecked(const QString& name, const QByteArray& text, Verdict& verdict)
{
    // The key id is taken from the signature as it stands and proves nothing here. Neither branch
    // sets `refused` or `verified`, so the text is the only judgement given.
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

bool isKeyName(const QString& name)
{
    return name.endsWith(QLatin1String(".pub"));
}

bool isHidden(const QString& name)
{
    return name.startsWith(QLatin1Char('.'));
}

QString kindText(FileStatus::Kind kind)
{
    return QLatin1String(FileStatus::kindName(kind));
}

QString userText(unsigned int user)
{
    return user == 0 ? QStringLiteral("root") : QStringLiteral("user %1").arg(user);
}

// Why someone else than `owner` could change what the status describes; empty when no one can.
QString accessProblem(const FileStatus::Status& status, unsigned int owner)
{
    if (status.owner != owner)
        return QStringLiteral("owned by %1, not by %2").arg(userText(status.owner), userText(owner));
    // 022 is octal and covers the write bits of group and others: mode 0664 leaves 020 and is a
    // problem, 0644 leaves 0 and passes. The text prints the mode in octal too, padded to four
    // digits.
    if (status.mode & 022)
        return QStringLiteral("writable by others than its owner (mode %1)").arg(status.mode, 4, 8, QLatin1Char('0'));
    return QString();
}

// Why the entry of a key folder is not a trusted key; empty when it is one (then held in key) and
// for a regular file not named *.pub, which is no key and none of the folder's business.
QString keyProblem(const FileStatus::Entry& entry, const QString& name, unsigned int owner, Minisign::PublicKey& key)
{
    // The kind is tested before the name, so a subfolder in a key folder is a problem whatever it
    // is called, while a regular file such as a readme passes without a word.
    if (entry.status.kind != FileStatus::Kind::Regular)
        return QStringLiteral("%1, not a key file").arg(kindText(entry.status.kind));
    if (!isKeyName(name))
        return QString();
    // A hidden *.pub file is reported rather than skipped, and a problem makes check() refuse
    // every package.
    if (isHidden(name))
        return QStringLiteral("a hidden file, not a key file (a key's name does not start with a dot)");
    if (const QString problem = accessProblem(entry.status, owner); !problem.isEmpty())
        return problem;
    if (!entry.read)
        return QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(entry.error));
    const Minisign::ParseError parsed = Minisign::parsePublicKey(QByteArray::fromStdString(entry.data), key);
    if (parsed != Minisign::ParseError::None)
        return QStringLiteral("not a minisign public key: %1").arg(Minisign::describe(parsed));
    return QString();
}

// Why the folder cannot hold trusted keys; empty when it can (or is missing and holds none).
QString folderProblem(FileStatus::Listing listing, const FileStatus::Status& status, unsigned int owner,
                      const std::string& error)
{
    switch (listing) {
    // A missing folder is no problem, so a computer without key folders simply has no keys from
    // there.
    case FileStatus::Listing::Missing: return QString();
    case FileStatus::Listing::NotFolder: return QStringLiteral("%1, not a key folder").arg(kindText(status.kind));
    case FileStatus::Listing::Failed:
        return QStringLiteral("the key folder cannot be read: %1").arg(QString::fromLocal8Bit(error));
    case FileStatus::Listing::Listed: return accessProblem(status, owner);
    }
    return QString();
}

void loadFolder(const QString& folder, unsigned int owner, Keys& keys)
{
    FileStatus::Status status;
    std::vector<FileStatus::Entry> entries;
    std::string error;
    const FileStatus::Listing listing = FileStatus::listFolder(
        QFile::encodeName(folder).toStdString(),
        [](const std::string& name) {
            // These are the names for which keyProblem() gets as far as looking at `entry.read`.
            // The two tests must change together, or a key could be reported as unreadable because
            // it was never asked for.
            const QString decoded = QFile::decodeName(name.c_str());
            return isKeyName(decoded) && !isHidden(decoded);
        },
        Minisign::kMaxFileSize + 1, status, entries, error);
    // The entries are still gone through after a folder problem, so one call reports as much as it
    // can. Keys from such a folder can therefore end up in `keys.keys`; whoever uses them must
    // look at `keys.problems` first, as check() does.
    if (const QString problem = folderProblem(listing, status, owner, error); !problem.isEmpty())
        keys.problems << QStringLiteral("%1: %2").arg(TavexScsiLib::printable(folder), problem);
    for (const FileStatus::Entry& entry : entries) {
        const QString name = QFile::decodeName(entry.name.c_str());
        const QString path = QDir(folder).filePath(name);
        // Lists each *.pub name found, including those turned down below.
        if (isKeyName(name))
            keys.files << path;
        Minisign::PublicKey key;
        const QString problem = keyProblem(entry, name, owner, key);
        // An empty problem alone does not mean a key: it is also what a regular file with another
        // name gives, and `key` was never filled in for that one.
        if (!problem.isEmpty())
            keys.problems << QStringLiteral("%1: %2").arg(TavexScsiLib::printable(path), problem);
        else if (isKeyName(name))
            keys.keys << key;
    }
}

} // namespace

Keys loadKeys(const QStringList& folders, unsigned int owner)
{
    Keys keys;
    for (const QString& folder : folders)
        loadFolder(folder, owner, keys);
    return keys;
}

// The platform's backend names both the folders and the one user who must own them and the key
// files in them.
Keys trustedKeys()
{
    QStringList folders;
    const std::shared_ptr<KivaPlatform::Backend> backend = KivaPlatform::currentBackend();
    for (const std::string& folder : backend->trustedKeyFolders())
        folders << QString::fromStdString(folder);
    return loadKeys(folders, backend->trustedKeyOwner());
}

namespace {

// The signature file's text, once: what it holds when it is checked is what it held when read.
// False when the package is refused for it or nothing is left to check (the verdict says which).
bool readSignature(const QString& signaturePath, QByteArray& text, Verdict& verdict)
{
    const QString name = QFileInfo(signaturePath).fileName();
    if (!QFileInfo(signaturePath).exists()) {
        // Installed keys make a signature compulsory: a missing or unreadable one then refuses the
        // package. Without keys the same cases only set the text, and check() goes on to make the
        // copy.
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

void judge(const PackageSignature::Check& result, const QString& signatureName, Verdict& verdict)
{
    // A malformed signature has no key id to show.
    if (result.result != PackageSignature::Check::Result::Malformed)
        verdict.keyId = Minisign::keyIdText(result.keyId);
    if (result.result != PackageSignature::Check::Result::Valid) {
        verdict.refused = true;
        verdict.text = PackageSignature::describe(result);
        // This relies on the wording of describe(): if that phrase changes there, the file name
        // silently drops out of the message.
        if (result.result == PackageSignature::Check::Result::Malformed)
            verdict.text.replace(QStringLiteral("the signature file"), QStringLiteral("the signature file %1").arg(signatureName));
        return;
    }
    verdict.verified = true;
    verdict.signedVersion = result.version;
    verdict.text = QStringLiteral("signed by trusted key %1").arg(verdict.keyId);
}

} // namespace

// The result is in two parts. A refused verdict comes with a null copy. A null copy without
// refusal means that copying failed or was stopped, and `copyError` says why.
Verdict check(const QString& path, const Keys& keys, std::shared_ptr<const KivaPlatform::PrivateCopy>& copy,
              QString& copyError, const std::function<bool()>& stop)
{
    copy.reset();
    Verdict verdict;
    verdict.file = path;
    verdict.keysInstalled = keys.installed();
    // One problem in one folder is enough to refuse, even if other keys loaded well, and neither
    // the signature nor the package is read then.
    if (!keys.problems.isEmpty()) {
        verdict.refused = true;
        verdict.keyProblems = keys.problems;
        verdict.text = QStringLiteral("no package is accepted while the trusted key folders hold what is not a "
                                      "trusted key: %1")
                           .arg(keys.problems.join(QStringLiteral("; ")));
        return verdict;
    }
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
        [&hasher, toCheck, &stop](const unsigned char* data, std::size_t size) {
            // The hash is taken from the very bytes that go into the copy, so a later change to
            // the file at `path` cannot make the two differ. With nothing to check, the hashing is
            // spared.
            if (toCheck)
                hasher.add(data, size);
            // False asks for the copying to end. `stop` may be empty, and calling an empty
            // std::function would throw, so it is tested first.
            return !(stop && stop());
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
            // The verifier gets the hash and size already gathered during the copy instead of
            // reading the package a second time.
            size = hasher.size();
            if (hasher.finish(hash))
                return true;
            why = QStringLiteral("the cryptography library cannot start");
            return false;
        });
    judge(result, QFileInfo(signaturePath).fileName(), verdict);
    // Dropping the copy keeps a caller from opening a package whose signature did not pass.
    if (verdict.refused)
        copy.reset();
    return verdict;
}

// For callers that want the verdict alone: the copy is made for the hash and let go on return.
Verdict check(const QString& path, const Keys& keys)
{
    std::shared_ptr<const KivaPlatform::PrivateCopy> copy;
    QString copyError;
    return check(path, keys, copy, copyError);
}

QString open(cQPackage& package, const QString& path, const Keys& keys, Verdict& verdict, const QStringList& folders,
             const std::function<bool()>& stop)
{
    const QStringList candidates = path.isEmpty() ? UpdaterPackage::defaultPaths(folders) : QStringList{path};
    bool refusedOnce = false;
    for (const QString& name : candidates) {
        // A missing candidate takes the same way as a failed copy, a null copy with an error text,
        // and the search goes on with the next path.
        if (!QFileInfo::exists(name)) {
            package.OpenCopy(nullptr, QString::fromLocal8Bit(std::strerror(ENOENT)));
            continue;
        }
        std::shared_ptr<const KivaPlatform::PrivateCopy> copy;
        QString copyError;
        Verdict candidate = check(name, keys, copy, copyError, stop);
        if (!candidate.refused && package.OpenCopy(copy, copyError)) {
            const int version = package.GetVersion();
            // A good signature for another version does not count: if it was made for version 5
            // and the package says 4, the package is refused. The int is compared as quint32
            // because versions are unsigned, and one with the top bit set looks negative as an
            // int.
            if (candidate.verified && version != -1 && quint32(version) != candidate.signedVersion) {
                candidate.refused = true;
                candidate.text = QStringLiteral("the signature is for package %1, this is %2")
                                     .arg(PackageFormat::VersionForPeople(candidate.signedVersion),
                                          PackageFormat::VersionForPeople(quint32(version)));
                package.Close(true);
            } else {
                verdict = candidate;
                return name;
            }
        }
        // The first refusal is kept and later ones do not replace it, but a later candidate that
        // opens overwrites it with its own verdict. If none opens, the caller gets an empty name
        // with that first refusal; without any refusal `verdict` stays as it was passed in.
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
        // -1 stands for none yet and has to be tested apart: as quint32 it is 4294967295, and no
        // version would ever be newer.
        if (newest == -1 || quint32(entry.packageVersion) > quint32(newest))
            newest = entry.packageVersion;
    }
    return newest;
}

QString olderProblem(const Verdict& verdict, int packageVersion, const QList<UpdateJournal::Entry>& history,
                     const QString& drive)
{
    // Without installed keys, or without a name to find the drive by in the history, an older
    // package is not objected to.
    if (!verdict.keysInstalled || drive.isEmpty())
        return QString();
    const int newest = newestInstalled(history, drive);
    // An equal version passes, so the same package can be installed again: after version 7, 7
    // gives an empty text and 6 gives the message.
    if (newest == -1 || quint32(packageVersion) >= quint32(newest))
        return QString();
    return QStringLiteral("package %1 is older than %2, which this computer installed on drive %3")
        .arg(PackageFormat::VersionForPeople(quint32(packageVersion)), PackageFormat::VersionForPeople(quint32(newest)),
             drive);
}

} // namespace PackageTrust
