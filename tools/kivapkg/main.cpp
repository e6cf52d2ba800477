// kivapkg: builds, inspects, extracts and verifies KIVA packages from the command line.
#include "KivapkgCommands.h"
#include "PackageValues.h"
#include "ToolMessages.h"

#include "Terminal.h"

#include <QCoreApplication>
#include <QHashFunctions>
#include <QTextStream>

using namespace kivapkg;

namespace {

// The match is exact, with no abbreviations. The pointer refers to an element of commands(), so
// that list has to outlive the call.
const Command* findCommand(const QString& name)
{
    for (const Command& command : commands()) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

// The command's words parsed against its options and the common ones, checked and run.
int runCommand(const Command& command, const QStringList& words, QTextStream& out, QTextStream& err)
{
    // A copy, so the command's own table is not changed by adding the common options. The iterator
    // pair below is valid only if both commonOptions() calls give the same container.
    std::vector<KivaTools::OptionSpec> options = command.options;
    options.insert(options.end(), commonOptions().begin(), commonOptions().end());
    std::vector<std::string> parts;
    for (const QString& word : words)
        parts.push_back(word.toStdString());
    KivaTools::CommandLine line;
    std::string problem;
    if (!line.parse(parts, options, problem))
        return usageError(command.name, QString::fromStdString(problem));
    // Tested before the identity and the argument count, so "kivapkg sign --help" works without a
    // PACKAGE.
    if (line.has("help")) {
        out << commandHelp(command) << Qt::flush;
        return ExitSuccess;
    }

    PackageIdentity identity;
    const QString tag = QString::fromStdString(line.value("tag").value_or(std::string()));
    // Without --tag the identity keeps its default tag; the empty fallback string is never parsed.
    if (line.has("tag") && !ParseTag(tag, identity.tag))
        return usageError(command.name, QStringLiteral("--tag '%1' is not four ASCII characters").arg(tag));
    if (line.has("name"))
        identity.name = QString::fromStdString(*line.value("name"));
    // Stands outside the --name test, so it covers the default name as well as an empty --name.
    if (identity.name.isEmpty())
        return usageError(command.name, QStringLiteral("--name is empty"));

    QStringList arguments;
    for (const std::string& word : line.positional())
        arguments << QString::fromStdString(word);
    const QString wanted = QLatin1String(command.arguments);
    // The count is the number of spaces plus one: "PACKAGE" gives 1, two words give 2, an empty
    // string 0. Words in a command's table must therefore be separated by single spaces. Commands
    // index their arguments on the strength of this check.
    const qsizetype count = wanted.isEmpty() ? 0 : wanted.count(QLatin1Char(' ')) + 1;
    if (arguments.size() != count)
        return usageError(command.name, QStringLiteral("%1 takes %2, got %3 argument(s)")
                                            .arg(QLatin1String(command.name),
                                                 wanted.isEmpty() ? QStringLiteral("no arguments") : wanted)
                                            .arg(arguments.size()));

    // Filled by position, so the order must match Console's fields; the third value is the reverse
    // of --quiet.
    Console console{out, err, !line.has("quiet"), KivaPlatform::standardErrorIsTerminal(), line.has("json")};
    return command.run(line, arguments, identity, console);
}

} // namespace

int main(int argc, char** argv)
{
    // Attribute order in the table of contents follows Qt's hashing; a fixed seed makes the same
    // inputs give the same package bytes.
    QHashSeed::setDeterministicGlobalSeed();
    // Built after the hash seed is fixed, so hashing done from here on uses that seed.
    QCoreApplication app(argc, argv);
    KivaTools::installToolMessageHandler("kivapkg");
    QTextStream out(stdout);
    QTextStream err(stderr);

    const QStringList arguments = QCoreApplication::arguments();
    // The first argument is the program's own name, so fewer than two means no command.
    if (arguments.size() < 2)
        return usageError({}, QStringLiteral("no command given"));
    const QString name = arguments.at(1);
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        out << generalHelp() << Qt::flush;
        return ExitSuccess;
    }
    if (name == QLatin1String("--version")) {
        out << KivaTools::versionLine("kivapkg") << Qt::endl;
        return ExitSuccess;
    }
    // mid(2) drops the program's name and the command, leaving the words the command parses.
    if (const Command* command = findCommand(name))
        return runCommand(*command, arguments.mid(2), out, err);
    // A leading dash gets its own hint, because options are parsed after the command: "kivapkg
    // --json verify P" ends here.
    return usageError({}, name.startsWith(QLatin1Char('-')) ? QStringLiteral("unknown option '%1' (give a command first)").arg(name)
                                                            : QStringLiteral("unknown command '%1'").arg(name));
}
