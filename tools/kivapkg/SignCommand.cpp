/*
 * Signs a package file with a minisign secret key and puts the signature beside it. RunSign first
 * reads the package's version, then checks that the output would not overwrite an input, and only
 * then turns to the key and its password. The unlocked secret sits in RunSign's own buffer through
 * hashing and signing and is wiped before the signature is written. Failures come back as exit
 * codes that the callers pass on unchanged.
 */
#include "SignCommand.h"

#include "Minisign.h"
#include "PackageFormat.h"
#include "PackageSignature.h"

namespace kivapkg {
namespace {

// Taking arguments.at(0) unchecked relies on the command's "PACKAGE" entry: the caller counts the
// positional words against it before calling this.
int run(const KivaTools::CommandLine& line, const QStringList& arguments, const PackageIdentity& identity,
        Console& console)
{
    PasswordSource password;
    int exitCode = ExitUsage;
    // On failure the code to return arrives through exitCode, which starts as ExitUsage.
    if (!secretKeyOptions(line, "sign", password, exitCode))
        return exitCode;
    return RunSign(arguments.at(0), optionText(line, "secret-key"), password, identity, console);
}

// Refuses a signature file that is one of the inputs under another name (a link, a hard link):
// writing the signature would replace it.
int checkSignatureOutput(const QString& output, const QString& package, const QString& secretKey, Console& console)
{
    for (const QString& input : {package, secretKey}) {
        // The output's name is always the package's plus a suffix, so comparing names would not
        // notice a link; the files themselves are compared.
        if (SameFile(output, input)) {
            console.err << "kivapkg: " << output << " is " << input
                        << " under another name: the signature would replace it" << Qt::endl;
            return ExitUsage;
        }
    }
    return ExitSuccess;
}

// The secret key's bytes and id, from the key file and its password; the key file's text and the
// parsed key are wiped. ExitSuccess, or the exit code with the reason on err.
int unlockSecretKey(const QString& secretKeyPath, const PasswordSource& source, PackageSignature::SecretBytes& secret,
                    Minisign::KeyId& keyId, Console& console)
{
    QByteArray text;
    if (!readSmall(secretKeyPath, text, console))
        return ExitFileError;
    Minisign::SecretKey secretKey;
    const Minisign::ParseError parsed = Minisign::parseSecretKey(text, secretKey);
    // The text is wiped before the parse result is tested, so a file that fails to parse is
    // cleared as well.
    PackageSignature::wipe(text.data(), std::size_t(text.size()));
    if (parsed != Minisign::ParseError::None) {
        console.err << "kivapkg: " << secretKeyPath << ": not a minisign secret key: " << Minisign::describe(parsed)
                    << Qt::endl;
        return ExitUsage;
    }
    Password password;
    // An unencrypted key skips the prompt, and unlock then receives an empty password.
    if (secretKey.encrypted && !readPassword(source, false, password, console))
        return ExitUsage;
    const bool unlocked = PackageSignature::unlock(secretKey, password.bytes(), secret, keyId);
    PackageSignature::wipe(secretKey.keyData.data(), secretKey.keyData.size());
    if (!unlocked) {
        console.err << "kivapkg: " << secretKeyPath << ": wrong password, or the key is damaged" << Qt::endl;
        return ExitUsage;
    }
    return ExitSuccess;
}

} // namespace

Command signCommand()
{
    return {"sign", "sign PACKAGE --secret-key FILE [--password-fd N] [--tag XXXX] [--name NAME]",
            "Signs the whole package with a minisign secret key and writes PACKAGE.minisig; its trusted\n"
            "comment names the package's version and size (\"kiva-updater package 1.2.3.4 size 1397119\").\n"
            "The password of an encrypted key is asked for on the terminal without being shown.\n",
            "PACKAGE",
            {{"secret-key", 0, "FILE", "the secret key (minisign's format; minisign -G makes one too)"},
             {"password-fd", 0, "N", "read the key's password from the first line of file descriptor N"}},
            run};
}

// The order matters to the user: a damaged package or a clashing output name is refused before any
// password is asked for.
int RunSign(const QString& package, const QString& secretKeyPath, const PasswordSource& source,
            const PackageIdentity& identity, Console& console)
{
    cQPackage opened(identity.tag, identity.name.toUtf8().constData());
    if (!opened.Open(nativePath(package).constData()) || opened.GetVersion() == -1) {
        console.err << "kivapkg: " << package << ": not a package with a version, or damaged" << Qt::endl;
        return ExitDamaged;
    }
    const quint32 version = quint32(opened.GetVersion());
    opened.Close(true);
    const QString output = package + QLatin1String(PackageSignature::kSuffix);
    const int checked = checkSignatureOutput(output, package, secretKeyPath, console);
    if (checked != ExitSuccess)
        return checked;

    PackageSignature::SecretBytes secret{};
    Minisign::KeyId keyId{};
    const int unlocked = unlockSecretKey(secretKeyPath, source, secret, keyId, console);
    if (unlocked != ExitSuccess)
        return unlocked;
    // The size signed into the trusted comment comes from the same call as the hash, not from a
    // separate look at the file.
    PackageSignature::Hash hash{};
    qint64 size = 0;
    QString error;
    if (!PackageSignature::hashFile(package, hash, size, error)) {
        PackageSignature::wipe(secret.data(), secret.size());
        console.err << "kivapkg: " << package << ": " << error << Qt::endl;
        return ExitFileError;
    }
    const Minisign::Signature signature =
        PackageSignature::sign(hash, secret, keyId, PackageSignature::trustedComment(version, size));
    // Nothing after this point needs the secret, so it is gone before the write, which can fail
    // and return early.
    PackageSignature::wipe(secret.data(), secret.size());
    if (!writeSmall(output, Minisign::formatSignature(signature, "signature from kivapkg secret key"), Secrecy::Public,
                    console))
        return ExitFileError;
    console.out << "Signed " << package << " (package " << PackageFormat::VersionText(version) << ", " << size
                << " bytes) with key " << Minisign::keyIdText(keyId) << ": " << output << Qt::endl;
    return ExitSuccess;
}

} // namespace kivapkg
