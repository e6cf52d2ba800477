// kivapkg: builds, inspects, extracts and verifies KIVA packages from the command line.
#include "PackageCommands.h"
#include "SigningCommands.h"
#include "ToolArguments.h"
#include "ToolMessages.h"

#include "Terminal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHashFunctions>
#include <QTextStream>

#include <cstdio>

using namespace kivapkg;

namespace {

const char* const kCommonOptions =
    "  --tag XXXX            package tag, four ASCII characters (default KIVA)\n"
    "  --name NAME           package name, the table of contents' root (default KIVAUpdater)\n"
    "  -h, --help            this help\n";

// More compressing threads than this only cost memory.
constexpr int kMaxThreads = 256;

const char* const kExitCodes =
    "Exit codes: 0 success, 1 usage, 2 the package cannot be opened or is damaged\n"
    "(or has no such entry), 3 an input or output file cannot be read or written,\n"
    "130 create was stopped by a signal (the package being built is removed).\n";

struct CommandHelp
{
    const char* name;
    const char* synopsis;
    const char* text;    // what the command does
    const char* options; // the options of this command alone
};

const CommandHelp kCommands[] = {
    {"create",
     "create PACKAGE --version A.B.C.D [--flags N] [--oem] [--attribute NAME=VALUE]...\n"
     "                 --file TAG=PATH[,version=N][,flags=N]... [--threads N] [--tag XXXX] [--name NAME] [-q]",
     "Builds a package from files. Every input is checked before PACKAGE is touched; a failure\n"
     "removes the half-written package. The same inputs give the same bytes.\n",
     "  --version A.B.C.D     package version, each field 0-255 (1.2.3.4 is 0x01020304)\n"
     "  --flags N             package flags, decimal or 0x-hexadecimal (default 0)\n"
     "  --oem                 set the OEM flag (0x40000000)\n"
     "  --attribute NAME=VALUE  add a text attribute (repeatable)\n"
     "  --file TAG=PATH[,version=N][,flags=N]\n"
     "                        add PATH as the stream TAG (repeatable, at least one)\n"
     "  --threads N           compress on N threads (default: one per core); the package's\n"
     "                        bytes are the same for every N\n"
     "  -q, --quiet           no progress on standard error\n"},
    {"info", "info PACKAGE [--json] [--tag XXXX] [--name NAME]",
     "Shows the version (fields and hexadecimal), flags, attributes and every entry.\n",
     "  --json                one JSON document on standard output instead of the text\n"},
    {"extract", "extract PACKAGE TAG OUTPUT [--tag XXXX] [--name NAME] [-q]",
     "Writes the decompressed data of the entry TAG to OUTPUT ('-': standard output). A partial\n"
     "OUTPUT is removed when the stream turns out damaged.\n",
     "  -q, --quiet           no progress on standard error\n"},
    {"verify", "verify PACKAGE [--key PUB] [--json] [--tag XXXX] [--name NAME] [-q]",
     "Decodes every stream and reports the first damaged entry and chunk. With --key, first checks\n"
     "the signature PACKAGE.minisig over the whole file against that minisign public key.\n",
     "  --key PUB             the public key the package must be signed with\n"
     "  --json                one JSON document on standard output instead of the text\n"
     "  -q, --quiet           no progress on standard error\n"},
    {"sign", "sign PACKAGE --secret-key FILE [--password-fd N] [--tag XXXX] [--name NAME]",
     "Signs the whole package with a minisign secret key and writes PACKAGE.minisig; its trusted\n"
     "comment names the package's version and size (\"kiva-updater package 1.2.3.4 size 1397119\").\n"
     "The password of an encrypted key is asked for on the terminal without being shown.\n",
     "  --secret-key FILE     the secret key (minisign's format; minisign -G makes one too)\n"
     "  --password-fd N       read the key's password from the first line of file descriptor N\n"},
    {"keygen", "keygen --public-key FILE --secret-key FILE [--password-fd N | --no-password] [--force]",
     "Makes a signing key pair in minisign's format. The secret key is encrypted with a password\n"
     "asked for twice on the terminal, and readable by its owner alone. Install the public key in\n"
     "/etc/kiva-updater/keys/ (or ship it in /usr/share/kiva-updater/keys/) to make the updaters\n"
     "accept only packages it signed.\n",
     "  --public-key FILE     where the public key goes\n"
     "  --secret-key FILE     where the secret key goes\n"
     "  --password-fd N       read the password from the first line of file descriptor N\n"
     "  --no-password         leave the secret key unencrypted\n"
     "  --force               replace key files that exist\n"},
};

const CommandHelp* findCommand(const QString& name)
{
    for (const CommandHelp& command : kCommands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

QString generalHelp()
{
    QString text = QStringLiteral("Usage: kivapkg COMMAND ARGUMENTS [OPTIONS]\n"
                                  "       kivapkg --help | --version\n"
                                  "\n"
                                  "Builds and checks KIVA packages (enciphered containers of compressed streams).\n"
                                  "\n"
                                  "Commands:\n");
    for (const CommandHelp& command : kCommands)
        text += QStringLiteral("  kivapkg %1\n").arg(QLatin1String(command.synopsis));
    text += QStringLiteral("\nOptions of every command:\n") + QLatin1String(kCommonOptions);
    text += QStringLiteral("\nOptions of some commands:\n"
                           "  -q, --quiet           no progress on standard error (create, extract, verify)\n"
                           "  --json                one JSON document on standard output (info, verify)\n");
    text += QStringLiteral("\n'kivapkg COMMAND --help' describes one command.\n") + QLatin1String(kExitCodes);
    return text;
}

QString commandHelp(const CommandHelp& command)
{
    return QStringLiteral("Usage: kivapkg %1\n\n%2\nOptions:\n%3%4\n%5")
        .arg(QLatin1String(command.synopsis), QLatin1String(command.text), QLatin1String(command.options),
             QLatin1String(kCommonOptions), QLatin1String(kExitCodes));
}

// "--frob" or "-f": the option as the user typed it.
QString dashed(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The command being run, once known: usage errors point to its help.
QString currentCommand;

int usageError(QTextStream& err, const QString& message)
{
    const QString& command = currentCommand;
    err << "kivapkg: " << (command.isEmpty() ? QString() : command + QStringLiteral(": ")) << message << "\n"
        << "Try 'kivapkg " << (command.isEmpty() ? QString() : command + QLatin1Char(' ')) << "--help'." << Qt::endl;
    return ExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    // Attribute order in the table of contents follows Qt's hashing; a fixed seed makes the same
    // inputs give the same package bytes.
    QHashSeed::setDeterministicGlobalSeed();
    QCoreApplication app(argc, argv);
    KivaTools::installToolMessageHandler("kivapkg");
    QTextStream out(stdout);
    QTextStream err(stderr);

    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return usageError(err, QStringLiteral("no command given"));
    const QString command = arguments.at(1);
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        out << generalHelp() << Qt::flush;
        return ExitSuccess;
    }
    if (command == QLatin1String("--version")) {
        out << KivaTools::versionLine("kivapkg") << Qt::endl;
        return ExitSuccess;
    }
    const CommandHelp* known = findCommand(command);
    if (!known)
        return usageError(err, command.startsWith('-') ? QStringLiteral("unknown option %1 (give a command first)").arg(command)
                                                       : QStringLiteral("unknown command '%1'").arg(command));
    currentCommand = command;
    const bool isCreate = command == QLatin1String("create");

    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption quiet(QStringList{"q", "quiet"});
    const QCommandLineOption json("json");
    const QCommandLineOption tag("tag", QString(), "XXXX");
    const QCommandLineOption name("name", QString(), "NAME");
    const QCommandLineOption version("version", QString(), "A.B.C.D");
    const QCommandLineOption flags("flags", QString(), "N");
    const QCommandLineOption oem("oem");
    const QCommandLineOption attribute("attribute", QString(), "NAME=VALUE");
    const QCommandLineOption file("file", QString(), "TAG=PATH");
    const QCommandLineOption key("key", QString(), "PUB");
    const QCommandLineOption secretKey("secret-key", QString(), "FILE");
    const QCommandLineOption publicKey("public-key", QString(), "FILE");
    const QCommandLineOption passwordFd("password-fd", QString(), "N");
    const QCommandLineOption noPassword("no-password");
    const QCommandLineOption force("force");
    parser.addOptions({help, tag, name});
    if (command != QLatin1String("info"))
        parser.addOption(quiet);
    if (command == QLatin1String("info") || command == QLatin1String("verify"))
        parser.addOption(json);
    const QCommandLineOption threads("threads", QString(), "N");
    if (isCreate)
        parser.addOptions({version, flags, oem, attribute, file, threads});
    if (command == QLatin1String("verify"))
        parser.addOption(key);
    if (command == QLatin1String("sign"))
        parser.addOptions({secretKey, passwordFd});
    if (command == QLatin1String("keygen"))
        parser.addOptions({secretKey, publicKey, passwordFd, noPassword, force});
    // The parser takes its first argument as the program's name: give it the command.
    if (!parser.parse(arguments.mid(1))) {
        // Qt's text drops the dashes ("Unknown option 'frob'."); name the option as typed.
        if (!parser.unknownOptionNames().isEmpty())
            return usageError(err, QStringLiteral("unknown option %1").arg(dashed(parser.unknownOptionNames().first())));
        return usageError(err, parser.errorText());
    }
    if (parser.isSet(help)) {
        out << commandHelp(*known) << Qt::flush;
        return ExitSuccess;
    }

    PackageIdentity identity;
    if (parser.isSet(tag) && !ParseTag(parser.value(tag), identity.tag))
        return usageError(err, QStringLiteral("--tag '%1' is not four ASCII characters").arg(parser.value(tag)));
    if (parser.isSet(name))
        identity.name = parser.value(name);
    if (identity.name.isEmpty())
        return usageError(err, QStringLiteral("--name is empty"));

    // Only options the command was given to the parser may be asked about.
    const bool takesQuiet = command != QLatin1String("info");
    const bool takesJson = command == QLatin1String("info") || command == QLatin1String("verify");
    Console console{out, err, !(takesQuiet && parser.isSet(quiet)), KivaPlatform::standardErrorIsTerminal(),
                    takesJson && parser.isSet(json)};
    const QStringList positional = parser.positionalArguments();
    const bool isKeygen = command == QLatin1String("keygen");
    const qsizetype wanted = command == QLatin1String("extract") ? 3 : isKeygen ? 0 : 1;
    if (positional.size() != wanted)
        return usageError(err, QStringLiteral("%1 takes %2, got %3 argument(s)")
                                   .arg(command,
                                        wanted == 3   ? QStringLiteral("PACKAGE TAG OUTPUT")
                                        : wanted == 0 ? QStringLiteral("no arguments")
                                                      : QStringLiteral("PACKAGE"))
                                   .arg(positional.size()));

    PasswordSource password;
    if (command == QLatin1String("sign") || isKeygen) {
        if (parser.isSet(passwordFd)) {
            bool number = false;
            password.fd = parser.value(passwordFd).toInt(&number);
            if (!number || password.fd < 0)
                return usageError(err, QStringLiteral("--password-fd '%1' is not a file descriptor number").arg(parser.value(passwordFd)));
        }
        if (!parser.isSet(secretKey))
            return usageError(err, QStringLiteral("%1 needs --secret-key FILE").arg(command));
    }
    if (isKeygen) {
        password.none = parser.isSet(noPassword);
        if (password.none && password.fd >= 0)
            return usageError(err, QStringLiteral("give --password-fd or --no-password, not both"));
        if (!parser.isSet(publicKey))
            return usageError(err, QStringLiteral("keygen needs --public-key FILE"));
        return RunKeygen({parser.value(publicKey), parser.value(secretKey), password, parser.isSet(force)}, console);
    }
    if (command == QLatin1String("sign"))
        return RunSign(positional.at(0), parser.value(secretKey), password, identity, console);
    if (command == QLatin1String("verify") && parser.isSet(key)) {
        const int checked = CheckSignature(positional.at(0), parser.value(key), console);
        if (checked != ExitSuccess)
            return checked;
    }

    if (command == QLatin1String("info"))
        return RunInfo(positional.at(0), identity, console);
    if (command == QLatin1String("verify"))
        return RunVerify(positional.at(0), identity, console);
    if (command == QLatin1String("extract"))
        return RunExtract(positional.at(0), positional.at(1), positional.at(2), identity, console);

    CreateOptions options;
    options.package = positional.at(0);
    options.identity = identity;
    if (!parser.isSet(version))
        return usageError(err, QStringLiteral("create needs --version A.B.C.D"));
    if (!ParseVersion(parser.value(version), options.version))
        return usageError(err, QStringLiteral("--version '%1' is not A.B.C.D with fields 0-255 (255.255.255.255 reads as no version)").arg(parser.value(version)));
    if (parser.isSet(flags) && !ParseNumber32(parser.value(flags), options.flags))
        return usageError(err, QStringLiteral("--flags '%1' is not a 32-bit number").arg(parser.value(flags)));
    if (parser.isSet(oem))
        options.flags |= cQPackage::kOemFlag;
    if (parser.isSet(threads)) {
        bool number = false;
        options.threads = parser.value(threads).toInt(&number);
        if (!number || options.threads < 1 || options.threads > kMaxThreads)
            return usageError(err, QStringLiteral("--threads '%1' is not a number from 1 to %2")
                                       .arg(parser.value(threads))
                                       .arg(kMaxThreads));
    }
    for (const QString& text : parser.values(attribute)) {
        QString attributeName, attributeValue;
        if (!ParseAttribute(text, attributeName, attributeValue))
            return usageError(err, QStringLiteral("--attribute '%1' is not NAME=VALUE").arg(text));
        options.attributes.append({attributeName, attributeValue});
    }
    for (const QString& text : parser.values(file)) {
        FileSpec spec;
        QString problem;
        if (!ParseFileSpec(text, spec, problem))
            return usageError(err, QStringLiteral("--file '%1': %2").arg(text, problem));
        options.files.append(spec);
    }
    if (options.files.isEmpty())
        return usageError(err, QStringLiteral("create needs at least one --file TAG=PATH"));
    return RunCreate(options, console);
}
