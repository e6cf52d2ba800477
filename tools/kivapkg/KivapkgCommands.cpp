/*
 * Connects the parsed command line to the functions that do the work, and writes the help from the
 * same table. A command is reached through the run pointer of its entry in commands(): that
 * adapter turns option strings into typed values, returns a usage error at the first bad one, and
 * otherwise passes on the exit code of RunCreate, RunVerify or their like. The adapters index the
 * positional words without counting them, so the words must have been matched against the entry's
 * arguments string beforehand.
 */
#include "KivapkgCommands.h"

#include "SigningCommands.h"

namespace kivapkg {
namespace {

using KivaTools::CommandLine;
using KivaTools::OptionSpec;

// More compressing threads than this only cost memory.
constexpr int kMaxThreads = 256;

// Closes both the general help and the help of one command. It is plain text with the numbers
// written out, so a change to the exit codes has to be repeated here by hand.
const char* const kExitCodes =
    "Exit codes: 0 success, 1 usage, 2 the package cannot be opened or is damaged\n"
    "(or has no such entry), 3 an input or output file cannot be read or written,\n"
    "130 create was stopped by a signal (the package being built is removed).\n";

// This and kJson are defined once because several table entries copy them and generalHelp() finds
// the commands that take them by comparing names; an entry with its own variant under another name
// would drop out of that list.
const OptionSpec kQuiet{"quiet", 'q', "", "no progress on standard error"};
const OptionSpec kJson{"json", 0, "", "one JSON document on standard output instead of the text"};

// An absent option and one given an empty value both come back as an empty string, so callers that
// must tell them apart ask has() first.
QString text(const CommandLine& line, const char* name)
{
    return QString::fromStdString(line.value(name).value_or(std::string()));
}

// What sign and keygen both need: where the secret key's password comes from, and the secret key
// file; false with exitCode set to the usage error.
bool secretKeyOptions(const CommandLine& line, const std::string& command, PasswordSource& password, int& exitCode)
{
    // Without the option, fd keeps the default of PasswordSource. runKeygen later reads a value of
    // 0 or more as "a descriptor was given", so that default has to stay negative.
    if (line.has("password-fd")) {
        bool number = false;
        password.fd = text(line, "password-fd").toInt(&number);
        // toInt() yields 0 for text that is no number, and 0 is also a valid descriptor (standard
        // input). The number flag is what keeps a typo such as "x3" from being taken for it.
        if (!number || password.fd < 0) {
            exitCode = usageError(command, QStringLiteral("--password-fd '%1' is not a file descriptor number")
                                               .arg(text(line, "password-fd")));
            return false;
        }
    }
    // The path itself is not stored here; after a true result both callers fetch it from the line
    // again.
    if (!line.has("secret-key")) {
        exitCode = usageError(command, QStringLiteral("%1 needs --secret-key FILE").arg(QString::fromStdString(command)));
        return false;
    }
    return true;
}

// Fills CreateOptions from the line and stops at the first bad value, before RunCreate has looked
// at a single file. Values are checked for their form here; whether sources exist, tags repeat or
// names suit XML is left to RunCreate.
int runCreate(const CommandLine& line, const QStringList& arguments, const PackageIdentity& identity, Console& console)
{
    CreateOptions options;
    options.package = arguments.at(0);
    options.identity = identity;
    if (!line.has("version"))
        return usageError("create", QStringLiteral("create needs --version A.B.C.D"));
    if (!ParseVersion(text(line, "version"), options.version))
        return usageError("create", QStringLiteral("--version '%1' is not A.B.C.D with fields 0-255 "
                                                   "(255.255.255.255 reads as no version)")
                                        .arg(text(line, "version")));
    // The parse sits behind has(), so without --flags the field keeps its default instead of
    // failing on an empty string.
    if (line.has("flags") && !ParseNumber32(text(line, "flags"), options.flags))
        return usageError("create", QStringLiteral("--flags '%1' is not a 32-bit number").arg(text(line, "flags")));
    // Comes after --flags because that parse writes the whole field. Here the bit is added to it:
    // --flags 1 --oem gives 0x40000001, and --oem alone sets the bit on the default flags.
    if (line.has("oem"))
        options.flags |= cQPackage::kOemFlag;
    if (line.has("threads")) {
        bool number = false;
        options.threads = text(line, "threads").toInt(&number);
        // RunCreate takes a thread count of 0 or less to mean one thread per core. An explicit
        // --threads 0 is therefore refused here rather than quietly getting that meaning; leaving
        // the option out is the way to ask for it.
        if (!number || options.threads < 1 || options.threads > kMaxThreads)
            return usageError("create", QStringLiteral("--threads '%1' is not a number from 1 to %2")
                                            .arg(text(line, "threads"))
                                            .arg(kMaxThreads));
    }
    for (const std::string& word : line.values("attribute")) {
        const QString attribute = QString::fromStdString(word);
        QString name, value;
        if (!ParseAttribute(attribute, name, value))
            return usageError("create", QStringLiteral("--attribute '%1' is not NAME=VALUE").arg(attribute));
        options.attributes.append({name, value});
    }
    // Specs are kept in the order of the command line, which is the order in which RunCreate adds
    // the streams. A tag given twice passes here and is refused there.
    for (const std::string& word : line.values("file")) {
        const QString file = QString::fromStdString(word);
        FileSpec spec;
        QString problem;
        if (!ParseFileSpec(file, spec, problem))
            return usageError("create", QStringLiteral("--file '%1': %2").arg(file, problem));
        options.files.append(spec);
    }
    if (options.files.isEmpty())
        return usageError("create", QStringLiteral("create needs at least one --file TAG=PATH"));
    return RunCreate(options, console);
}

// The line goes unused although info takes --json: that choice reaches RunInfo through the
// Console, in its json field.
int runInfo(const CommandLine&, const QStringList& arguments, const PackageIdentity& identity, Console& console)
{
    return RunInfo(arguments.at(0), identity, console);
}

// The positions follow the entry's arguments string, "PACKAGE TAG OUTPUT"; a change to one needs
// the same change to the other.
int runExtract(const CommandLine&, const QStringList& arguments, const PackageIdentity& identity, Console& console)
{
    return RunExtract(arguments.at(0), arguments.at(1), arguments.at(2), identity, console);
}

int runVerify(const CommandLine& line, const QStringList& arguments, const PackageIdentity& identity, Console& console)
{
    // The signature comes first, so a package that fails it returns that exit code before any
    // stream is decoded. Without --key no signature is looked at, and success speaks for the
    // streams alone.
    if (line.has("key")) {
        const int checked = CheckSignature(arguments.at(0), text(line, "key"), console);
        if (checked != ExitSuccess)
            return checked;
    }
    return RunVerify(arguments.at(0), identity, console);
}

// The password options are settled before the package is touched; the starting value of exitCode
// is replaced by secretKeyOptions() on each path where it returns false.
int runSign(const CommandLine& line, const QStringList& arguments, const PackageIdentity& identity, Console& console)
{
    PasswordSource password;
    int exitCode = ExitUsage;
    if (!secretKeyOptions(line, "sign", password, exitCode))
        return exitCode;
    return RunSign(arguments.at(0), text(line, "secret-key"), password, identity, console);
}

int runKeygen(const CommandLine& line, const QStringList&, const PackageIdentity&, Console& console)
{
    PasswordSource password;
    int exitCode = ExitUsage;
    if (!secretKeyOptions(line, "keygen", password, exitCode))
        return exitCode;
    // Has to follow secretKeyOptions(), which fills in fd: the conflict test below needs both
    // fields. With neither option given, none is false and fd is negative, which leaves asking on
    // the terminal.
    password.none = line.has("no-password");
    if (password.none && password.fd >= 0)
        return usageError("keygen", QStringLiteral("give --password-fd or --no-password, not both"));
    if (!line.has("public-key"))
        return usageError("keygen", QStringLiteral("keygen needs --public-key FILE"));
    // The braces fill the fields by position: public key, secret key, password, force. The first
    // two have the same type, so swapping them would still compile and write each key to the
    // other's path.
    return RunKeygen({text(line, "public-key"), text(line, "secret-key"), password, line.has("force")}, console);
}

} // namespace

// The table is built on the first call and lives until the program ends, so references into it
// stay valid. It copies kQuiet and kJson at that moment, so the first call must not come from
// another file's static initialiser, which may run before those two are constructed.
const std::vector<Command>& commands()
{
    static const std::vector<Command> table = {
        {"create",
         "create PACKAGE --version A.B.C.D [--flags N] [--oem] [--attribute NAME=VALUE]...\n"
         "                 --file TAG=PATH[,version=N][,flags=N]... [--threads N] [--tag XXXX] [--name NAME] [-q]",
         "Builds a package from files. Every input is checked before PACKAGE is touched; a failure\n"
         "removes the half-written package. The same inputs give the same bytes.\n",
         "PACKAGE",
         {{"version", 0, "A.B.C.D", "package version, each field 0-255 (1.2.3.4 is 0x01020304)"},
          {"flags", 0, "N", "package flags, decimal or 0x-hexadecimal (default 0)"},
          {"oem", 0, "", "set the OEM flag (0x40000000)"},
          {"attribute", 0, "NAME=VALUE", "add a text attribute (repeatable)", true},
          {"file", 0, "TAG=PATH[,version=N][,flags=N]", "add PATH as the stream TAG (repeatable, at least one)", true},
          {"threads", 0, "N", "compress on N threads (default: one per core); the package's\n"
                              "bytes are the same for every N"},
          kQuiet},
         runCreate},
        {"info", "info PACKAGE [--json] [--tag XXXX] [--name NAME]",
         "Shows the version (fields and hexadecimal), flags, attributes and every entry.\n", "PACKAGE", {kJson},
         runInfo},
        {"extract", "extract PACKAGE TAG OUTPUT [--tag XXXX] [--name NAME] [-q]",
         "Writes the decompressed data of the entry TAG to OUTPUT ('-': standard output). A partial\n"
         "OUTPUT is removed when the stream turns out damaged.\n",
         "PACKAGE TAG OUTPUT", {kQuiet}, runExtract},
        {"verify", "verify PACKAGE [--key PUB] [--json] [--tag XXXX] [--name NAME] [-q]",
         "Decodes every stream and reports the first damaged entry and chunk. With --key, first checks\n"
         "the signature PACKAGE.minisig over the whole file against that minisign public key.\n",
         "PACKAGE",
         {{"key", 0, "PUB", "the public key the package must be signed with"}, kJson, kQuiet},
         runVerify},
        {"sign", "sign PACKAGE --secret-key FILE [--password-fd N] [--tag XXXX] [--name NAME]",
         "Signs the whole package with a minisign secret key and writes PACKAGE.minisig; its trusted\n"
         "comment names the package's version and size (\"kiva-updater package 1.2.3.4 size 1397119\").\n"
         "The password of an encrypted key is asked for on the terminal without being shown.\n",
         "PACKAGE",
         {{"secret-key", 0, "FILE", "the secret key (minisign's format; minisign -G makes one too)"},
          {"password-fd", 0, "N", "read the key's password from the first line of file descriptor N"}},
         runSign},
        {"keygen", "keygen --public-key FILE --secret-key FILE [--password-fd N | --no-password] [--force]",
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
         runKeygen},
    };
    return table;
}

// commandHelp() appends these to a command's own options, so a table entry that repeated one of
// them would show it twice in its help.
const std::vector<OptionSpec>& commonOptions()
{
    static const std::vector<OptionSpec> options = {
        {"tag", 0, "XXXX", "package tag, four ASCII characters (default KIVA)"},
        {"name", 0, "NAME", "package name, the table of contents' root (default KIVAUpdater)"},
        {"help", 'h', "", "this help"},
    };
    return options;
}

QString generalHelp()
{
    QString help = QStringLiteral("Usage: kivapkg COMMAND ARGUMENTS [OPTIONS]\n"
                                  "       kivapkg --help | --version\n"
                                  "\n"
                                  "Builds and checks KIVA packages (enciphered containers of compressed streams).\n"
                                  "\n"
                                  "Commands:\n");
    // Commands appear in table order, so moving an entry in commands() also moves it in the help.
    for (const Command& command : commands())
        help += QStringLiteral("  kivapkg %1\n").arg(QLatin1String(command.synopsis));
    help += QStringLiteral("\nOptions of every command:\n") + QString::fromStdString(optionsHelp(commonOptions()));
    // The options several commands share, each with the commands that take it.
    std::vector<OptionSpec> shared = {kQuiet, kJson};
    // Works on copies, so the notes added here do not reach the table or a command's own help.
    // With the present table the line for --quiet ends in "(create, extract, verify)" and that for
    // --json in "(info, verify)".
    for (OptionSpec& option : shared) {
        QStringList takers;
        for (const Command& command : commands()) {
            for (const OptionSpec& own : command.options) {
                if (own.name == option.name)
                    takers << QLatin1String(command.name);
            }
        }
        option.help += " (" + takers.join(QStringLiteral(", ")).toStdString() + ")";
    }
    help += QStringLiteral("\nOptions of some commands:\n") + QString::fromStdString(optionsHelp(shared));
    return help + QStringLiteral("\n'kivapkg COMMAND --help' describes one command.\n") + QLatin1String(kExitCodes);
}

QString commandHelp(const Command& command)
{
    // A copy, since the table is const and shared; the common options go at the end so that the
    // command's own come first.
    std::vector<OptionSpec> options = command.options;
    options.insert(options.end(), commonOptions().begin(), commonOptions().end());
    // One arg() call with all four texts replaces the markers in a single pass. Chained calls
    // would search the inserted help texts again, and a "%1" within them would be filled in by
    // mistake.
    return QStringLiteral("Usage: kivapkg %1\n\n%2\nOptions:\n%3\n%4")
        .arg(QLatin1String(command.synopsis), QLatin1String(command.help), QString::fromStdString(optionsHelp(options)),
             QLatin1String(kExitCodes));
}

int usageError(const std::string& command, const QString& message)
{
    return KivaTools::usageError("kivapkg", message.toStdString(), command);
}

} // namespace kivapkg
