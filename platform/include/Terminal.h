// Whether the standard streams are interactive terminals, for tools that prompt and draw progress.
#pragma once

#include <cstdio>

namespace KivaPlatform {

bool standardInputIsTerminal();
bool standardOutputIsTerminal();
bool standardErrorIsTerminal();

// Hands standard output to the caller as a stream of its own and sends whatever else the process
// writes to standard output (the libraries' lines) to standard error from now on, so that a
// machine-read output carries nothing else. Standard output itself when that cannot be done.
std::FILE* reserveStandardOutput();

// From now on a reader that went away (a closed pipe) no longer ends the process: writes to it
// fail with an error the program may ignore, so that work under way runs to its end.
void ignoreClosedOutput();

} // namespace KivaPlatform
