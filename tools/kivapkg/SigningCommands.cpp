/*
 * Makes minisign key pairs, signs packages, checks signatures and summarises the signature beside
 * a package. Signing and checking meet at one file name, the package's path plus
 * PackageSignature::kSuffix. Secrets pass through as few buffers as possible: a password moves
 * from the line read into a Password object, and key text and key bytes are wiped once the next
 * form has been made from them. The helpers print the reason for a failure themselves, so the
 * commands add only an exit code. summarizeSignature differs: it prints nothing and returns the
 * problem as text.
 */
#include "SigningCommands.h"

#include "Minisign.h"
#include "OutputFile.h"
#include "OutsideText.h"
#include "PackageFormat.h"
#include "PackageSignature.h"

#include "Terminal.h"

#include <QFile>
#include <QFileInfo>

#include <string>

namespace kivapkg {

namespace {

// Room for a password read into one buffer: a line that outgrows its buffer leaves copies of its
// start behind in freed memory.
constexpr std::size_t kPasswordRoom = 4096;

// The bytes of a password, wiped when it goes.
class Password
{
public:
    // The wipe reaches the real bytes only while mBytes is unshared. QByteArray shares its data
    // between copies, and data() on a shared array detaches first, so a copy held elsewhere would
    // keep the password.
    ~Password() { PackageSignature::wipe(mBytes.data(), std::size_t(mBytes.size())); }
    QByteArray& bytes() { return mBytes; }

