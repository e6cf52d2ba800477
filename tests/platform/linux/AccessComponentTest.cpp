/*
 * Checks how the Linux access component, a udev rule shipped in a Debian package, is recognised,
 * versioned and opened. The first tests feed text and package bytes straight to the two version
 * parsers, including the files built with the program, whose versions have to agree with the
 * build's own constant. The later ones run LinuxDriverInstallation on a temporary directory tree,
 * where the place of a rule file decides which one counts. Programs are not really started: a fake
 * system records each start, and the tests compare that record.
 */
#include "FailureNote.h"
#include "LinuxFixtures.h"

#include "DebianPackage.h"
#include "LinuxDriverInstallation.h"
#include "PlatformResult.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using namespace KivaPlatform;
using namespace KivaPlatformTest;

// Returns the file byte for byte, since the package is binary and is later cut and patched by
// offset. A file that cannot be opened gives an empty string, which is why the package test checks
// for that first.
std::string readAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(AccessComponent, RuleVersionLine)
{
    // The version is taken from a comment line of its own, whatever the case and spacing. An empty
    // version is passed over, so the fourth rule yields 4, and a comment behind a rule on the same
    // line does not count.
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

    const std::string rule = readAll(KIVA_ACCESS_RULE_FILE);
    EXPECT_EQ(ruleFileVersion(rule), std::optional<std::string>(KIVA_ACCESS_VERSION));
    // The rule opens the nodes discovery uses, of the drives discovery finds, to the seat's user.
    EXPECT_NE(rule.find("SUBSYSTEM==\"scsi_generic\""), std::string::npos);
    EXPECT_NE(rule.find("ATTRS{vendor}==\"Tavex\""), std::string::npos);
    EXPECT_NE(rule.find("TAG+=\"uaccess\""), std::string::npos);
    // The package installs this very rule.
    EXPECT_NE(package.find(rule), std::string::npos);
}

TEST(AccessComponent, DamagedPackagesHaveNoVersion)
{
    const std::string package = readAll(KIVA_ACCESS_PACKAGE);
    // Makes sure that each cut below, the largest being 1500, really shortens the package.
    ASSERT_GT(package.size(), 2048u);
    // An ar archive starts with 8 bytes of magic and a 60-byte member header. The cuts at 7 and 8
    // end in and right after the magic, 60 falls inside the first header, and 68 leaves that
    // header without its data.
    for (const std::size_t cut : {0ul, 7ul, 8ul, 60ul, 68ul, 200ul, 600ul, 1000ul, 1500ul})
        EXPECT_FALSE(debianPackageVersion(package.substr(0, cut))) << "cut at " << cut;

    std::string compressed = package;
    // The trailing blank is part of the padded name field in the member header, so the match finds
    // the header itself and gives the base for the offsets below.
    const auto member = compressed.find("control.tar ");
    ASSERT_NE(member, std::string::npos);
    // Replaces 14 characters with 14, so nothing behind the name moves. The member now claims xz
    // compression, and no version is reported for it.
    compressed.replace(member, 14, "control.tar.xz");
    EXPECT_FALSE(debianPackageVersion(compressed));

    std::string badSize = package;
    // In an ar header the size field starts at offset 48 and is ten characters wide. The ten nines
    // point far beyond the end of the data.
    badSize.replace(member + 48, 10, "9999999999");
    EXPECT_FALSE(debianPackageVersion(badSize));
    EXPECT_FALSE(debianPackageVersion("not a package at all"));
}

class DriverInstallationTest : public ::testing::Test
{
protected:
    // Built anew for each question, so every answer reflects the files as they are at that moment.
    // The directory etc is listed before usr/lib, and that order gives it precedence.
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

    // The older version wins because of its directory: precedence goes by place, not by version
    // number.
    installRule("etc", "0.9");
    EXPECT_EQ(installation().installedDriverVersion(), "0.9");

    // An administrator masks the rule.
    fs::remove(dirs.path() + "/etc/70-tavex-scsi-access.rules");
    // The rule in usr/lib is still there, yet the link to /dev/null in etc hides it, so no driver
    // counts as installed.
    fs::create_symlink("/dev/null", dirs.path() + "/etc/70-tavex-scsi-access.rules");
    EXPECT_FALSE(installation().installedDriverExists());
    EXPECT_FALSE(installation().installedDriverVersion());

    fs::remove(dirs.path() + "/etc/70-tavex-scsi-access.rules");
    // The file in etc has no version line, and the 1.0.0 from usr/lib is not used in its stead.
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
    // Blanks, a semicolon, a command substitution and backticks would all be acted on by a shell.
    // The record shows the whole path inside one pair of brackets, so it was passed on as a single
    // argument.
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
    // The fake reports a failed start as a negated errno, here for a program that does not exist.
    EXPECT_NE(installation().openDocument(path), kSuccess);
    EXPECT_EQ(KivaPlatform::failureNote(), "the desktop's opener xdg-open is not installed (Debian package xdg-utils), "
                                           "so " + path + " cannot be opened");
    EXPECT_EQ(installation().openDocument(""), kErrorBadArgument);
}

} // namespace
