// kivapkg: builds, inspects, extracts and verifies KIVA packages from the command line.
#include "PackageCommands.h"
#include "ToolArguments.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHashFunctions>
#include <QTextStream>

#include <cstdio>

using namespace kivapkg;

namespace {

const char* const kUsage =
    "Usage: kivapkg COMMAND [OPTIONS]\n"
    "\n"
    "Builds and checks KIVA packages (enciphered containers of compressed streams).\n"
    "\n"
    "Commands:\n"
    "  create PACKAGE --version A.B.C.D [--flags N] [--oem] [--attribute NAME=VALUE]...\n"
    "                 --file TAG=PATH[,version=N][,flags=N]...\n"
    "                        build a package from files\n"
    "  info PACKAGE          show the version, flags, attributes and entries\n"
    "  extract PACKAGE TAG OUTPUT\n"
    "                        write the decompressed data of the entry TAG to OUTPUT ('-': stdout)\n"
    "  verify PACKAGE        decode every stream and report the first damaged entry and chunk\n"
    "\n"
    "Options of every command:\n"
    "  --tag XXXX            package tag, four ASCII characters (default KIVA)\n"
    "  --name NAME           package name, the table of contents' root (default KIVAUpdater)\n"
    "  -q, --quiet           no progress lines\n"
    "  -h, --help            this help\n"
    "\n"
    "Options of create:\n"
    "  --version A.B.C.D     package version, each field 0-255 (1.2.3.4 is 0x01020304)\n"
    "  --flags N             package flags, decimal or 0x-hexadecimal (default 0)\n"
    "  --oem                 set the OEM flag (0x40000000)\n"
    "  --attribute NAME=VALUE  add a text attribute (repeatable)\n"
    "  --file TAG=PATH[,version=N][,flags=N]\n"
    "                        add PATH as the stream TAG (repeatable, at least one)\n"
    "\n"
    "Exit codes: 0 success, 1 usage, 2 the package cannot be opened or is damaged\n"
    "(or has no such entry), 3 an input or output file cannot be read or written.\n";

int usageError(QTextStream& err, const QString& message)
{
    err << "kivapkg: " << message << "\n"
        << "Try 'kivapkg --help'." << Qt::endl;
    return ExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    // Attribute order in the table of contents follows Qt's hashing; a fixed seed makes the same
    // inputs give the same package bytes.
    QHashSeed::setDeterministicGlobalSeed();
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return usageError(err, QStringLiteral("no command given"));
    const QString command = arguments.at(1);
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        out << kUsage << Qt::flush;
        return ExitSuccess;
    }
    const bool isCreate = command == QLatin1String("create");
    if (!isCreate && command != QLatin1String("info") && command != QLatin1String("extract")
        && command != QLatin1String("verify"))
        return usageError(err, QStringLiteral("unknown command '%1'").arg(command));

    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption quiet(QStringList{"q", "quiet"});
    const QCommandLineOption tag("tag", QString(), "XXXX");
    const QCommandLineOption name("name", QString(), "NAME");
    const QCommandLineOption version("version", QString(), "A.B.C.D");
    const QCommandLineOption flags("flags", QString(), "N");
    const QCommandLineOption oem("oem");
    const QCommandLineOption attribute("attribute", QString(), "NAME=VALUE");
    const QCommandLineOption file("file", QString(), "TAG=PATH");
    parser.addOptions({help, quiet, tag, name});
    if (isCreate)
        parser.addOptions({version, flags, oem, attribute, file});
    // The parser takes its first argument as the program's name: give it the command.
    if (!parser.parse(arguments.mid(1)))
        return usageError(err, parser.errorText());
    if (parser.isSet(help)) {
        out << kUsage << Qt::flush;
        return ExitSuccess;
    }

    PackageIdentity identity;
    if (parser.isSet(tag) && !ParseTag(parser.value(tag), identity.tag))
        return usageError(err, QStringLiteral("--tag '%1' is not four ASCII characters").arg(parser.value(tag)));
    if (parser.isSet(name))
        identity.name = parser.value(name);
    if (identity.name.isEmpty())
        return usageError(err, QStringLiteral("--name is empty"));

    Console console{out, err, !parser.isSet(quiet)};
    const QStringList positional = parser.positionalArguments();
    const qsizetype wanted = command == QLatin1String("extract") ? 3 : 1;
    if (positional.size() != wanted)
        return usageError(err, QStringLiteral("%1 takes %2, got %3 argument(s)")
                                   .arg(command,
                                        wanted == 3 ? QStringLiteral("PACKAGE TAG OUTPUT") : QStringLiteral("PACKAGE"))
                                   .arg(positional.size()));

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
