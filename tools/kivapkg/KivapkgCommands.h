// kivapkg's commands as its command line knows them: one table giving each command's synopsis,
// what it does, the words it takes and its options, from which the words are parsed and each
// --help is written.
#pragma once

#include "CommandLine.h"
#include "PackageCommands.h"

#include <QStringList>

#include <string>
#include <vector>

namespace kivapkg {

struct Command
{
    const char* name;
    const char* synopsis;
    const char* help;      // what the command does
    const char* arguments; // its positional words ("PACKAGE TAG OUTPUT"); empty for none
    std::vector<KivaTools::OptionSpec> options; // its own options; commonOptions() come on top
    // Checks the option values (usage errors go through usageError) and runs the command.
    int (*run)(const KivaTools::CommandLine& line, const QStringList& arguments, const PackageIdentity& identity,
               Console& console);
};

const std::vector<Command>& commands();
// The options every command takes: --tag, --name, --help.
const std::vector<KivaTools::OptionSpec>& commonOptions();

// The help of `kivapkg --help` and of `kivapkg COMMAND --help`.
QString generalHelp();
QString commandHelp(const Command& command);

// "kivapkg: MESSAGE" and "Try 'kivapkg COMMAND --help'." on standard error; returns ExitUsage.
int usageError(const std::string& command, const QString& message);

} // namespace kivapkg
