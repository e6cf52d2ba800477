// Turns the signals that ask a program to stop (SIGINT, SIGTERM, SIGHUP) into a flag the program
// polls, so that it can finish the step it is in and leave things in order; or, for a program
// whose only unfinished business is a temporary file, removes that file and ends at once.
#pragma once

namespace KivaPlatform {

// From now on those signals only set the flag. They are let through on this thread (and the
// threads it starts) even when the program was started with them blocked, so that one already
// pending arrives at once.
void catchInterrupts();

// The number of the last such signal caught, 0 when none was.
int caughtInterrupt();

// From now on those signals remove the file at `path`, print `message` on standard error and end
// the process with `exitCode`, whatever it is doing (removal needs no help from the interrupted
// code, so a long write or a stalled pipe cannot delay it). Replaces an earlier path. False, and
// nothing armed, when a text is too long to keep.
bool removeOnInterrupt(const char* path, const char* message, int exitCode);

// Ends removeOnInterrupt: those signals again do what they did before it. Call it before the
// file is renamed or handed on. Does not return when a signal is already removing the file (the
// process is ending).
void keepOnInterrupt();

} // namespace KivaPlatform
