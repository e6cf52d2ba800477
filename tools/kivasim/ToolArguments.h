// Arguments of one sub-command: positional words and --options, checked against what the
// sub-command accepts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct OptionSpec
{
    std::string name;  // without the leading dashes
    bool takesValue = false;
};

class ToolArguments
{
public:
    // False with a sentence in error for an unknown option or a missing value.
    bool parse(const std::vector<std::string>& words, const std::vector<OptionSpec>& specs, std::string& error);

    const std::vector<std::string>& positional() const { return mPositional; }
    bool has(const std::string& name) const { return mOptions.count(name) != 0; }
    std::optional<std::string> value(const std::string& name) const;
    // The option names given, in the order given.
    const std::vector<std::string>& order() const { return mOrder; }

private:
    std::vector<std::string> mPositional;
    std::map<std::string, std::string> mOptions;
    std::vector<std::string> mOrder;
};

// A whole number in range, decimal (or hexadecimal with 0x); nullopt when it is not one.
std::optional<long long> parseNumber(const std::string& text, long long low, long long high);
