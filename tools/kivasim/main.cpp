// kivasim: creates, inspects and steers the simulated KIVA drives of a state directory, which
// the updater and kivaupdate use with --simulator DIR.
#include "KivasimCommands.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void printUsage(std::FILE* out)
{
    std::fprintf(out, "Usage: kivasim COMMAND DIR [ARGUMENTS]\n\n"
                      "Creates and steers simulated KIVA drives kept in the state directory DIR.\n"
                      "DRIVE counts from 0 in discovery order. Commands:\n\n");
    for (const Kivasim::Command& command : Kivasim::commands())
        std::fprintf(out, "  %s\n", command.synopsis);
    std::fprintf(out, "\n'kivasim COMMAND --help' describes one command.\n"
                      "Exit codes: 0 done, 1 failed, 2 wrong usage.\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printUsage(stderr);
        return Kivasim::kExitUsage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        printUsage(stdout);
        return Kivasim::kExitOk;
    }
    const std::vector<std::string> words(argv + 2, argv + argc);
    for (const Kivasim::Command& command : Kivasim::commands()) {
        if (name != command.name)
            continue;
        for (const std::string& word : words) {
            if (word == "--help" || word == "-h") {
                std::printf("Usage: kivasim %s\n\n%s", command.synopsis, command.help);
                return Kivasim::kExitOk;
            }
        }
        return command.run(words);
    }
    std::fprintf(stderr, "kivasim: unknown command '%s'\n\n", name.c_str());
    printUsage(stderr);
    return Kivasim::kExitUsage;
}
