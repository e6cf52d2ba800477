/*
 * Holds the table of commands and composes the help texts from it. commands() and commonOptions()
 * each build their vector once, on the first call, and hand out the same one afterwards.
 * generalHelp() walks the table for synopses and for the takers of shared options, while
 * commandHelp() joins one command's own options with the common ones. A command added to the table
 * therefore shows up in the general help by itself.
 */
#include "KivapkgCommands.h"

#include "CreateCommand.h"
#include "ExtractCommand.h"
#include "InfoCommand.h"
#include "KeygenCommand.h"
#include "SignCommand.h"
#include "VerifyCommand.h"

namespace kivapkg {
namespace {

using KivaTools::OptionSpec;

const char* const kExitCodes =
    "Exit codes: 0 success, 1 usage, 2 the package cannot be opened or is damaged\n"
    "(or has no such entry), 3 an input or output file cannot be read or written,\n"
    "130 create was stopped by a signal (the package being built is removed).\n";

} // namespace

const std::vector<Command>& commands()
{
    // The order here is the order in which the general help lists commands and the takers of an
    // option.
    static const std::vector<Command> table = {createCommand(), infoCommand(), extractCommand(),
                                               verifyCommand(), signCommand(), keygenCommand()};
    return table;
}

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
    for (const Command& command : commands())
        help += QStringLiteral("  kivapkg %1\n").arg(QLatin1String(command.synopsis));
    help += QStringLiteral("\nOptions of every command:\n") + QString::fromStdString(optionsHelp(commonOptions()));
    // The options several commands share, each with the commands that take it.
    std::vector<OptionSpec> shared = {kQuietOption, kJsonOption};
    // Works on copies of the shared options, so the names appended to `help` do not reach the
    // command table. Options are matched by name alone: one taken by info and verify would end in
    // " (info, verify)".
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
    std::vector<OptionSpec> options = command.options;
    // Both iterators must come from one vector, which holds because commonOptions() returns a
    // reference to its static one.
    options.insert(options.end(), commonOptions().begin(), commonOptions().end());
    // One arg() call with all four texts replaces the markers in a single pass, so a "%1" inside a
    // help text would be printed as it stands.
    return QStringLiteral("Usage: kivapkg %1\n\n%2\nOptions:\n%3\n%4")
        .arg(QLatin1String(command.synopsis), QLatin1String(command.help), QString::fromStdString(optionsHelp(options)),
             QLatin1String(kExitCodes));
}

} // namespace kivapkg
