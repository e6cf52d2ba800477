/*
 * Turns a program's words into options and positional words by means of a table of OptionSpec, and
 * writes the help text from that same table. parse() files each value under the option's long
 * name, whichever form was typed, and the lookups read that map afterwards. Results are added to
 * what the object already holds, so a second parse() on it would count earlier options as given.
 * Errors come back as text, which usageError() can print and turn into an exit code.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace KivaTools {
namespace {

constexpr int kUsageExit = 1;
// A wider option name would push every option's help far to the right: it stands on a line of
// its own, its help below it in the column.
constexpr std::size_t kWidestNameInColumn = 24;

const OptionSpec* findSpec(const std::vector<OptionSpec>& specs, const std::string& name, bool isShort)
{
    // The first match wins. An option without a short name is skipped in the short search, as its
    // 0 stands for none.
    for (const OptionSpec& spec : specs) {
        if (isShort ? (spec.shortName != 0 && name.size() == 1 && spec.shortName == name[0]) : spec.name == name)
            return &spec;
    }
    return nullptr;
}

bool looksLikeOption(const std::string& word)
{
    // A lone "-" is an ordinary word. A negative number such as "-5" counts as an option, so it
    // can be an option's value only as "--name=-5".
    return word.size() > 1 && word[0] == '-';
}

std::string dashed(const std::string& word)
{
    return word.size() == 1 ? "-" + word : "--" + word;
}

} // namespace

bool CommandLine::parse(const std::vector<std::string>& words, const std::vector<OptionSpec>& specs, std::string& error)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (optionsEnded || !looksLikeOption(word)) {
            mPositional.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        // Short options are neither bundled nor given a value with '=': "-ab" is looked up whole
        // as "ab", which matches no single letter, and is reported as unknown.
        const bool isShort = word[1] != '-';
        std::string name = word.substr(isShort ? 1 : 2);
        std::optional<std::string> inlineValue;
        if (const auto equals = name.find('='); !isShort && equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        const OptionSpec* spec = findSpec(specs, name, isShort);
        if (!spec) {
            error = "unknown option '" + (isShort ? word : "--" + name) + "'";
            return false;
        }
        const std::string shown = "--" + spec->name;
        std::string value;
        if (!spec->valueName.empty()) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < words.size() && !looksLikeOption(words[i + 1])) {
                // Advancing i consumes the value, so the loop does not see it again as a
                // positional word.
                value = words[++i];
            } else {
                error = "option '" + shown + "' needs a value";
                return false;
            }
        } else if (inlineValue) {
            error = "option '" + shown + "' takes no value";
            return false;
        }
        auto& given = mValues[spec->name];
        // A switch stores an empty string, so the list is non-empty after its first use and a
        // repeated switch is caught too. "-h --help" counts as twice, since both share one key.
        if (!given.empty() && !spec->repeatable) {
            error = "option '" + shown + "' given more than once";
            return false;
        }
        given.push_back(value);
        mOrder.push_back(spec->name);
    }
    return true;
}

std::optional<std::string> CommandLine::value(const std::string& name) const
{
    const auto it = mValues.find(name);
    if (it == mValues.end() || it->second.empty())
        return std::nullopt;
    // For a switch that was given this is an empty string, not nullopt.
    return it->second.back();
}

std::vector<std::string> CommandLine::values(const std::string& name) const
{
    const auto it = mValues.find(name);
    return it == mValues.end() ? std::vector<std::string>() : it->second;
}

std::string optionsHelp(const std::vector<OptionSpec>& specs)
{
    std::vector<std::string> names;
    std::size_t width = 0;
    for (const OptionSpec& spec : specs) {
        std::string shown = spec.shortName ? std::string("-") + spec.shortName + ", --" + spec.name : "--" + spec.name;
        if (!spec.valueName.empty())
            shown += " " + spec.valueName;
        // Names over the limit don't count towards the width, which therefore stays at 24 or less
        // and below the size of such a name.
        if (shown.size() <= kWidestNameInColumn)
            width = std::max(width, shown.size());
        names.push_back(shown);
    }
    // Two spaces of margin before the name and two of gap after it make the 4.
    const std::string indent(width + 4, ' ');
    std::string text;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        std::string line = "  " + names[i];
        // With width 10, a 6-character name gets 10 - 6 + 2 = 6 spaces, so its help starts at
        // column 2 + 6 + 6 = 14, the same as indent. The size test also keeps the unsigned
        // subtraction from wrapping.
        line += names[i].size() > width ? "\n" + indent : std::string(width - names[i].size() + 2, ' ');
        for (const char c : specs[i].help)
            line += c == '\n' ? "\n" + indent : std::string(1, c);
        text += line + "\n";
    }
    return text;
}

int usageError(const std::string& tool, const std::string& message, const std::string& command)
{
    // Standard output is buffered, so without this flush earlier output could appear after the
    // error when both go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\nTry '%s %s--help'.\n", tool.c_str(), message.c_str(), tool.c_str(),
                 command.empty() ? "" : (command + " ").c_str());
    return kUsageExit;
}

std::optional<long long> parseNumber(const std::string& text, long long low, long long high)
{
    if (text.empty())
        return std::nullopt;
    // strtoll reports overflow through errno but never clears it, so a value left by an earlier
    // call would reject a good number.
    errno = 0;
    char* end = nullptr;
    // Base 10 is explicit, so "010" is ten and not octal. A bare "0x" is read as decimal, stops at
    // the 'x' and is refused below.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const long long value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace KivaTools
