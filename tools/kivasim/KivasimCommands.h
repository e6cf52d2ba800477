// The sub-commands of kivasim. Each takes the words after its name and returns the exit code:
// 0 done, 1 wrong usage, 2 failed (state directory missing or damaged, no such drive,
// input/output error).
#pragma once

#include "CommandLine.h"

#include <string>
#include <vector>

namespace Kivasim {

enum ExitCode { kExitOk = 0, kExitUsage = 1, kExitFailed = 2 };

struct Invocation;

// What a command takes and does. Every command's words go through one prologue before it runs:
// the options, any --write-rate and --read-rate, the number of words, the DRIVE word of a drive
// command, the command's own usage check; then the state is opened (but for `create`) and a
// drive command's drive found.
struct Command
{
    // How the words after the options must look.
    enum class Words {
        NewState,       // DIR, not opened: the command makes it
        State,          // DIR
        Drive,          // DIR DRIVE
        DriveAndOutput, // DIR DRIVE OUTPUT
    };

    const char* name;
    const char* synopsis;
    const char* help;
    std::vector<KivaTools::OptionSpec> options;
    Words words;
    // A usage error the options make together ("contradicting options"), or empty; may be null.
    std::string (*check)(const KivaTools::CommandLine& args);
    int (*run)(Invocation& invocation);
};

const std::vector<Command>& commands();

// Runs `command` on its words: the prologue, then the command itself.
int run(const Command& command, const std::vector<std::string>& words);

} // namespace Kivasim
