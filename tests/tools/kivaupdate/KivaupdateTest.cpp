// kivaupdate run as its own process on simulated drives.
#include "SimulatorFixture.h"
#include "UpdaterTestData.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using KivaPlatform::Sim::SimDriveSetup;
using KivaPlatform::Sim::SimFaults;

struct Outcome
{
    int code = -1;
    QString out;
    QString err;
};

class KivaupdateTest : public ::testing::Test
{
protected:
    void drives(int count, const KivaTest::SimulatorFixture::Adjust& adjust = {})
    {
        SimDriveSetup setup;
        setup.vendorBlocks = 8192;
        setup.partitionFirst = 2048;
        setup.partitionLast = 4095;
        mSim = std::make_unique<KivaTest::SimulatorFixture>(count, setup, adjust);
    }

    void package(const QByteArray& stream, const QString& name = QStringLiteral("kivaupdate.cab"))
    {
        UpdaterTest::Package p;
        p.toolPart = stream;
        ASSERT_TRUE(p.write(mDir.filePath(name)));
    }

    // Runs kivaupdate in the package's folder, with standard input not a terminal.
    Outcome run(QStringList arguments, bool simulator = true)
    {
        if (simulator)
            arguments = QStringList{"--simulator", QString::fromStdString(mSim->directory())} + arguments;
        QProcess process;
        process.setWorkingDirectory(mDir.path());
        process.start(QStringLiteral(KIVAUPDATE_PATH), arguments);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(120000)) << arguments.join(' ').toStdString();
        Outcome outcome;
        outcome.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.out = QString::fromUtf8(process.readAllStandardOutput());
        outcome.err = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }

    QByteArray partition(int drive, std::uint32_t blocks = 2048)
    {
        QByteArray data;
        std::string error;
        EXPECT_TRUE(mSim->store().readVendor(drive, 2048, blocks, data, error)) << error;
        return data;
    }

    QTemporaryDir mDir;
    std::unique_ptr<KivaTest::SimulatorFixture> mSim;
};

TEST_F(KivaupdateTest, UpdatesTheChosenDrive)
{
    drives(2);
    const QByteArray image = UpdaterTest::image(5 * 65536 + 1234, 21);
    package(UpdaterTest::stream(image));
    const Outcome o = run({"--drive", "1", "--yes"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.startsWith("Package kivaupdate.cab: KIVA updater - package 1.2.3 (build 4)\n")) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("Ejecting the volumes of [1] - KIVA drive      :")) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("Updating ToolPart (100%)\n"));
    EXPECT_TRUE(o.out.endsWith("Operation complete\n")) << o.out.toStdString();
    EXPECT_EQ(partition(1).left(image.size()), image);
    EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));
}

TEST_F(KivaupdateTest, ListsDrivesAsTheWindowDoes)
{
    drives(3, [](KivaPlatform::Sim::SimDescription& d) { d.drives[1].product = "KIVA other      "; });
    package(UpdaterTest::stream(UpdaterTest::image(1000)), QStringLiteral(".kivaupdate.cab"));
    const Outcome o = run({"--list"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_EQ(o.out, "Package .kivaupdate.cab: KIVA updater - package 1.2.3 (build 4)\n"
                     "[0] - KIVA drive      \n"
                     "[1] - KIVA drive      \n");
}

TEST_F(KivaupdateTest, FailuresEndWithTheirExitCodes)
{
    const QByteArray image = UpdaterTest::image(4 * 65536, 8);
    const struct {
        const char* name;
        QByteArray stream;
        SimFaults faults;
        int code;
        const char* error;
        bool untouched;
    } cases[] = {
        {"ejection refused", UpdaterTest::stream(image), [] { SimFaults f; f.ejectRefused = true; return f; }(), 3,
         "Operation failed: error -1", true},
        {"write error", UpdaterTest::stream(image), [] { SimFaults f; f.writeErrorAt = 2048 + 300; return f; }(), 4,
         "Operation failed: error -2", false},
        {"damaged package", UpdaterTest::damagedStream(image, 2), SimFaults(), 4, "Operation failed: error -2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mSim.reset();
        drives(1);
        package(c.stream);
        mSim->setFaults(0, c.faults);
        const Outcome o = run({"--drive", "0", "--yes"});
        EXPECT_EQ(o.code, c.code) << o.out.toStdString() << o.err.toStdString();
        EXPECT_TRUE(o.out.contains(QString::fromLatin1(c.error))) << o.out.toStdString();
        if (c.untouched)
            EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));
        else
            EXPECT_EQ(partition(0).left(65536), image.left(65536)); // written up to the failing chunk
    }
}

TEST_F(KivaupdateTest, AllUpdatesEveryDriveAndReportsEach)
{
    drives(2, [](KivaPlatform::Sim::SimDescription& d) { d.drives[0].faults.ejectRefused = true; });
    const QByteArray image = UpdaterTest::image(2 * 65536, 13);
    package(UpdaterTest::stream(image));
    const Outcome o = run({"--all", "--yes"});
    EXPECT_EQ(o.code, 3) << o.out.toStdString();
    EXPECT_EQ(o.out.count("Ejecting the volumes of"), 2);
    EXPECT_TRUE(o.out.contains("Operation failed: error -1"));
    EXPECT_TRUE(o.out.contains("Operation complete"));
    EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));
    EXPECT_EQ(partition(1).left(image.size()), image);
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
        {"no mode", {"--yes"}, 1, "give exactly one of --list, --drive N and --all"},
        {"two modes", {"--list", "--all"}, 1, "give exactly one of"},
        {"drive not a number", {"--drive", "x"}, 1, "--drive takes a drive number"},
        {"unknown option", {"--force"}, 1, "Unknown option 'force'"},
        {"stray argument", {"--list", "extra"}, 1, "unexpected argument 'extra'"},
        {"no confirmation possible", {"--drive", "0"}, 1, "standard input is not a terminal"},
        {"no such drive", {"--drive", "4", "--yes"}, 5, "no drive [4]: 1 KIVA drive(s) found"},
        {"missing package", {"--package", "nowhere.cab", "--list"}, 2, "nowhere.cab: No such file or directory"},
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
    drives(1, [](KivaPlatform::Sim::SimDescription& d) { d.drives[0].vendor = "Other   "; });
    Outcome o = run({"--list"});
    EXPECT_EQ(o.code, 2);
    EXPECT_TRUE(o.err.contains("no package: neither kivaupdate.cab nor .kivaupdate.cab is in")) << o.err.toStdString();

    ASSERT_TRUE(RawPackage::writeFile(mDir.filePath("kivaupdate.cab"), "not a package"));
    o = run({"--list"});
    EXPECT_EQ(o.code, 2);
    EXPECT_TRUE(o.err.contains("kivaupdate.cab: not a KIVA updater package, or damaged")) << o.err.toStdString();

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
}

TEST_F(KivaupdateTest, HelpNamesTheExitCodes)
{
    drives(0);
    const Outcome o = run({"--help"}, false);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(o.out.contains("Usage: kivaupdate"));
    EXPECT_TRUE(o.out.contains("Exit codes: 0 success"));
}

} // namespace
