// What this computer's record of updates tells a person: the history, one line per update, and
// the drives whose last update began writing and never finished.
#pragma once

#include <QStringList>

namespace Kivaupdate {

struct Output;

// Shows the updates recorded (JSON objects under json); returns the exit code.
int showHistory(bool json, const Output& output);

// Names the drives whose last update did not finish, on standard error; returns them.
QStringList reportUnfinished(const Output& output);

} // namespace Kivaupdate
