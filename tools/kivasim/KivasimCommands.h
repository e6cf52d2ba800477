// The sub-commands of kivasim. Each takes the words after its name and returns the exit code:
// 0 done, 1 wrong usage, 2 failed (state directory missing or damaged, no such drive,
// input/output error).
#pragma once

#include <string>
#include <vector>

namespace Kivasim {

enum ExitCode { kExitOk = 0, kExitUsage = 1, kExitFailed = 2 };

struct Command
{
    const char* name;
    const char* synopsis;
    const char* help;
    int (*run)(const std::vector<std::string>& words);
};

const std::vector<Command>& commands();

} // namespace Kivasim
