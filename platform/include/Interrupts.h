// Turns the signals that ask a program to stop (SIGINT, SIGTERM, SIGHUP) into a flag the program
// polls, so that it can finish the step it is in and leave things in order.
#pragma once

namespace KivaPlatform {

// From now on those signals only set the flag.
void catchInterrupts();

// The number of the last such signal caught, 0 when none was.
int caughtInterrupt();

} // namespace KivaPlatform
