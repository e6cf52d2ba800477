// kivapkg's commands as its command line knows them: the table of every command (each in a file of
// its own), the options they all take, and the help written from them.
#pragma once

#include "KivapkgConsole.h"

#include <QString>

#include <vector>

namespace kivapkg {

const std::vector<Command>& commands();
// The options every command takes: --tag, --name, --help.
const std::vector<KivaTools::OptionSpec>& commonOptions();

// The help of `kivapkg --help` and of `kivapkg COMMAND --help`.
QString generalHelp();
QString commandHelp(const Command& command);

} // namespace kivapkg
