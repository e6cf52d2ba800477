// The conventions the command-line programs share: the version line, and Qt's own diagnostics
// kept apart from what a tool tells its user.
#pragma once

#include <QString>

namespace KivaTools {

// "kivapkg 1.0.0": the program's name and the project's version.
QString versionLine(const char* program);

// Installs a Qt message handler for a command-line program. Qt's debug, info and warning
// messages (such as a library's note about corrupted input) are kept from the user, who gets the
// tool's own message instead; with KIVA_QT_MESSAGES=1 in the environment they are printed on
// standard error, prefixed with the program's name, for whoever debugs a tool. Critical and fatal
// messages are always printed so.
void installToolMessageHandler(const char* program);

// The most recent Qt message the handler kept from the user (empty when none).
QString lastQtMessage();

} // namespace KivaTools
