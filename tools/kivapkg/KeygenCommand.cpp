/*
 * Makes a signing key pair and writes it to two files. run() turns the command line into
 * KeygenOptions, and RunKeygen() checks both output paths, obtains the password, generates the
 * keys and writes the secret key before the public one. The path checks come first, so a refused
 * path costs the user no password prompt. Buffers that held the secret key are wiped before the
 * result is reported.
 */
#include "KeygenCommand.h"

#include "Minisign.h"
#include "PackageSignature.h"

namespace kivapkg {
namespace {

// Checks only the combination of options; files are first looked at in RunKeygen(). The braces
// there fill KeygenOptions by position, so their order must follow the struct's fields.
int run(const KivaTools::CommandLine& line, const QStringList&, const PackageIdentity&, Console& console)
{
    PasswordSource password;
    int exitCode = ExitUsage;
    if (!secretKeyOptions(line, "keygen", password, exitCode))
        return exitCode;
    password.none = line.has("no-password");
    if (password.none && password.fd >= 0)
        return usageError("keygen", QStringLiteral("give --password-fd or --no-password, not both"));
    if (!line.has("public-key"))
        return usageError("keygen", QStringLiteral("keygen needs --public-key FILE"));
    return RunKeygen({optionText(line, "public-key"), optionText(line, "secret-key"), password, line.has("force")},
                     console);
}

// Refuses, before a password is asked for, key files that would cost a key: files that exist
// without --force, and one file for both keys, whose public key would replace the secret key.
int checkKeyOutputs(const KeygenOptions& options, Console& console)
{
    // The public key is at index 0 and the secret key at 1, in `targets` as well; the message
    // about one file below relies on it.
    const QString paths[] = {options.publicKey, options.secretKey};
    OutputTarget targets[2];
    for (int i = 0; i < 2; ++i) {
        QString reason;
        if (!ResolveOutput(paths[i], targets[i], reason)) {
            console.err << "kivapkg: cannot write " << paths[i] << ": " << reason << Qt::endl;
            return ExitFileError;
        }
        // The kind is that of the file at the end of any symbolic links, so a link to an existing
        // file needs --force, while a link to a missing one does not.
        if (!options.force && targets[i].kind != OutputTarget::Kind::Missing) {
            console.err << "kivapkg: " << paths[i] << " exists; give --force to replace it" << Qt::endl;
            return ExitFileError;
        }
    }
    // Runs even with --force, which permits replacing old files but not writing both keys to one.
    if (SameOutput(targets[0], targets[1])) {
        console.err << "kivapkg: --public-key " << paths[0] << " and --secret-key " << paths[1]
                    << " are one file: the public key would replace the secret key" << Qt::endl;
        return ExitUsage;
    }
    return ExitSuccess;
}

} // namespace

// The entry for the command table; `arguments` is empty because keygen takes no positional words.
Command keygenCommand()
{
    return {"keygen", "keygen --public-key FILE --secret-key FILE [--password-fd N | --no-password] [--force]",
            "Makes a signing key pair in minisign's format. The secret key is encrypted with a password\n"
            "asked for twice on the terminal, and readable by its owner alone. Install the public key in\n"
            "/etc/kiva-updater/keys/ (or ship it in /usr/share/kiva-updater/keys/) to make the updaters\n"
            "accept only packages it signed.\n",
            "",
            {{"public-key", 0, "FILE", "where the public key goes"},
             {"secret-key", 0, "FILE", "where the secret key goes"},
             {"password-fd", 0, "N", "read the password from the first line of file descriptor N"},
             {"no-password", 0, "", "leave the secret key unencrypted"},
             {"force", 0, "", "replace key files that exist"}},
            run};
}

int RunKeygen(const KeygenOptions& options, Console& console)
{
    const int checked = checkKeyOutputs(options, console);
    if (checked != ExitSuccess)
        return checked;
    Password password;
    // fd < 0 is passed as `confirm`: a password typed on the terminal is asked for twice, one from
    // a descriptor is read once. With --no-password nothing is read and the password stays empty.
    if (!options.password.none && !readPassword(options.password, options.password.fd < 0, password, console))
        return ExitUsage;
    Minisign::PublicKey publicKey;
    Minisign::SecretKey secretKey;
    PackageSignature::generate(password.bytes(), publicKey, secretKey);
    const QByteArray comment = secretKey.encrypted ? "minisign encrypted secret key" : "minisign secret key";
    QByteArray secretText = Minisign::formatSecretKey(secretKey, comment);
    // The formatted text now carries the key, so the raw key data is wiped before any file is
    // touched.
    PackageSignature::wipe(secretKey.keyData.data(), secretKey.keyData.size());
    // The && stops at the first failure: if the secret key cannot be written, the public key file
    // is left as it was.
    const bool written =
        writeSmall(options.secretKey, secretText, Secrecy::OwnerOnly, console)
        && writeSmall(options.publicKey, Minisign::formatPublicKey(publicKey), Secrecy::Public, console);
    // Comes before the check of `written`, so that the text is wiped after a failed write too.
    PackageSignature::wipe(secretText.data(), std::size_t(secretText.size()));
    if (!written)
        return ExitFileError;
    console.out << "Key " << Minisign::keyIdText(publicKey.keyId) << ": public key " << options.publicKey
                << ", secret key " << options.secretKey << (secretKey.encrypted ? " (encrypted)" : " (not encrypted)")
                << Qt::endl;
    return ExitSuccess;
}

} // namespace kivapkg
