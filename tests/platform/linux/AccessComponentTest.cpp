/*
 * Tests the Linux access component from three sides: the version found in the udev rule and in the
 * Debian package, the devices the rule opens to the user, and the answers about installed rule,
 * package and opener. The built rule and package are read from paths fixed at compile time, so
 * both must exist before the tests run. No udev takes part: the rule line is interpreted here, key
 * by key, against described devices. The driver installation works on a temporary directory and a
 * fake system, which records the programs it would start.
 */
#include "FailureNote.h"
#include "LinuxFixtures.h"

#include "DebianPackage.h"
#include "LinuxDriverInstallation.h"
#include "PlatformResult.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using namespace KivaPlatform;
using namespace KivaPlatformTest;

// A file that cannot be opened gives an empty string rather than an error, so callers need a check
// that fails on an empty text.
std::string readAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The cases fix how the line is read: blanks around the mark and after the colon and the case of
// the word do not matter, blanks and a CR at the end are dropped, an empty version makes the
// search go on, and a comment behind a rule does not count.
TEST(AccessComponent, RuleVersionLine)
{
    const struct
    {
        const char* rule;
        std::optional<std::string> version;
    } cases[] = {
        {"# Tavex SCSI access\n# Version: 1.0.0\nSUBSYSTEM==\"scsi_generic\"\n", "1.0.0"},
        {"#version:2.1b  \n", "2.1b"},
        {"  #   VERSION:   3  \r\n", "3"},
        {"# Version:\n# Version: 4\n", "4"},
        {"SUBSYSTEM==\"scsi_generic\" # Version: 5\n", std::nullopt},
        {"# no version here\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ruleFileVersion(c.rule), c.version) << c.rule;
}

TEST(AccessComponent, TheBuiltPackageAndRuleCarryOneVersion)
{
    const std::string package = readAll(KIVA_ACCESS_PACKAGE);
    ASSERT_FALSE(package.empty()) << KIVA_ACCESS_PACKAGE;
    EXPECT_EQ(debianPackageVersion(package), std::optional<std::string>(KIVA_ACCESS_VERSION));

    // The text search below finds the rule only if the package stores its files uncompressed, so a
    // change of packing breaks it as well as a different rule.
    const std::string rule = readAll(KIVA_ACCESS_RULE_FILE);
    EXPECT_EQ(ruleFileVersion(rule), std::optional<std::string>(KIVA_ACCESS_VERSION));
    // The package installs this very rule.
    EXPECT_NE(package.find(rule), std::string::npos);
}

// A device as udev meets it: its subsystem, its parents' subsystems, and the attributes of the SCSI
// device above it as sysfs holds them (padded with blanks, ending in a line end).
struct UdevDevice
{
    const char* what;
    std::string subsystem;
    std::set<std::string> parentSubsystems;
    std::map<std::string, std::string> parentAttributes;
    bool tagged; // whether the rule should give the user at the computer access
};

// A udev pattern with '*' and '?'.
bool globMatches(std::string_view pattern, std::string_view value)
{
    if (pattern.empty())
        return value.empty();
    // The star either stands for nothing or takes one character and stays in force. Each step
    // shortens the pattern or the value, so the recursion ends: * against ab tries ab, b and then
    // the empty rest, which matches.
    if (pattern[0] == '*')
        return globMatches(pattern.substr(1), value) || (!value.empty() && globMatches(pattern, value.substr(1)));
    return !value.empty() && (pattern[0] == '?' || pattern[0] == value[0]) && globMatches(pattern.substr(1), value.substr(1));
}

// Whether the rule's one rule line tags the device uaccess, every match key compared as udev
// does: an attribute's value without its line end and, unless the pattern ends in a blank, without
// the blanks before it.
bool ruleTagsUaccess(const std::string& rule, const UdevDevice& device)
{
    std::vector<std::string> lines;
    std::istringstream text(rule);
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    }
    EXPECT_EQ(lines.size(), 1u) << rule;
    if (lines.size() != 1)
        return false;
    // Groups 1, 3, 4 and 5 are key, attribute name, operator and pattern. The raw string needs its
    // own delimiter because the expression itself contains a closing parenthesis followed by a
    // quote.
    static const std::regex key(R"re(([A-Z]+)(\{([a-z_]+)\})?(==|\+=)"([^"]*)"(, |$))re");
    bool matches = true;
    bool tags = false;
    std::size_t parsed = 0;
    for (std::sregex_iterator it(lines[0].begin(), lines[0].end(), key), end; it != end; ++it) {
        const std::smatch& m = *it;
        // Each match must start where the last one ended, and the check after the loop wants the
        // end of the line, so text the expression skips is reported and not passed over.
        EXPECT_EQ(std::size_t(m.position()), parsed) << "cannot read the rule from: " << lines[0].substr(parsed);
        parsed = std::size_t(m.position() + m.length());
        const std::string name = m[1], attribute = m[3], op = m[4], pattern = m[5];
        // globMatches takes these characters literally while udev gives them a meaning, so a rule
        // using them is reported instead of compared wrongly.
        EXPECT_EQ(pattern.find_first_of("[|"), std::string::npos) << "pattern not understood: " << pattern;
        if (op == "+=") {
            EXPECT_EQ(name, "TAG");
            tags = tags || pattern == "uaccess";
        } else if (name == "SUBSYSTEM") {
            matches = matches && globMatches(pattern, device.subsystem);
        } else if (name == "SUBSYSTEMS") {
            matches = matches && std::any_of(device.parentSubsystems.begin(), device.parentSubsystems.end(),
                                             [&](const std::string& s) { return globMatches(pattern, s); });
        } else if (name == "ATTRS") {
            const auto found = device.parentAttributes.find(attribute);
            std::string value = found == device.parentAttributes.end() ? std::string() : found->second;
            if (!value.empty() && value.back() == '\n')
                value.pop_back();
            // For the pattern Tavex the padded value is cut to Tavex; a pattern ending in a blank
            // is compared with the padding kept. A value of blanks alone is emptied, since npos
            // plus 1 is 0.
            if (pattern.empty() || pattern.back() != ' ')
                value.erase(value.find_last_not_of(' ') + 1);
            matches = matches && found != device.parentAttributes.end() && globMatches(pattern, value);
        } else {
            ADD_FAILURE() << "the test does not know how udev matches " << name;
            matches = false;
        }
    }
    EXPECT_EQ(parsed, lines[0].size()) << "cannot read the rule from: " << lines[0].substr(parsed);
    return matches && tags;
}

// The rule opens the generic node of the drives the updater lists, and of nothing else: not
// another product of the maker, not a longer product name, not another vendor's drive, not the
// drive's disk node.
TEST(AccessComponent, TheRuleOpensTheKivaDrivesGenericNodesOnly)
{
    const std::string rule = readAll(KIVA_ACCESS_RULE_FILE);
    ASSERT_FALSE(rule.empty()) << KIVA_ACCESS_RULE_FILE;
    const auto scsi = [](const char* vendor, const char* model) {
        return std::map<std::string, std::string>{{"vendor", std::string(vendor) + "\n"},
                                                  {"model", std::string(model) + "\n"}};
    };
    // Each refused device differs from an accepted one in a single point: the model, the model's
    // ending, the vendor or the subsystem. The name followed by 2 catches a pattern that ends in a
    // star.
    const UdevDevice devices[] = {
        {"a KIVA drive on USB", "scsi_generic", {"scsi", "usb"}, scsi("Tavex   ", "KIVA drive      "), true},
        {"a KIVA drive on a SCSI host of its own", "scsi_generic", {"scsi"}, scsi("Tavex   ", "KIVA drive      "), true},
        {"another product of the maker", "scsi_generic", {"scsi", "usb"}, scsi("Tavex   ", "Other disk      "), false},
        {"a product whose name starts like it", "scsi_generic", {"scsi"}, scsi("Tavex   ", "KIVA drive 2    "), false},
        {"another vendor's drive of that name", "scsi_generic", {"scsi"}, scsi("Generic ", "KIVA drive      "), false},
        {"the KIVA drive's disk node", "block", {"scsi", "usb"}, scsi("Tavex   ", "KIVA drive      "), false},
    };
    for (const UdevDevice& device : devices)
        EXPECT_EQ(ruleTagsUaccess(rule, device), device.tagged) << device.what;
}

TEST(AccessComponent, DamagedPackagesHaveNoVersion)
{
    const std::string package = readAll(KIVA_ACCESS_PACKAGE);
    ASSERT_GT(package.size(), 2048u);
    // An ar archive starts with 8 bytes of signature and each member has a 60-byte header, so 7
    // and 8 lie at the signature's end, 60 inside the first header and 68 right behind it.
    for (const std::size_t cut : {0ul, 7ul, 8ul, 60ul, 68ul, 200ul, 600ul, 1000ul, 1500ul})
        EXPECT_FALSE(debianPackageVersion(package.substr(0, cut))) << "cut at " << cut;

    std::string compressed = package;
    const auto member = compressed.find("control.tar ");
    ASSERT_NE(member, std::string::npos);
    // The new name fits the header's blank-padded name field, so no other byte moves and the name
    // alone says that the member is compressed.
    compressed.replace(member, 14, "control.tar.xz");
    EXPECT_FALSE(debianPackageVersion(compressed));

    std::string badSize = package;
    // The size field starts 48 bytes into the header and is 10 digits wide; this number reaches
    // far past the end of the package.
    badSize.replace(member + 48, 10, "9999999999");
    EXPECT_FALSE(debianPackageVersion(badSize));
    EXPECT_FALSE(debianPackageVersion("not a package at all"));
}

class DriverInstallationTest : public ::testing::Test
{
protected:
    // Builds a new object at each call, so no answer can come from what an earlier object read.
    // The etc folder comes first in the list, and a rule there goes before one of the same name in
    // usr/lib.
    LinuxDriverInstallation installation()
    {
        return LinuxDriverInstallation({dirs.path() + "/etc", dirs.path() + "/usr/lib"}, dirs.path() + "/app/Resources",
                                       fake.hooks());
    }
    void installRule(const std::string& where, const std::string& version)
    {
        dirs.write(where + "/70-tavex-scsi-access.rules", "# Tavex SCSI access\n# Version: " + version + "\n");
    }

    TemporaryDirectory dirs;
    FakeSystem fake;
};

TEST_F(DriverInstallationTest, TheRuleUdevUsesIsTheInstalledOne)
{
    EXPECT_FALSE(installation().installedDriverExists());
    EXPECT_FALSE(installation().installedDriverVersion());

    installRule("usr/lib", "1.0.0");
    EXPECT_TRUE(installation().installedDriverExists());
    EXPECT_EQ(installation().installedDriverVersion(), "1.0.0");

    installRule("etc", "0.9");
    EXPECT_EQ(installation().installedDriverVersion(), "0.9");

    // An administrator masks the rule.
    fs::remove(dirs.path() + "/etc/70-tavex-scsi-access.rules");
    fs::create_symlink("/dev/null", dirs.path() + "/etc/70-tavex-scsi-access.rules");
    EXPECT_FALSE(installation().installedDriverExists());
    EXPECT_FALSE(installation().installedDriverVersion());

    // Removes the link itself; writing without that would follow it into /dev/null and leave the
    // rule masked.
    fs::remove(dirs.path() + "/etc/70-tavex-scsi-access.rules");
    dirs.write("etc/70-tavex-scsi-access.rules", "SUBSYSTEM==\"scsi_generic\"\n");
    EXPECT_TRUE(installation().installedDriverExists());
    EXPECT_FALSE(installation().installedDriverVersion()); // present, version unreadable
}

TEST_F(DriverInstallationTest, ThePackageInTheResourcesFolder)
{
    EXPECT_FALSE(installation().installerPackagePath());
    EXPECT_FALSE(installation().installerPackageVersion());

    fs::create_directories(dirs.path() + "/app/Resources");
    fs::copy_file(KIVA_ACCESS_PACKAGE, dirs.path() + "/app/Resources/tavex-scsi-access.deb");
    EXPECT_EQ(installation().installerPackagePath(), dirs.path() + "/app/Resources/tavex-scsi-access.deb");
    EXPECT_EQ(installation().installerPackageVersion(), KIVA_ACCESS_VERSION);
}

TEST_F(DriverInstallationTest, TheOpenerGetsThePathAsItsOneArgument)
{
    // Blanks, a semicolon, a substitution and backquotes would split or run if a shell read the
    // path; the recorded call has to show it whole as a single argument.
    const std::string path = dirs.path() + "/app/Resources/odd name; $(touch x) `y`.deb";
    EXPECT_EQ(installation().openDocument(path), kSuccess);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0], "start [xdg-open] [" + path + "]");

    // A relative path is made absolute, so it cannot pass for an option.
    fake.calls.clear();
    installation().openDocument("--version");
    EXPECT_EQ(fake.calls[0], "start [xdg-open] [" + (fs::current_path() / "--version").string() + "]");

    // No opener installed: the sentence names the missing program apart from the package.
    fake.onRun = [](const std::vector<std::string>&) { return -ENOENT; };
    EXPECT_NE(installation().openDocument(path), kSuccess);
    EXPECT_EQ(KivaPlatform::failureNote(), "the desktop's opener xdg-open is not installed (Debian package xdg-utils), "
                                           "so " + path + " cannot be opened");
    // The opener is still missing at this point, so the distinct code shows that the empty path is
    // answered for itself.
    EXPECT_EQ(installation().openDocument(""), kErrorBadArgument);
}

} // namespace
