/*
 * Creates minisign key pairs, signs packages, and checks or summarises the signature file stored
 * beside a package under its name plus PackageSignature::kSuffix. The cryptography and the text
 * formats belong to PackageSignature and Minisign; the code here orders the steps, asks for
 * passwords, reads and writes the small files, and turns failures into messages and exit codes.
 * Signing checks the package first, then unlocks the key, then hashes the file and writes the
 * signature. Secret buffers are wiped once their contents have been handed on, so a new step that
 * needs one has to come before its wipe.
 */
#include "SigningCommands.h"

#include "Minisign.h"
#include "PackageFormat.h"
#include "PackageSignature.h"

#include "Terminal.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <string>

namespace kivapkg {

namespace {

// The bytes of a password, wiped when it goes.
class Password
{
public:
    ~Password() { PackageSignature::wipe(mBytes.data(), std::size_t(mBytes.size())); }
    QByteArray& bytes() { return mBytes; }

    // Copies the line into this object and then wipes the caller's string, leaving one copy for
    // the destructor to clear. The string keeps its length but not its contents, and readPassword
    // reuses it for the second prompt.
    void take(std::string& line)
    {
        mBytes = QByteArray(line.data(), qsizetype(line.size()));
        PackageSignature::wipe(line.data(), line.size());
    }

private:
    QByteArray mBytes;
};

// Reads a password from the descriptor, or asks on the terminal (twice when `confirm`). False, with
// the reason on err, when there is none.
bool readPassword(const PasswordSource& source, bool confirm, Password& password, Console& console)
{
    std::string line;
    // A descriptor of zero or more takes precedence over the terminal and is read once: `confirm`
    // has no effect on this path, since a script has no typing to repeat.
    if (source.fd >= 0) {
        std::string error;
        if (!KivaPlatform::readLineFromDescriptor(source.fd, line, error)) {
            console.err << "kivapkg: cannot read the password from file descriptor " << source.fd << ": "
                        << QString::fromStdString(error) << Qt::endl;
            return false;
        }
        password.take(line);
        return true;
    }
    if (!KivaPlatform::readHiddenLine("Password: ", line)) {
        console.err << "kivapkg: no terminal to ask for the password on; give it with --password-fd N" << Qt::endl;
        return false;
    }
    password.take(line);
    if (!confirm)
        return true;
    // The repeated password gets its own Password, so it is wiped on every return below, including
    // a mismatch.
    Password again;
    if (!KivaPlatform::readHiddenLine("Password (again): ", line)) {
        console.err << "kivapkg: no password given" << Qt::endl;
        return false;
    }
    again.take(line);
    if (again.bytes() != password.bytes()) {
        console.err << "kivapkg: the passwords differ" << Qt::endl;
        return false;
    }
    return true;
}

// Reads a key or signature file; says why on standard error when it cannot.
bool readSmall(const QString& path, QByteArray& text, Console& console)
{
    QString error;
    if (PackageSignature::readSmallFile(path, text, error))
        return true;
    console.err << "kivapkg: " << path << ": " << error << Qt::endl;
    return false;
}

// Writes a small file whole or not at all; a secret one is readable by its owner alone.
bool writeSmall(const QString& path, const QByteArray& text, bool secret, Console& console)
{
    QSaveFile file(path);
    // The order matters: permissions are narrowed before the first byte is written, so a secret
    // key is never on disk under wider ones. QSaveFile writes to a temporary file and replaces the
    // target only in commit(); when an earlier step fails, the chain stops, commit() is not
    // reached and an existing file stays as it was.
    const bool written = file.open(QIODevice::WriteOnly)
                         && (!secret || file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                         && file.write(text) == text.size() && file.commit();
    if (!written)
        console.err << "kivapkg: " << path << ": " << file.errorString() << Qt::endl;
    return written;
}

} // namespace

int RunKeygen(const KeygenOptions& options, Console& console)
{
    // Both paths are checked before the password prompt and before anything is written, so a
    // refusal leaves neither half of a pair replaced.
    for (const QString& path : {options.publicKey, options.secretKey}) {
        if (!options.force && QFileInfo::exists(path)) {
            console.err << "kivapkg: " << path << " exists; give --force to replace it" << Qt::endl;
            return ExitFileError;
        }
    }
    Password password;
    // Confirmation is asked for only at the terminal, where a typing mistake would lock the user
    // out of the new key. With `none` set, the password stays empty and is passed to generate()
    // that way.
    if (!options.password.none && !readPassword(options.password, options.password.fd < 0, password, console))
        return ExitUsage;
    Minisign::PublicKey publicKey;
    Minisign::SecretKey secretKey;
    PackageSignature::generate(password.bytes(), publicKey, secretKey);
    const QByteArray comment = secretKey.encrypted ? "minisign encrypted secret key" : "minisign secret key";
    // The secret key goes first: if it cannot be written, no public key is left behind without its
    // partner. A failure on the public key does leave the new secret key in place.
    if (!writeSmall(options.secretKey, Minisign::formatSecretKey(secretKey, comment), true, console)
        || !writeSmall(options.publicKey, Minisign::formatPublicKey(publicKey), false, console))
        return ExitFileError;
    console.out << "Key " << Minisign::keyIdText(publicKey.keyId) << ": public key " << options.publicKey
                << ", secret key " << options.secretKey << (secretKey.encrypted ? " (encrypted)" : " (not encrypted)")
                << Qt::endl;
    return ExitSuccess;
}

int RunSign(const QString& package, const QString& secretKeyPath, const PasswordSource& source,
            const PackageIdentity& identity, Console& console)
{
    cQPackage opened(identity.tag, identity.name.toUtf8().constData());
    // Opening the package first means that a wrong file is reported before any password is asked
    // for. A version of -1 stands for "no version" and is refused, because the version becomes
    // part of the trusted comment.
    if (!opened.Open(QFile::encodeName(package).constData()) || opened.GetVersion() == -1) {
        console.err << "kivapkg: " << package << ": not a package with a version, or damaged" << Qt::endl;
        return ExitDamaged;
    }
    const quint32 version = quint32(opened.GetVersion());
    // The package is closed before hashFile reads the same path again; only the version is kept
    // from it.
    opened.Close(true);

    QByteArray text;
    if (!readSmall(secretKeyPath, text, console))
        return ExitFileError;
    Minisign::SecretKey secretKey;
    const Minisign::ParseError parsed = Minisign::parseSecretKey(text, secretKey);
    // The key text is wiped whether or not it parsed, since the parsed copy is all that is needed
    // from here on.
    PackageSignature::wipe(text.data(), std::size_t(text.size()));
    if (parsed != Minisign::ParseError::None) {
        console.err << "kivapkg: " << secretKeyPath << ": not a minisign secret key: " << Minisign::describe(parsed)
                    << Qt::endl;
        return ExitUsage;
    }
    Password password;
    // An unencrypted key skips the prompt, and unlock() then receives an empty password.
    if (secretKey.encrypted && !readPassword(source, false, password, console))
        return ExitUsage;
    PackageSignature::SecretBytes secret{};
    Minisign::KeyId keyId{};
    if (!PackageSignature::unlock(secretKey, password.bytes(), secret, keyId)) {
        console.err << "kivapkg: " << secretKeyPath << ": wrong password, or the key is damaged" << Qt::endl;
        return ExitUsage;
    }
    PackageSignature::Hash hash{};
    qint64 size = 0;
    QString error;
    // The secret is already unlocked here, so the failure path has to wipe it before returning,
    // just as the normal path does after signing.
    if (!PackageSignature::hashFile(package, hash, size, error)) {
        PackageSignature::wipe(secret.data(), secret.size());
        console.err << "kivapkg: " << package << ": " << error << Qt::endl;
        return ExitFileError;
    }
    // The trusted comment carries the package version and the size that hashFile reported, tying
    // both to the signature along with the hash.
    const Minisign::Signature signature =
        PackageSignature::sign(hash, secret, keyId, PackageSignature::trustedComment(version, size));
    PackageSignature::wipe(secret.data(), secret.size());
    const QString output = package + QLatin1String(PackageSignature::kSuffix);
    if (!writeSmall(output, Minisign::formatSignature(signature, "signature from kivapkg secret key"), false, console))
        return ExitFileError;
    console.out << "Signed " << package << " (package " << PackageFormat::VersionText(version) << ", " << size
                << " bytes) with key " << Minisign::keyIdText(keyId) << ": " << output << Qt::endl;
    return ExitSuccess;
}

// Returns ExitSuccess only for a valid signature. An unreadable key or signature file gives
// ExitFileError, a malformed key ExitUsage, and a signature that does not verify ExitDamaged, so
// scripts can tell a bad setup from a bad package.
int CheckSignature(const QString& package, const QString& publicKeyPath, Console& console)
{
    QByteArray keyText;
    QByteArray signatureText;
    const QString signaturePath = package + QLatin1String(PackageSignature::kSuffix);
    if (!readSmall(publicKeyPath, keyText, console) || !readSmall(signaturePath, signatureText, console))
        return ExitFileError;
    Minisign::PublicKey key;
    const Minisign::ParseError parsed = Minisign::parsePublicKey(keyText, key);
    if (parsed != Minisign::ParseError::None) {
        console.err << "kivapkg: " << publicKeyPath << ": not a minisign public key: " << Minisign::describe(parsed)
                    << Qt::endl;
        return ExitUsage;
    }
    // The key list holds just the key the user named, so a signature made with a different key
    // does not pass.
    const PackageSignature::Check check = PackageSignature::verify(package, signatureText, {key});
    if (check.result != PackageSignature::Check::Result::Valid) {
        const QString error = signaturePath + QStringLiteral(": ") + PackageSignature::describe(check);
        console.err << "kivapkg: " << error << Qt::endl;
        PrintFailureJson(console, package, QStringLiteral("bad-signature"), error, ExitDamaged);
        return ExitDamaged;
    }
    // Under --json nothing is printed on success, because `out` must carry a single document.
    if (!console.json)
        console.out << "Signature  good: key " << Minisign::keyIdText(check.keyId) << ", package "
                    << PackageFormat::VersionText(check.version) << ", " << check.signedSize << " bytes" << Qt::endl;
    return ExitSuccess;
}

// Describes the signature file without verifying it, so its text must not be taken as proof of
// anything. Problems are returned in the summary instead of being printed or failing the caller.
// With no signature file, `json` keeps its default value; otherwise it holds either the key id and
// trusted comment or an "error" entry.
SignatureSummary summarizeSignature(const QString& package)
{
    SignatureSummary summary;
    const QString path = package + QLatin1String(PackageSignature::kSuffix);
    if (!QFileInfo::exists(path)) {
        summary.text = QStringLiteral("none (unsigned)");
        return summary;
    }
    Minisign::Signature signature;
    Minisign::ParseError parsed = Minisign::ParseError::None;
    QByteArray text;
    QString error;
    if (!PackageSignature::readSmallFile(path, text, error)) {
        summary.text = QStringLiteral("%1 cannot be read: %2").arg(path, error);
    } else if ((parsed = Minisign::parseSignature(text, signature)) != Minisign::ParseError::None) {
        summary.text = QStringLiteral("%1 is not a minisign signature: %2").arg(path, Minisign::describe(parsed));
    } else {
        const QString id = Minisign::keyIdText(signature.keyId);
        const QString comment = QString::fromUtf8(signature.trustedComment);
        summary.text = QStringLiteral("key %1, \"%2\" (not checked; verify --key checks it)").arg(id, comment);
        summary.json = QJsonObject{{"keyId", id}, {"trustedComment", comment}};
        return summary;
    }
    // Reached only by the two failure branches, which share their sentence between text and JSON.
    summary.json = QJsonObject{{"error", summary.text}};
    return summary;
}

} // namespace kivapkg
