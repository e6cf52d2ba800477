// kivaupdate's command line: listing and choosing drives, what it refuses, the package it finds,
// the JSON object of every ending, and its help.
#include "KivaupdateFixture.h"

#include <QFile>

namespace {

using namespace KivaupdateTesting;

TEST_F(KivaupdateTest, ListsDrivesWithSerialAndCapacityWithoutAPackage)
{
    drives(3, [](SimDescription& d) { d.drives[1].product = "KIVA other      "; });
    const Outcome o = run({"--list"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_EQ(o.out, "[0] - KIVA drive, serial KIVA100001, 64.0 MiB\n"
                     "[1] - KIVA drive, serial KIVA100003, 64.0 MiB\n");
}

// What a drive says is shown as text: a serial number holding escape sequences (a window title, a
// cleared screen) reaches the terminal with its control characters replaced, in every line.
TEST_F(KivaupdateTest, ADrivesEscapeSequencesNeverReachTheTerminal)
{
    drives(1, [](SimDescription& d) { d.drives[0].serial = "K\x1b]0;pwned\x07\x1b[2J\r1"; });
    package(UpdaterTest::stream(UpdaterTest::image(2 * 65536, 3)));
    for (const QStringList& arguments : {QStringList{"--list"}, QStringList{"--all", "--yes"},
                                         QStringList{"--all", "--dry-run"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const Outcome o = run(arguments);
        EXPECT_EQ(o.code, 0) << o.out.toStdString() << o.err.toStdString();
        const QString all = o.out + o.err;
        EXPECT_TRUE(all.contains("K?]0;pwned??[2J?1")) << all.toStdString();
        EXPECT_FALSE(all.contains(QChar(0x1b)));
        EXPECT_FALSE(all.contains(QChar(0x07)));
        EXPECT_FALSE(all.contains(QChar('\r')));
    }
}

// Drive 0 does not answer: it is named on standard error, and a number can no longer be trusted
// to name the drive meant, while its serial still can.
TEST_F(KivaupdateTest, ChoosesBySerialWhileAnotherDriveDoesNotAnswer)
{
    drives(2, [](SimDescription& d) { d.drives[0].faults.inquiryFails = true; });
    const QByteArray image = UpdaterTest::image(3 * 65536, 4);
    package(UpdaterTest::stream(image));

    Outcome o = run({"--list"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "[0] - KIVA drive, serial KIVA100002, 64.0 MiB\n");
    EXPECT_TRUE(o.err.contains("a drive is attached but does not answer: serial KIVA100001 does not answer INQUIRY: "
                               "CHECK CONDITION, HARDWARE ERROR"))
        << o.err.toStdString();

    // With no drive answering, the one attached is named, not only "no drive found".
    drives(1, [](SimDescription& d) { d.drives[0].faults.inquiryFails = true; });
    o = run({"--list"});
    EXPECT_EQ(o.code, 5);
    EXPECT_TRUE(o.err.contains("serial KIVA100001 does not answer INQUIRY")) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("no KIVA drive answers: 1 attached drive(s) did not answer")) << o.err.toStdString();

    drives(2, [](SimDescription& d) { d.drives[0].faults.inquiryFails = true; });
    o = run({"--drive", "0", "--yes"});
    EXPECT_EQ(o.code, 1);
    EXPECT_TRUE(o.err.contains("name the drive by its serial number")) << o.err.toStdString();
    EXPECT_EQ(partition(1), QByteArray(2048 * 512, '\0'));

    // The silent drive named on the command line gets one sentence: attached, and why it is silent.
    o = run({"--drive", "KIVA100001", "--yes"});
    EXPECT_EQ(o.code, 5);
    EXPECT_EQ(o.err, "kivaupdate: drive KIVA100001 is attached but does not answer INQUIRY: CHECK CONDITION, "
                     "HARDWARE ERROR, INTERNAL TARGET FAILURE (asc 0x44 ascq 0x00)\n");

    o = run({"--drive", "KIVA100002", "--yes"});
    EXPECT_EQ(o.code, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_EQ(partition(1).left(image.size()), image);
    EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));
}

// Under --json every ending is one object on standard output, with the exit code the process
// gives, and the image's size once the package was read.
TEST_F(KivaupdateTest, JsonSaysHowEveryRunEnded)
{
    const QByteArray image = UpdaterTest::image(3 * 65536, 1);
    const struct {
        const char* name;
        int drives;
        bool package;
        QStringList arguments;
        bool simulator;
        int code;
        const char* outcome;
        bool imageKnown;
    } cases[] = {
        {"dry run", 1, true, {"--drive", "KIVA100001", "--dry-run"}, true, 0, "would-update", true},
        {"missing package", 1, false, {"--drive", "KIVA100001", "--yes"}, true, 2, "no-package", false},
        {"unknown drive", 1, true, {"--drive", "NOPE", "--yes"}, true, 5, "unknown-drive", true},
        {"not confirmed", 1, true, {"--drive", "KIVA100001"}, true, 1, "not-confirmed", true},
        {"no drive", 0, true, {"--all", "--yes"}, true, 5, "no-drive", true},
        {"missing simulator folder", 1, true, {"--list", "--simulator", "/nonexistent/kiva"}, false, 5, "no-drive", false},
        {"usage error", 1, true, {"--list", "--all"}, true, 1, "usage", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drives(c.drives);
        QFile::remove(mDir.filePath("kivaupdate.cab"));
        if (c.package)
            package(UpdaterTest::stream(image));
        const Outcome o = run(c.arguments + QStringList{"--json"}, c.simulator);
        EXPECT_EQ(o.code, c.code) << o.err.toStdString();
        const QList<QJsonObject> lines = jsonLines(o.out);
        ASSERT_EQ(lines.size(), 1) << o.out.toStdString();
        EXPECT_EQ(lines[0]["schema"].toInt(), 1);
        EXPECT_EQ(lines[0]["outcome"].toString(), c.outcome);
        EXPECT_EQ(lines[0]["exitCode"].toInt(), c.code);
        EXPECT_EQ(lines[0]["reason"].toString().isEmpty(), c.code == 0) << lines[0]["reason"].toString().toStdString();
        if (c.imageKnown)
            EXPECT_EQ(lines[0]["bytesTotal"].toDouble(), image.size());
    }

    // An update that never reached the drive still gives the image's size; the drive's name has no
    // trailing blanks.
    drives(1, [](SimDescription& d) { d.drives[0].faults.ejectRefused = true; });
    const Outcome o = run({"--drive", "KIVA100001", "--yes", "--json"});
    const QList<QJsonObject> lines = jsonLines(o.out);
    ASSERT_EQ(lines.size(), 1) << o.out.toStdString();
    EXPECT_EQ(lines[0]["outcome"].toString(), "not-ejected");
    EXPECT_EQ(lines[0]["bytesTotal"].toDouble(), image.size());
    EXPECT_EQ(lines[0]["drive"].toString(), "[0] - KIVA drive");
    EXPECT_EQ(lines[0]["schema"].toInt(), 1);
}

TEST_F(KivaupdateTest, RefusesWhatItCannotDo)
{
    drives(1);
    package(UpdaterTest::stream(UpdaterTest::image(1000)));
    const struct {
        const char* name;
        QStringList arguments;
        int code;
        const char* error;
    } cases[] = {
        {"no mode", {"--yes"}, 1, "give exactly one of --list, --drive, --all and --history"},
        {"two modes", {"--list", "--all"}, 1, "give exactly one of"},
        {"update option without an update", {"--list", "--no-verify"}, 1, "--no-verify goes with --drive or --all"},
        {"unknown option", {"--force"}, 1, "kivaupdate: unknown option '--force'\nTry 'kivaupdate --help'."},
        {"option without its value", {"--simulator", "--list"}, 1, "kivaupdate: option '--simulator' needs a value"},
        {"drive without its value", {"--drive", "--yes"}, 1, "kivaupdate: option '--drive' needs a value"},
        {"stray argument", {"--list", "extra"}, 1, "unexpected argument 'extra'"},
        {"no confirmation possible", {"--drive", "0"}, 1, "standard input is not a terminal"},
        {"no such drive", {"--drive", "4", "--yes"}, 5, "no drive '4': 1 KIVA drive(s) found"},
        {"no such serial", {"--drive", "NOPE", "--yes"}, 5, "no drive 'NOPE'"},
        {"missing package", {"--package", "nowhere.cab", "--all"}, 2, "nowhere.cab: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(c.arguments);
        EXPECT_EQ(o.code, c.code) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(QString::fromLatin1(c.error))) << o.err.toStdString();
    }
    EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));
}

TEST_F(KivaupdateTest, NoPackageNoDriveNoBackend)
{
    drives(1, [](SimDescription& d) { d.drives[0].vendor = "Other   "; });
    Outcome o = run({"--all", "--yes"});
    EXPECT_EQ(o.code, 2);
    EXPECT_TRUE(o.err.contains("no package: neither kivaupdate.cab nor .kivaupdate.cab is in")) << o.err.toStdString();

    // The next step, in the words the window uses.
    EXPECT_TRUE(o.err.endsWith("kivaupdate: what to do: Start the updater in the folder that holds kivaupdate.cab, "
                               "give it one with --package FILE, or install a .deb that carries one.\n"))
        << o.err.toStdString();

    ASSERT_TRUE(RawPackage::writeFile(mDir.filePath("kivaupdate.cab"), "not a package"));
    o = run({"--all", "--yes"});
    EXPECT_EQ(o.code, 2);
    EXPECT_TRUE(o.err.contains("kivaupdate.cab: not a KIVA updater package, or damaged")) << o.err.toStdString();
    EXPECT_TRUE(o.err.endsWith("kivaupdate: what to do: Get a new copy of the package from the maker.\n"))
        << o.err.toStdString();
    ASSERT_TRUE(RawPackage::writeFile(mDir.filePath("kivaupdate.cab"), QByteArray()));
    o = run({"--all", "--yes"});
    EXPECT_EQ(o.code, 2);
    EXPECT_TRUE(o.err.contains("kivaupdate.cab: empty file")) << o.err.toStdString();

    package(UpdaterTest::stream(UpdaterTest::image(1000)));
    o = run({"--list"});
    EXPECT_EQ(o.code, 5);
    EXPECT_TRUE(o.err.contains("no KIVA drive found")) << o.err.toStdString();

    o = run({"--list", "--simulator", mDir.filePath("missing")}, false);
    EXPECT_EQ(o.code, 5);
    EXPECT_TRUE(o.err.contains(mDir.filePath("missing"))) << o.err.toStdString();

    o = run({"--list"}, false);
    EXPECT_EQ(o.code, 5);
    EXPECT_FALSE(o.err.isEmpty());

    // A state directory the program cannot use (a lock file that does not open, even for root):
    // its path and the system's reason, not "no KIVA drive" or drives that do not answer.
    const QString lock = QString::fromStdString(mSim->directory()) + "/kivasim.lock";
    ASSERT_TRUE(QFile::remove(lock) && QDir().mkdir(lock));
    o = run({"--list", "--json"});
    EXPECT_EQ(o.code, 5);
    EXPECT_EQ(o.err.toStdString(), ("kivaupdate: " + lock + ": Is a directory\n").toStdString());
    EXPECT_EQ(QJsonDocument::fromJson(o.out.toUtf8()).object()["outcome"].toString(), "no-drive") << o.out.toStdString();
}

// Installed as bin/kivaupdate beside share/kiva-updater/, the program finds the package there when
// the current directory has none, and says where it looked when neither has one.
TEST_F(KivaupdateTest, WithoutAPackageHereTheInstalledOneIsUsed)
{
    drives(1);
    const QString bin = mDir.filePath("install/bin");
    const QString data = mDir.filePath("install/share/kiva-updater");
    ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(data) && QDir().mkpath(mDir.filePath("elsewhere")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KIVAUPDATE_PATH), bin + "/kivaupdate"));
    const auto runInstalled = [&] {
        return KivaTest::runTool(bin + "/kivaupdate", withSimulator({"--drive", "KIVA100001", "--dry-run"}),
                                 mDir.filePath("elsewhere"));
    };

    Outcome o = runInstalled();
    EXPECT_EQ(o.code, 2);
    EXPECT_TRUE(o.err.contains(QStringLiteral("is in %1 or in %2").arg(mDir.filePath("elsewhere"), data)))
        << o.err.toStdString();

    UpdaterTest::Package p;
    p.toolPart = UpdaterTest::stream(UpdaterTest::image(1000));
    ASSERT_TRUE(p.write(data + "/kivaupdate.cab"));
    o = runInstalled();
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.startsWith(QStringLiteral("Package %1/kivaupdate.cab: KIVA updater - package 1.2.3 (build 4)\n").arg(data)))
        << o.out.toStdString();
}

TEST_F(KivaupdateTest, HelpNamesTheExitCodes)
{
    drives(0);
    Outcome o = run({"--help"}, false);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(o.out.contains("Usage: kivaupdate"));
    EXPECT_TRUE(o.out.contains("Exit codes: 0 success"));
    EXPECT_TRUE(o.out.contains("7 verification failed; 130 interrupted"));
    o = run({"--version"}, false);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(o.out.startsWith("kivaupdate ")) << o.out.toStdString();
}

} // namespace