    // Moves the password out of `line`: the constructor used makes a deep copy, so wiping the
    // string afterwards leaves mBytes intact. Call it once per object, since a second assignment
    // would drop the earlier bytes without wiping them.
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
    // Reserved before the first read so that the line can grow in place up to kPasswordRoom.
    line.reserve(kPasswordRoom);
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
    // The second entry has its own Password, so it is wiped on each way out, whether the two match
    // or not.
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

// Writes a small file as every output is written (OutputFile.h); says why on standard error when
// it cannot.
bool writeSmall(const QString& path, const QByteArray& text, Secrecy secrecy, Console& console)
{
    QString reason;
    if (WriteSmallOutput(path, text, secrecy, reason))
        return true;
    console.err << "kivapkg: cannot write " << path << ": " << reason << Qt::endl;
    return false;
}

// Refuses, before a password is asked for, key files that would cost a key: files that exist
// without --force, and one file for both keys, whose public key would replace the secret key.
int checkKeyOutputs(const KeygenOptions& options, Console& console)
{
    // Index 0 is the public key and index 1 the secret key, here, in targets and in the message
    // further down.
    const QString paths[] = {options.publicKey, options.secretKey};
    OutputTarget targets[2];
    for (int i = 0; i < 2; ++i) {
        QString reason;
        if (!ResolveOutput(paths[i], targets[i], reason)) {
            console.err << "kivapkg: cannot write " << paths[i] << ": " << reason << Qt::endl;
            return ExitFileError;
        }
        // Without --force, anything but a missing target is refused, so an existing public key
        // alone is enough to stop the command.
        if (!options.force && targets[i].kind != OutputTarget::Kind::Missing) {
            console.err << "kivapkg: " << paths[i] << " exists; give --force to replace it" << Qt::endl;
            return ExitFileError;
        }
    }
    // Compared after the loop because one path given for both keys passes it when the file is
    // missing or --force is set. With RunKeygen's order of writing, the public key would land on
    // top of the secret key just saved.
    if (SameOutput(targets[0], targets[1])) {
        console.err << "kivapkg: --public-key " << paths[0] << " and --secret-key " << paths[1]
                    << " are one file: the public key would replace the secret key" << Qt::endl;
        return ExitUsage;
    }
    return ExitSuccess;
}

// Refuses a signature file that is one of the inputs under another name (a link, a hard link):
// writing the signature would replace it.
int checkSignatureOutput(const QString& output, const QString& package, const QString& secretKey, Console& console)
{
    // Both inputs matter: overwriting the package loses the data being signed, and overwriting the
    // secret key loses the key.
    for (const QString& input : {package, secretKey}) {
        if (SameFile(output, input)) {
            console.err << "kivapkg: " << output << " is " << input
                        << " under another name: the signature would replace it" << Qt::endl;
            return ExitUsage;
        }
    }
    return ExitSuccess;
}

} // namespace

// The output paths are checked first, so a refusal costs the user no password entry. Later steps
// follow secretKey.encrypted rather than the options, so the file's comment and the final message
// describe the key that was really made.
int RunKeygen(const KeygenOptions& options, Console& console)
{
    const int checked = checkKeyOutputs(options, console);
    if (checked != ExitSuccess)
        return checked;
    Password password;
    // Confirmation is asked for just on the terminal (fd below 0), where a typing slip would lock
    // the user out of the new key. With `none` the password stays empty; generate sees only the
    // bytes, so it cannot tell that case from an empty password.
    if (!options.password.none && !readPassword(options.password, options.password.fd < 0, password, console))
        return ExitUsage;
    Minisign::PublicKey publicKey;
    Minisign::SecretKey secretKey;
    PackageSignature::generate(password.bytes(), publicKey, secretKey);
    const QByteArray comment = secretKey.encrypted ? "minisign encrypted secret key" : "minisign secret key";
    QByteArray secretText = Minisign::formatSecretKey(secretKey, comment);
    // The formatted text now carries the key, so the binary copy can go. The wipe covers keyData
    // alone; the encrypted flag is still read for the message at the end.
    PackageSignature::wipe(secretKey.keyData.data(), secretKey.keyData.size());
    // The secret key goes first, and && stops at a failure, so a public key is never written for a
    // secret key that could not be saved. If the public key's write fails, the secret key file is
    // already in place.
    const bool written =
        writeSmall(options.secretKey, secretText, Secrecy::OwnerOnly, console)
        && writeSmall(options.publicKey, Minisign::formatPublicKey(publicKey), Secrecy::Public, console);
    // Comes before the test of `written`, so a failed write clears the text too.
    PackageSignature::wipe(secretText.data(), std::size_t(secretText.size()));
    if (!written)
        return ExitFileError;
    console.out << "Key " << Minisign::keyIdText(publicKey.keyId) << ": public key " << options.publicKey
                << ", secret key " << options.secretKey << (secretKey.encrypted ? " (encrypted)" : " (not encrypted)")
                << Qt::endl;
    return ExitSuccess;
}

// Works in three stages: version and output name, then the secret key, then hash, signature and
// file. The first stage needs no secret and holds the refusals that should come before a password
// prompt. The exit code tells the stages apart: ExitDamaged for the package, ExitUsage for a
// clashing output name, a bad key or a wrong password, ExitFileError for reading and writing.
int RunSign(const QString& package, const QString& secretKeyPath, const PasswordSource& source,
            const PackageIdentity& identity, Console& console)
{
    cQPackage opened(identity.tag, identity.name.toUtf8().constData());
    // A package that opens but reports version -1 is refused as well, because the trusted comment
    // has to name a version.
    if (!opened.Open(QFile::encodeName(package).constData()) || opened.GetVersion() == -1) {
        console.err << "kivapkg: " << package << ": not a package with a version, or damaged" << Qt::endl;
        return ExitDamaged;
    }
    const quint32 version = quint32(opened.GetVersion());
    opened.Close(true);
    const QString output = package + QLatin1String(PackageSignature::kSuffix);
    const int checked = checkSignatureOutput(output, package, secretKeyPath, console);
    if (checked != ExitSuccess)
        return checked;

    QByteArray text;
    if (!readSmall(secretKeyPath, text, console))
        return ExitFileError;
    Minisign::SecretKey secretKey;
    const Minisign::ParseError parsed = Minisign::parseSecretKey(text, secretKey);
    // From here the key is held in secretKey, so its text is cleared whether or not it parsed.
    PackageSignature::wipe(text.data(), std::size_t(text.size()));
    if (parsed != Minisign::ParseError::None) {
        console.err << "kivapkg: " << secretKeyPath << ": not a minisign secret key: " << Minisign::describe(parsed)
                    << Qt::endl;
        return ExitUsage;
    }
    Password password;
    if (secretKey.encrypted && !readPassword(source, false, password, console))
        return ExitUsage;
    PackageSignature::SecretBytes secret{};
    Minisign::KeyId keyId{};
    // A wrong password and a damaged key both show up as false here, which is why one message
    // covers the two.
    const bool unlocked = PackageSignature::unlock(secretKey, password.bytes(), secret, keyId);
    PackageSignature::wipe(secretKey.keyData.data(), secretKey.keyData.size());
    if (!unlocked) {
        console.err << "kivapkg: " << secretKeyPath << ": wrong password, or the key is damaged" << Qt::endl;
        return ExitUsage;
    }
    PackageSignature::Hash hash{};
    qint64 size = 0;
    QString error;
    if (!PackageSignature::hashFile(package, hash, size, error)) {
        // This early return has to wipe the secret itself, because the wipe after signing is not
        // reached.
        PackageSignature::wipe(secret.data(), secret.size());
        console.err << "kivapkg: " << package << ": " << error << Qt::endl;
        return ExitFileError;
    }
    const Minisign::Signature signature =
        PackageSignature::sign(hash, secret, keyId, PackageSignature::trustedComment(version, size));
    PackageSignature::wipe(secret.data(), secret.size());
    if (!writeSmall(output, Minisign::formatSignature(signature, "signature from kivapkg secret key"), Secrecy::Public,
                    console))
        return ExitFileError;
    console.out << "Signed " << package << " (package " << PackageFormat::VersionText(version) << ", " << size
                << " bytes) with key " << Minisign::keyIdText(keyId) << ": " << output << Qt::endl;
    return ExitSuccess;
}

// The exit codes keep three cases apart: ExitFileError when the key or signature file cannot be
// read, which includes a package with no signature; ExitUsage when the public key does not parse;
// ExitDamaged when the signature does not hold.
int CheckSignature(const QString& package, const QString& publicKeyPath, Console& console)
{
    QByteArray keyText;
    QByteArray signatureText;
    const QString signaturePath = package + QLatin1String(PackageSignature::kSuffix);
    // The key is read first, and || skips the signature when that fails, so one reason is printed
    // rather than two.
    if (!readSmall(publicKeyPath, keyText, console) || !readSmall(signaturePath, signatureText, console))
        return ExitFileError;
    Minisign::PublicKey key;
    const Minisign::ParseError parsed = Minisign::parsePublicKey(keyText, key);
    if (parsed != Minisign::ParseError::None) {
        console.err << "kivapkg: " << publicKeyPath << ": not a minisign public key: " << Minisign::describe(parsed)
                    << Qt::endl;
        return ExitUsage;
    }
    const PackageSignature::Check check = PackageSignature::verify(package, signatureText, {key});
    if (check.result != PackageSignature::Check::Result::Valid) {
        // The description may quote the signature's trusted comment.
        const QString error =
            signaturePath + QStringLiteral(": ") + TavexScsiLib::printable(PackageSignature::describe(check));
        console.err << "kivapkg: " << error << Qt::endl;
        PrintFailureJson(console, package, QStringLiteral("bad-signature"), error, ExitDamaged);
        return ExitDamaged;
    }
    // With --json a good signature prints nothing, which leaves standard output to the one JSON
    // object of the verification that follows.
    if (!console.json)
        console.out << "Signature  good: key " << Minisign::keyIdText(check.keyId) << ", package "
                    << PackageFormat::VersionText(check.version) << ", " << check.signedSize << " bytes" << Qt::endl;
    return ExitSuccess;
}

// Reports without verifying: the key id and comment are what the file claims, and the text says
// so. The json member tells the outcomes apart: empty for no signature, "error" for one that
// cannot be read or parsed, "keyId" and "trustedComment" otherwise.
SignatureSummary summarizeSignature(const QString& package)
{
    SignatureSummary summary;
    const QString path = package + QLatin1String(PackageSignature::kSuffix);
    if (!QFileInfo::exists(path)) {
        summary.text = QStringLiteral("none (unsigned)");
        return summary;
    }
    Minisign::Signature signature;
    // Declared out here because the else-if condition assigns it and the branch then describes it.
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
        // Both values go into one arg() call, which substitutes in a single pass, so a "%1" inside
        // the comment is printed as it stands. The JSON below takes the comment without
        // printable(), as JSON has its own escaping for control characters.
        summary.text = QStringLiteral("key %1, \"%2\" (not checked; verify --key checks it)")
                           .arg(id, TavexScsiLib::printable(comment));
        summary.json = QJsonObject{{"keyId", id}, {"trustedComment", comment}};
        return summary;
    }
    // Reached by the two failure branches alone; the JSON repeats the sentence already built for
    // the text.
    summary.json = QJsonObject{{"error", summary.text}};
    return summary;
}

} // namespace kivapkg
