/*
 * Sorts the words of one sub-command into options and positional words, and turns number texts
 * into checked integers. parse() adds to the members without clearing them and stops at the first
 * error, so the accessors describe a whole command line only after one successful call on a fresh
 * object.
 */
#include "ToolArguments.h"

#include <cerrno>
#include <cstdlib>

bool ToolArguments::parse(const std::vector<std::string>& words, const std::vector<OptionSpec>& specs,
                          std::string& error)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A word such as "-5" fails this test and stays positional.
        if (optionsEnded || word.size() < 3 || word.compare(0, 2, "--") != 0) {
            if (word == "--") {
                optionsEnded = true;
                continue;
            }
            mPositional.push_back(word);
            continue;
        }
        std::string name = word.substr(2);
        std::optional<std::string> inlineValue;
        // Only the first '=' splits, so --name=a=b gives the value a=b, and --name= gives an empty
        // value that still counts as given.
        if (const auto equals = name.find('='); equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& candidate : specs)
            if (candidate.name == name)
                spec = &candidate;
        if (!spec) {
            error = "unknown option --" + name;
            return false;
        }
        std::string value;
        if (spec->takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < words.size()) {
                // The next word is taken whatever it looks like, even with leading dashes.
                value = words[++i];
            } else {
                error = "option --" + name + " needs a value";
                return false;
            }
        } else if (inlineValue) {
            error = "option --" + name + " takes no value";
            return false;
        }
        mOptions[name] = value;
        mOrder.push_back(name);
    }
    return true;
}

std::optional<std::string> ToolArguments::value(const std::string& name) const
{
    const auto it = mOptions.find(name);
    if (it == mOptions.end())
        return std::nullopt;
    return it->second;
}

std::optional<long long> parseNumber(const std::string& text, long long low, long long high)
{
    // strtoll would turn an empty text into 0 with end on the terminator, which passes the syntax
    // test below.
    if (text.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    // Base 0 would make strtoll read 010 as octal 8; choosing the base here gives 10, while 0x1F
    // gives 31.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const long long value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return std::nullopt;
    return value;
}
