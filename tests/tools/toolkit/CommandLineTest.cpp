/*
 * Checks the command line parser shared by the tools, together with its help text and its number
 * reader. A table of option specs drives parse, which either fills the option values, the
 * positional words and the order of options, or fails and leaves a message in the error string.
 * The help text is built from the same kind of specs.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

namespace {

using KivaTools::CommandLine;
using KivaTools::OptionSpec;

// The third field names the value, and an empty one makes the option a plain switch. The last
// field, set only for drive, lets an option be given more than once.
const std::vector<OptionSpec> kSpecs = {
    {"drive", 0, "SERIAL", "the drive", true},
    {"simulator", 0, "DIR", "the simulated drives"},
    {"yes", 0, "", "do not ask"},
    {"help", 'h', "", "show this help"},
};

TEST(CommandLine, OptionsValuesAndPositionalWords)
{
    CommandLine line;
    std::string error;
    // A value may follow as the next word or after an equals sign, and the latter form lets it
    // begin with a dash, as -odd does. After the bare -- every word is positional, so --yes does
    // not set the switch.
    ASSERT_TRUE(line.parse({"--drive", "A", "dir", "--drive=B", "-h", "--simulator=-odd", "--", "--yes"}, kSpecs, error))
        << error;
    EXPECT_EQ(line.values("drive"), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(line.value("simulator"), "-odd");
    EXPECT_TRUE(line.has("help"));
    EXPECT_FALSE(line.has("yes"));
    EXPECT_EQ(line.positional(), (std::vector<std::string>{"dir", "--yes"}));
    // Order holds one entry for each time an option is given, under its long name even when typed
    // as -h.
    EXPECT_EQ(line.order(), (std::vector<std::string>{"drive", "drive", "help", "simulator"}));
}

// Every way a command line can be wrong, in one voice.
TEST(CommandLine, ErrorsNameTheOptionAsTyped)
{
    // A next word that looks like an option is not taken as a value, so --simulator followed by
    // --yes is an error. The message leaves out whatever came after the equals sign.
    const struct {
        std::vector<std::string> words;
        const char* error;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--bogus=1"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--simulator", "--yes"}, "option '--simulator' needs a value"},
        {{"--drive"}, "option '--drive' needs a value"},
        {{"--yes=1"}, "option '--yes' takes no value"},
        {{"--simulator", "a", "--simulator", "b"}, "option '--simulator' given more than once"},
    };
    for (const auto& c : cases) {
        CommandLine line;
        std::string error;
        EXPECT_FALSE(line.parse(c.words, kSpecs, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

TEST(CommandLine, HelpListsEveryOptionInAColumn)
{
    // The help column starts two spaces after the longest name that fits, and further lines of a
    // help text are indented to it.
    EXPECT_EQ(KivaTools::optionsHelp({{"drive", 0, "SERIAL", "update the drive\nnamed"}, {"help", 'h', "", "show this help"}}),
              "  --drive SERIAL  update the drive\n"
              "                  named\n"
              "  -h, --help      show this help\n");
    // A name too wide for the column does not widen it: its help starts on the next line.
    EXPECT_EQ(KivaTools::optionsHelp({{"file", 0, "TAG=PATH[,version=N][,flags=N]", "add PATH\nas TAG"},
                                      {"quiet", 'q', "", "no progress"}}),
              "  --file TAG=PATH[,version=N][,flags=N]\n"
              "               add PATH\n"
              "               as TAG\n"
              "  -q, --quiet  no progress\n");
}

TEST(CommandLine, NumbersWithinTheirRange)
{
    // Both bounds belong to the range: 0x10 is 16 and passes, 17 does not. The whole word must be
    // a number, so 1x and an empty word are refused.
    EXPECT_EQ(KivaTools::parseNumber("12", 0, 16), 12);
    EXPECT_EQ(KivaTools::parseNumber("0x10", 0, 16), 16);
    EXPECT_FALSE(KivaTools::parseNumber("17", 0, 16));
    EXPECT_FALSE(KivaTools::parseNumber("1x", 0, 16));
    EXPECT_FALSE(KivaTools::parseNumber("", 0, 16));
}

} // namespace
