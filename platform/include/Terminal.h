// Whether the standard streams are interactive terminals, for tools that prompt and draw progress.
#pragma once

#include <cstdio>
#include <string>

namespace KivaPlatform {

bool standardInputIsTerminal();
bool standardOutputIsTerminal();
bool standardErrorIsTerminal();

// The width of the terminal standard output shows, in columns; 0 when it is not a terminal or
// does not say.
int standardOutputColumns();
// From now on a change of the terminal's size is noted (SIGWINCH); terminalResized() then answers
// true once per change.
void watchTerminalSize();
bool terminalResized();

// Hands standard output to the caller as a stream of its own and sends whatever else the process
// writes to standard output (the libraries' lines) to standard error from now on, so that a
// machine-read output carries nothing else. Standard output itself when that cannot be done.
std::FILE* reserveStandardOutput();

// From now on a reader that went away (a closed pipe) no longer ends the process: writes to it
// fail with an error the program may ignore, so that work under way runs to its end.
void ignoreClosedOutput();
// Secrets such as a key's password, read without showing them and without a buffer of the C
// library holding a copy. Each line ends at a newline (not kept) or the end of input.
//
// From the controlling terminal with echo off, the prompt on it; false when there is no terminal
// or nothing was typed before the end of input.
bool readHiddenLine(const char* prompt, std::string& line);
// From an open file descriptor (a pipe a script set up); false with the system's reason when it
// cannot be read.
// Reads a line typed on standard input (its newline left out); false at its end, on an error, or as
// soon as a stop is asked for (catchInterrupts), even one that came before the reading began.
bool readAnswerLine(std::string& line);

bool readLineFromDescriptor(int fd, std::string& line, std::string& error);

} // namespace KivaPlatform
