// The command line of every tool: a table of options that both parses the words and writes the
// options' part of --help, and one voice for usage errors ("TOOL: unknown option '--bogus'",
// then "Try 'TOOL --help'.").
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace KivaTools {

struct OptionSpec
{
    std::string name;       // without the leading dashes: "drive"
    char shortName = 0;     // 'h' for -h; 0 for none
    std::string valueName;  // the value's name in the help ("DIR"); empty for a switch
    std::string help;       // what it does, for --help; continuation lines start with '\n'
    bool repeatable = false;
};

class CommandLine
{
public:
    // Splits words into options and positional words. A value is the next word, or follows '='
    // ("--package=-odd.cab"); a next word that is itself an option is no value. False with a
    // sentence in error: "unknown option '--bogus'", "option '--drive' needs a value", "option
    // '--yes' takes no value", "option '--drive' given more than once". "--" ends the options.
    bool parse(const std::vector<std::string>& words, const std::vector<OptionSpec>& specs, std::string& error);

    const std::vector<std::string>& positional() const { return mPositional; }
    bool has(const std::string& name) const { return mValues.count(name) != 0; }
    // The (last) value of an option given with one.
    std::optional<std::string> value(const std::string& name) const;
    // Every value of a repeatable option, in the order given.
    std::vector<std::string> values(const std::string& name) const;
    // The option names given, in the order given.
    const std::vector<std::string>& order() const { return mOrder; }

private:
    std::vector<std::string> mPositional;
    std::map<std::string, std::vector<std::string>> mValues;
    std::vector<std::string> mOrder;
};

// One line per option, its names and value in a column of their own:
// "  --drive SERIAL|N  update the drive ..."; a name too wide for the column stands on a line of
// its own, its help beneath it.
std::string optionsHelp(const std::vector<OptionSpec>& specs);

// Prints "TOOL: message" and "Try 'TOOL --help'." ('TOOL COMMAND --help' for a command's own
// options) on standard error; returns the usage exit code, 1.
int usageError(const std::string& tool, const std::string& message, const std::string& command = {});

// A whole number in range, decimal (or hexadecimal with 0x); nullopt when it is not one.
std::optional<long long> parseNumber(const std::string& text, long long low, long long high);

} // namespace KivaTools
