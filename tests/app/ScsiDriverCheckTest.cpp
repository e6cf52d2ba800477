/*
 * Runs the driver check on simulated computers and compares its verdict, the alerts it shows, its
 * debug output and the requests to open the installer. For a table row a fresh simulator is built,
 * the user's answer is scripted, and then CheckForScsiDriver runs with a message handler that
 * gathers lines in the global gDebugLines. The second test takes the version comparison by itself.
 * The scripted presenter must exist before the check runs, or a real dialog would wait for a user.
 */
#include "ScsiDriverCheck.h"

#include "ScriptedAlertPresenter.h"
#include "SimulatorFixture.h"
#include "TestApplication.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using KivaPlatform::Sim::SimDescription;

// Collects what the check writes to the toolkit's debug stream.
QStringList gDebugLines;
// A plain function with a global list, because Qt's message handler is a function pointer and
// cannot carry captured state.
void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    gDebugLines << message;
}

// One simulated computer with the user's answer, followed by the expected outcome. opened means
// that a request to open the installer was recorded, even if the opener then failed.
struct Case
{
    const char* name;
    bool installed;
    const char* installedVersion; // "" for a driver whose version cannot be read
    bool installerPresent;
    const char* installerVersion;
    bool openerFails;
    std::optional<int> answer; // the position chosen at the offer, when one is shown
    // What is expected:
    bool proceeds;
    bool offer;
    bool opened;
    bool failureAlert;
};

// A row with an offer does not proceed, even when the user installs, and a row without one does.
// Letter case is ignored: by plain character codes 1.2.0B would sort before 1.2.0b and count as
// older. An installed driver with an unreadable version is treated like an old one, whereas an
// unreadable installer version leads to no offer.
const Case kCases[] = {
    {"same versions", true, "1.2.0", true, "1.2.0", false, {}, true, false, false, false},
    {"versions differing in letter case", true, "1.2.0B", true, "1.2.0b", false, {}, true, false, false, false},
    {"1.0.9 is not older than 1.0.10", true, "1.0.9", true, "1.0.10", false, {}, true, false, false, false},
    {"newer driver installed", true, "1.3", true, "1.2", false, {}, true, false, false, false},
    {"installer version unreadable", true, "1.0", false, "", false, {}, true, false, false, false},
    {"older driver, user cancels", true, "1.0.1", true, "1.0.2", false, 2, false, true, false, false},
    {"older driver, user installs", true, "1.0.1", true, "1.0.2", false, 1, false, true, true, false},
    {"driver version unreadable, user installs", true, "", true, "1.0.2", false, 1, false, true, true, false},
    {"no driver, user cancels", false, "", true, "1.2.0", false, 2, false, true, false, false},
    {"no driver, user installs", false, "", true, "1.2.0", false, 1, false, true, true, false},
    {"no driver and no installer, user installs", false, "", false, "", false, 1, false, true, false, true},
    {"no driver, the opener fails", false, "", true, "1.2.0", true, 1, false, true, true, true},
};

