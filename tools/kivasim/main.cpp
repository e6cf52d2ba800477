// kivasim: creates, inspects and steers the simulated KIVA drives of a state directory, which
// the updater and kivaupdate use with --simulator DIR.
#include "CommandLine.h"
#include "KivasimCommands.h"
#include "ToolMessages.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kLineWidth = 100;

// The synopsis broken before an option group where it would pass the line width; continuation
// lines are indented under the command's first argument.
std::string wrapped(const std::string& synopsis, std::size_t indent)
{
    const std::size_t continuation = indent + synopsis.find(' ') + 1;
    std::string text;
    std::size_t column = indent;
    std::size_t start = 0;
    while (start < synopsis.size()) {
        // The next group: up to the next " [", " (" or " -" outside square brackets.
        std::size_t end = start + 1;
        int depth = 0; // inside square brackets; a long alternative in parentheses may break
        for (; end < synopsis.size(); ++end) {
            const char c = synopsis[end];
            if (c == '[')
                ++depth;
            if (c == ']')
                --depth;
            if (depth == 0 && c == ' ' && end + 1 < synopsis.size()
                && (synopsis[end + 1] == '[' || synopsis[end + 1] == '(' || synopsis[end + 1] == '-'))
                break;
        }
        const std::string group = synopsis.substr(start, end - start);
        if (column + group.size() > kLineWidth && column > continuation) {
            text += "\n" + std::string(continuation - 1, ' ');
            column = continuation - 1;
        }
        text += group;
        column += group.size();
        start = end;
    }
    return text;
}

void printUsage(std::FILE* out)
{
    std::fprintf(out, "Usage: kivasim COMMAND DIR [ARGUMENTS]\n"
                      "       kivasim --help | --version\n\n"
                      "Creates and steers simulated KIVA drives kept in the state directory DIR.\n"
                      "DRIVE counts from 0 in discovery order. Commands:\n\n");
    for (const Kivasim::Command& command : Kivasim::commands())
        std::fprintf(out, "  kivasim %s\n", wrapped(command.synopsis, 10).c_str());
    std::fprintf(out, "\n'kivasim COMMAND --help' describes one command.\n"
                      "Exit codes: 0 done, 1 wrong usage, 2 failed.\n");
}

} // namespace

int main(int argc, char** argv)
{
    KivaTools::installToolMessageHandler("kivasim");
    if (argc < 2)
        return KivaTools::usageError("kivasim", "no command given");
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        printUsage(stdout);
        return Kivasim::kExitOk;
    }
    if (name == "--version") {
        std::printf("%s\n", KivaTools::versionLine("kivasim").toLocal8Bit().constData());
        return Kivasim::kExitOk;
    }
    const std::vector<std::string> words(argv + 2, argv + argc);
    for (const Kivasim::Command& command : Kivasim::commands()) {
        if (name != command.name)
            continue;
        for (const std::string& word : words) {
            if (word == "--help" || word == "-h") {
                std::printf("Usage: kivasim %s\n\n%s\nExit codes: 0 done, 1 wrong usage, 2 failed.\n",
                            wrapped(command.synopsis, 15).c_str(), command.help);
                return Kivasim::kExitOk;
            }
        }
        return Kivasim::run(command, words);
    }
    if (name.rfind("-", 0) == 0)
        return KivaTools::usageError("kivasim", "unknown option '" + name + "' (give a command first)");
    return KivaTools::usageError("kivasim", "unknown command '" + name + "'");
}