TEST(ScsiDriverCheck, EveryBranch)
{
    KivaTest::application();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        KivaTest::SimulatorFixture sim(1, {}, [&](SimDescription& d) {
            d.driver.installed = c.installed;
            d.driver.installedVersion = c.installedVersion;
            d.driver.installerPresent = c.installerPresent;
            d.driver.installerVersion = c.installerVersion;
            d.driver.openerFails = c.openerFails;
        });
        if (!c.installerPresent) // the package itself is gone from beside the program
            QDir(QString::fromStdString(sim.store().installerPath())).removeRecursively();
        ScriptedAlertPresenter alerts;
        // Just the offer gets a scripted answer. The failure alert has a single OK button, so its
        // answer changes nothing the test expects.
        if (c.answer)
            alerts.answer(*c.answer);
        gDebugLines.clear();
        // Installed around the one call, so messages from the setup are not collected. The old
        // handler is put back before the checks, because a failing ASSERT leaves the function at
        // once.
        const QtMessageHandler previous = qInstallMessageHandler(collect);
        const bool proceeds = CheckForScsiDriver();
        qInstallMessageHandler(previous);

        EXPECT_EQ(proceeds, c.proceeds);
        // The flags count as 0 or 1: when the opener fails, 1 + 1 gives two alerts, the offer
        // first and the failure last. The ASSERT makes sure the entries read below exist.
        const size_t expectedAlerts = size_t(c.offer) + size_t(c.failureAlert);
        ASSERT_EQ(alerts.alerts.size(), expectedAlerts);
        if (c.offer) {
            const AlertRequest& offer = alerts.alerts[0];
            EXPECT_EQ(offer.caption, "KIVA updater");
            EXPECT_EQ(offer.text, "This is the first time you use KIVA drive with this computer.");
            EXPECT_EQ(offer.informativeText,
                      "The use of the KIVA drive requires the installation of new system components.\n"
                      "Please click on the 'Install' button to authorize installation of these components.");
            EXPECT_EQ(offer.kind, AlertKind::Caution);
            EXPECT_EQ(offer.buttons, (std::array<std::optional<QString>, 3>{QString("Install"), QString("Cancel"),
                                                                             std::nullopt}));
            EXPECT_EQ(offer.defaultButton, 1);
            EXPECT_EQ(offer.cancelButton, 2);
        }
        if (c.failureAlert) {
            const AlertRequest& failure = alerts.alerts.back();
            EXPECT_EQ(failure.caption, "KIVA updater");
            EXPECT_EQ(failure.text, "System component installation error.");
            EXPECT_EQ(failure.informativeText, "The installation of the required system components cannot be done.");
            EXPECT_EQ(failure.kind, AlertKind::Stop);
            EXPECT_EQ(failure.buttons, (std::array<std::optional<QString>, 3>{QString("OK"), std::nullopt, std::nullopt}));
            EXPECT_EQ(gDebugLines, QStringList{"Tavex SCSI Driver installation failed"});
            // The details say why, and how to install by hand.
            EXPECT_TRUE(failure.detailedText.contains(c.installerPresent ? "could not be started" : "is missing"))
                << failure.detailedText.toStdString();
            EXPECT_TRUE(failure.detailedText.endsWith(
                QString::fromStdString("kivasim driver " + sim.store().directory() + " --install")))
                << failure.detailedText.toStdString();
        } else {
            EXPECT_TRUE(gDebugLines.isEmpty());
        }

        // Read after the call, from a simulator made for this row, so requests from earlier rows
        // cannot be counted here.
        const auto requests = sim.description().driver.openRequests;
        if (c.opened) {
            ASSERT_EQ(requests.size(), 1u);
            // The opener must be given an absolute path, so the expected one is made absolute too.
            EXPECT_EQ(requests[0], QFileInfo(QString::fromStdString(sim.store().installerPath()))
                                       .absoluteFilePath()
                                       .toStdString());
        } else {
            EXPECT_TRUE(requests.empty());
        }
    }
}

TEST(ScsiDriverCheck, VersionComparisonIsByCharacters)
{
    KivaTest::application();
    // The first differing character decides, and numbers are not read as numbers. In 1.0.9 against
    // 1.0.10 the 9 is greater than the 1, so 1.0.9 is not older, and the reverse pair is. When one
    // version is the start of the other, the shorter one is older, as with 1.0 and 1.0.0. Versions
    // equal but for letter case are not older.
    const struct {
        const char* installed;
        const char* installer;
        bool older;
    } cases[] = {
        {"1.0.1", "1.0.2", true}, {"1.0.9", "1.0.10", false}, {"1.0.10", "1.0.9", true},
        {"1.0", "1.0.0", true},   {"ABC", "abd", true},        {"abc", "ABC", false},
    };
    for (const auto& c : cases) {
        // No drives are needed, as the comparison looks at the two version texts alone.
        KivaTest::SimulatorFixture sim(0, {}, [&](SimDescription& d) {
            d.driver.installedVersion = c.installed;
            d.driver.installerVersion = c.installer;
        });
        EXPECT_EQ(kextInstalledVersionOlder(), c.older) << c.installed << " vs " << c.installer;
    }
}

} // namespace
