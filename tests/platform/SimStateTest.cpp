// The state directory: creation, damage reported by name, persistence across backend instances,
// the description's JSON and the driver installation answers.
#include "SimHost.h"
#include "SimulatorFixture.h"

#include "PlatformResult.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace KivaPlatform;
using namespace KivaPlatform::Protocol;
using KivaTest::SimHost;
using KivaTest::SimulatorFixture;

// Vendor access, cartridge, one written block and an eject are made through the fixture's backend
// and then looked for through a second one opened on the same directory. The fixture's backend
// stays alive meanwhile, so nothing may depend on it being closed first.
TEST(SimState, ChangesPersistAcrossBackendInstances)
{
    SimulatorFixture sim(1);
    {
        SimHost host(sim.backend());
        ASSERT_EQ(host.connect(0), kSuccess);
        // The order matters: the 0xDA write below is a vendor command and is refused as an unknown
        // opcode until this command has switched vendor access on.
        ASSERT_EQ(host.send(SimHost::guarded(0xDE, 0x17, kEnableRawMask)).status, kStatusGood);
        ASSERT_EQ(host.send(SimHost::guarded(0xD2, 0x0E, kSwapCartridgeMask)).status, kStatusGood);
        std::vector<std::uint8_t> data(512, 0x3C);
        ASSERT_EQ(host.send(SimHost::rw10(0xDA, 3000, 1), kDirectionToDrive, data.data(), 512).status, kStatusGood);
        std::vector<MountRecord> records;
        sim.backend().fileSystems().mountedFileSystems(records);
        std::string ref;
        VolumeId volume = 0;
        sim.backend().fileSystems().makePathRef(records[1].mountedOn, ref);
        sim.backend().fileSystems().volumeOfPath(ref, volume);
        ASSERT_EQ(sim.backend().fileSystems().ejectVolume(volume), kSuccess);
    }

    std::string error;
    auto second = Sim::SimBackend::open(sim.directory(), Sim::SimClock::Simulated, error);
    ASSERT_TRUE(second) << error;
    SimHost host(*second);
    ASSERT_EQ(host.connect(0), kSuccess);
    std::uint8_t info[2] = {};
    host.send({0xD3, 0, 0, 0, 0, 0}, kDirectionFromDrive, info, 2);
    EXPECT_EQ(info[0], 2);
    EXPECT_EQ(info[1] & 0x01, 1); // vendor access is still on: no new EnableRaw needed
    std::vector<std::uint8_t> back(512);
    // Reads without a new EnableRaw, so it succeeds only if the access flag was stored; the bytes
    // then show that the block itself reached the shared state.
    ASSERT_EQ(host.send(SimHost::rw10(0xD8, 3000, 1), kDirectionFromDrive, back.data(), 512).status, kStatusGood);
    EXPECT_EQ(back, std::vector<std::uint8_t>(512, 0x3C));
    std::vector<MountRecord> records;
    second->fileSystems().mountedFileSystems(records);
    EXPECT_EQ(records.size(), 1u);
    // Both instances log into the same file.
    EXPECT_EQ(sim.commands(0).size(), 5u);
}

// Two stores on one directory stand for two processes: each change one makes, however quickly it
// follows the last and even when the file keeps its size, is what the other reads next.
TEST(SimState, EveryChangeOfAnotherStoreIsSeen)
{
    SimulatorFixture sim(1);
    Sim::SimStateStore reader(sim.directory());
    Sim::SimStateStore writer(sim.directory());
    std::string error;
    // Every count from 10 to 59 has two digits, so from the second turn on the file keeps its
    // length, and the turns may follow one another too fast for a coarse modification time to
    // differ. A reader that judged by size and time alone could answer with the preceding count.
    for (std::uint32_t count = 10; count < 60; ++count) {
        Sim::SimFaults faults;
        faults.vanishAfter = count;
        ASSERT_TRUE(writer.setFaults(0, faults, error)) << error;
        Sim::SimDescription description;
        ASSERT_TRUE(reader.load(description, error)) << error;
        ASSERT_EQ(description.drives[0].faults.vanishAfter, std::optional<std::uint32_t>(count));
    }
    // A file changed by hand is noticed too.
    QFile file(QString::fromStdString(reader.descriptionPath()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{ damaged");
    file.close();
    Sim::SimDescription description;
    // The reader loaded a good description a moment ago and must not fall back on it when the file
    // no longer parses.
    EXPECT_FALSE(reader.load(description, error));
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
}

TEST(SimState, CreateRefusesAFolderInUse)
{
    QTemporaryDir temp;
    const std::string dir = temp.path().toStdString() + "/state";
    Sim::SimDescription description;
    std::string error;
    ASSERT_TRUE(Sim::describeDrives(1, {}, description, error));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
    // An empty file with an unrelated name is enough to make the folder count as in use.
    QFile other(QString::fromStdString(dir + "/notes.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    EXPECT_FALSE(Sim::SimStateStore::create(dir, description, {}, error));
    EXPECT_NE(error.find(dir), std::string::npos) << error;

    // An empty existing folder is fine; the images are full size.
    const std::string empty = temp.path().toStdString() + "/empty";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(empty)));
    ASSERT_TRUE(Sim::SimStateStore::create(empty, description, {}, error)) << error;
    // With the default setup the vendor area is 262144 blocks of 512 bytes, 128 MiB, and the
    // storage area 131072 blocks, 64 MiB. The size compared is the file's length, not the disk
    // space it takes up.
    EXPECT_EQ(QFileInfo(QString::fromStdString(empty + "/drive0-vendor.img")).size(), 262144LL * 512);
    EXPECT_EQ(QFileInfo(QString::fromStdString(empty + "/drive0-storage.img")).size(), 131072LL * 512);
}

TEST(SimState, SetupsThatDoNotFitAreRefused)
{
    Sim::SimDescription description;
    std::string error;
    Sim::SimDriveSetup setup;
    setup.vendorBlocks = 4096; // the default partition ends at 133119
    EXPECT_FALSE(Sim::describeDrives(1, setup, description, error));
    EXPECT_NE(error.find("133119"), std::string::npos) << error;
    setup.partitionFirst = 1; // would overwrite the descriptor
    // With 4096 blocks an end at 100 fits, which leaves the start as the only thing to object to:
    // 1 is refused here and 2 is accepted below.
    setup.partitionLast = 100;
    EXPECT_FALSE(Sim::describeDrives(1, setup, description, error));
    setup.partitionFirst = 2;
    EXPECT_TRUE(Sim::describeDrives(1, setup, description, error)) << error;
    // The rest is the setup just accepted, so 65 volumes are the sole reason for the refusal.
    setup.volumes = 65;
    EXPECT_FALSE(Sim::describeDrives(1, setup, description, error));
}

// Opening gives a result that tests false, and a text, for each way a state can be absent: no
// directory, a file in its place, a directory without a description, and a description that cannot
// be used.
TEST(SimState, MissingOrDamagedStateIsNamed)
{
    QTemporaryDir temp;
    std::string error;
    EXPECT_FALSE(Sim::SimBackend::open(temp.path().toStdString() + "/none", Sim::SimClock::Real, error));
    EXPECT_NE(error.find("/none"), std::string::npos) << error;
    EXPECT_NE(error.find("no such state directory"), std::string::npos) << error;

    // A file given for the directory says so.
    QFile plain(temp.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_FALSE(Sim::SimBackend::open(temp.filePath("plain").toStdString(), Sim::SimClock::Real, error));
    EXPECT_NE(error.find("plain: is a file, not a state directory"), std::string::npos) << error;

    // The directory exists and by now holds the file plain, but no description; the error
    // therefore has to name the missing kivasim.json.
    const std::string empty = temp.path().toStdString();
    EXPECT_FALSE(Sim::SimBackend::open(empty, Sim::SimClock::Real, error));
    EXPECT_NE(error.find("kivasim.json"), std::string::npos) << error;

    struct Case
    {
        const char* name;
        QByteArray json;
    };
    // The three texts go wrong at different depths: one is cut off and does not parse, one parses
    // but belongs to another format, and one has the right format and version but a name that
    // would lead out of its folder if used as part of a path.
    const Case cases[] = {
        {"not JSON", "{\"format\": "},
        {"another format", "{\"format\": \"other\", \"version\": 1}"},
        {"a BSD name that is a path",
         R"({"format":"kivasim","version":1,"systemVersion":4160,"ejectDelayMs":0,"drives":[{"id":0,"bsdName":"../x"}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(QString::fromStdString(empty + "/kivasim.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.json);
        file.close();
        // Cleared so that the text of an earlier case cannot satisfy the search below.
        error.clear();
        EXPECT_FALSE(Sim::SimBackend::open(empty, Sim::SimClock::Real, error));
        EXPECT_NE(error.find("kivasim.json: damaged"), std::string::npos) << error;
    }
}

// A state directory this process cannot use is refused at once, naming the path and the system's
// reason, rather than showing no drives or drives that do not answer.
TEST(SimState, UnusableStateDirectoryNamesPathAndReason)
{
    QTemporaryDir temp;
    Sim::SimDescription description;
    std::string error;
    ASSERT_TRUE(Sim::describeDrives(1, {}, description, error));
    const auto replaceWithFolder = [](const QString& path) { return QFile::remove(path) && QDir().mkdir(path); };
    const struct {
        const char* name;
        std::function<QString(const QString& state)> spoil; // the path to open; empty: no such case here
        const char* says;
    } cases[] = {
        {"lock file is a folder",
         [&](const QString& state) { return replaceWithFolder(state + "/kivasim.lock") ? state : QString(); },
         "/kivasim.lock: Is a directory"},
        {"description is a folder",
         [&](const QString& state) { return replaceWithFolder(state + "/kivasim.json") ? state : QString(); },
         "/kivasim.json: file to open is a directory"},
        {"below a file", [&](const QString& state) { return state + "/kivasim.json/state"; },
         "/kivasim.json/state: Not a directory"},
        {"no permission",
         [&](const QString& state) {
             // A privileged process reads the folder all the same: no such case for it.
             QFile::setPermissions(state, {});
             // A new state holds files, so an empty listing shows that the removed permissions
             // took effect.
             if (QDir(state).entryList(QDir::Files).isEmpty())
                 return state;
             // The rights are given back here because a skipped case does not reach the restore at
             // the end of the loop.
             QFile::setPermissions(state, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
             return QString();
         },
         ": Permission denied"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString state = temp.filePath(QString::number(number++));
        ASSERT_TRUE(Sim::SimStateStore::create(state.toStdString(), description, {}, error)) << error;
        const QString path = c.spoil(state);
        if (path.isEmpty())
            continue;
        error.clear();
        EXPECT_FALSE(Sim::SimBackend::open(path.toStdString(), Sim::SimClock::Real, error));
        EXPECT_NE(error.find(state.toStdString()), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find("not a simulator state directory"), std::string::npos) << error;
        // Without owner rights the temporary directory could not be cleared away. The checks above
        // are EXPECTs, which carry on after a failure, so this line is reached for each case that
        // was opened.
        QFile::setPermissions(state, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

TEST(SimState, DescriptionSurvivesJson)
{
    Sim::SimDescription description;
    std::string error;
    Sim::SimDriveSetup setup;
    setup.guid = -5;
    ASSERT_TRUE(Sim::describeDrives(2, setup, description, error));
    description.systemVersion = 0x1020;
    description.driver.installed = false;
    description.driver.openRequests = {"/a b/c.pkg"};
    Sim::SimDrive& drive = description.drives[1];
    // The length is given because a string built from the literal alone would end at the first
    // zero, with 5 characters instead of 8.
    drive.vendor = std::string("Tavex\0\0\0", 8);
    // 0xFE and 0xFF never occur in UTF-8 text and zero ends a C string, so these bytes survive
    // only if the JSON form does not treat them as plain text.
    drive.vendorSpecific = {0, 1, 2, 0xFE, 0xFF, 0};
    drive.faults.writeErrorAt = 0;
    drive.faults.vanishAfter = 4294967295u;
    drive.faults.inquiryFails = true;
    drive.faults.writeRate = 30'000'000;
    drive.faults.readRate = 1;
    // Needs more than 32 bits, yet lies well below 2 to the power of 53, up to which a JSON number
    // held as a double is exact.
    drive.ejectDueMs = 1700000000123;
    drive.partitions[1].mounted = false;

    Sim::SimDescription back;
    ASSERT_TRUE(Sim::fromJson(Sim::toJson(description), back, error)) << error;
    EXPECT_EQ(back.systemVersion, 0x1020u);
    EXPECT_FALSE(back.driver.installed);
    EXPECT_EQ(back.driver.openRequests, description.driver.openRequests);
    const Sim::SimDrive& d = back.drives[1];
    EXPECT_EQ(d.vendor, drive.vendor);
    EXPECT_EQ(d.vendorSpecific, drive.vendorSpecific);
    EXPECT_EQ(d.faults, drive.faults);
    EXPECT_EQ(d.guid, -4); // each drive's GUID counts on from the first
    EXPECT_EQ(d.ejectDueMs, drive.ejectDueMs);
    EXPECT_EQ(d.partitions, drive.partitions);
    EXPECT_EQ(d.bsdName, "disk4");
}

// States written before drives had speeds go as fast as the machine; a speed that is no
// number of bytes per second is damage.
TEST(SimState, DriveSpeedsAreReadWithCare)
{
    Sim::SimDescription description;
    std::string error;
    ASSERT_TRUE(Sim::describeDrives(1, {}, description, error));
    // Parsed once from a description that toJson wrote, so each case differs from a valid state in
    // the writeRate key alone.
    const QJsonObject written = QJsonDocument::fromJson(Sim::toJson(description)).object();
    struct Case
    {
        const char* name;
        QJsonValue rate; // undefined: the key is left out
        bool accepted;
    } cases[] = {
        {"left out", QJsonValue(QJsonValue::Undefined), true},
        {"zero", 0, true},
        {"negative", -1, false},
        {"a fraction of a byte", 0.5, false},
        {"text", "fast", false},
    };
    // The refusals may not be softened by conversion: 0.5 cut to a whole number would be 0, which
    // is accepted and means no limit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject root = written;
        QJsonArray drives = root["drives"].toArray();
        QJsonObject drive = drives[0].toObject();
        QJsonObject faults = drive["faults"].toObject();
        faults.remove("writeRate");
        if (!c.rate.isUndefined())
            faults["writeRate"] = c.rate;
        // Qt's toObject and toArray give copies, so the change has to be put back level by level:
        // faults into the drive, the drive into the list, the list into the root.
        drive["faults"] = faults;
        drives[0] = drive;
        root["drives"] = drives;
        Sim::SimDescription back;
        error.clear();
        EXPECT_EQ(Sim::fromJson(QJsonDocument(root).toJson(), back, error), c.accepted) << error;
        if (c.accepted)
            EXPECT_EQ(back.drives[0].faults.writeRate, 0u);
        else
            EXPECT_NE(error.find("writeRate"), std::string::npos) << error;
    }
}

// INQUIRY data carries the vendor name in bytes 8 to 15. Comparing eight bytes by length shows
// that the three zeros come through instead of blanks or a name cut short.
TEST(SimState, InquiryKeepsZeroBytesOfTheIdentity)
{
    SimulatorFixture sim(1, {}, [](Sim::SimDescription& d) { d.drives[0].vendor = std::string("Tavex\0\0\0", 8); });
    SimHost host(sim.backend());
    ASSERT_EQ(host.connect(0), kSuccess);
    std::uint8_t data[36] = {};
    ASSERT_EQ(host.send({0x12, 0, 0, 0, 36, 0}, kDirectionFromDrive, data, 36).status, kStatusGood);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 8), std::string("Tavex\0\0\0", 8));
}

// The backend does not ask for the state file's status at every call, yet a file edited by hand,
// which moves no change counter, is what it answers from a moment later.
TEST(SimState, ABackendSeesAFileEditedByHand)
{
    SimulatorFixture sim(0);
    DriverInstallation& driver = sim.backend().driverInstallation();
    ASSERT_TRUE(driver.installedDriverExists());
    Sim::SimDescription edited = sim.description();
    edited.driver.installed = false;
    QFile file(QString::fromStdString(sim.store().descriptionPath()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_GT(file.write(Sim::toJson(edited)), 0);
    file.close();
    // Gives the backend the moment after which it looks at the file again; asked at once it may
    // still answer from what it read before.
    QThread::msleep(5);
    EXPECT_FALSE(driver.installedDriverExists());
}

TEST(SimState, DriverInstallationAnswers)
{
    SimulatorFixture sim(0);
    DriverInstallation& driver = sim.backend().driverInstallation();
    EXPECT_TRUE(driver.installedDriverExists());
    EXPECT_EQ(driver.installedDriverVersion(), driver.installerPackageVersion());
    ASSERT_TRUE(driver.installerPackagePath());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(*driver.installerPackagePath())).isDir());

    sim.change([](Sim::SimDescription& d) {
        d.driver.installedVersion = "1.0.9";
        d.driver.installerVersion = "1.0.10";
    });
    EXPECT_EQ(driver.installedDriverVersion(), "1.0.9");
    EXPECT_EQ(driver.installerPackageVersion(), "1.0.10");

    // Only the flags change, while both version texts remain in the description; the flags must
    // win and leave the versions and the path without a value.
    sim.change([](Sim::SimDescription& d) {
        d.driver.installed = false;
        d.driver.installerPresent = false;
    });
    EXPECT_FALSE(driver.installedDriverExists());
    EXPECT_EQ(driver.installedDriverVersion(), std::nullopt);
    EXPECT_EQ(driver.installerPackageVersion(), std::nullopt);
    EXPECT_EQ(driver.installerPackagePath(), std::nullopt);

    EXPECT_EQ(driver.openDocument("/x/Tavex Component.pkg"), kSuccess);
    sim.change([](Sim::SimDescription& d) { d.driver.openerFails = true; });
    // A failing opener still records the request, which is why both paths are in the list at the
    // end.
    EXPECT_EQ(driver.openDocument("/y"), kErrorIO);
    EXPECT_EQ(sim.description().driver.openRequests, (std::vector<std::string>{"/x/Tavex Component.pkg", "/y"}));
}

// Numbers out of their field's range are named as damage, never converted: a far-future ejection
// stays pending instead of wrapping to the past, a count beyond 32 bits is not cut short.
TEST(SimState, NumbersOutOfRangeAreDamage)
{
    Sim::SimDescription description;
    std::string error;
    ASSERT_TRUE(Sim::describeDrives(1, Sim::SimDriveSetup(), description, error));
    description.drives[0].ejectDueMs = 1700000000123;
    const QByteArray good = Sim::toJson(description);
    // Each case swaps one piece of the JSON text for another. Working on text allows numbers that
    // no field of the description could hold.
    struct Case { const char* field; const char* from; const char* to; };
    // Cut to 32 bits, 4294967296 (2 to the power of 32) would become 0, and so would 256 cut to
    // one byte; both would then look like valid numbers. 1.5 would lose its fraction, and 1e300
    // and 1.7e136 exceed even 64 bits.
    const Case cases[] = {
        {"ejectDueMs", "\"ejectDueMs\": 1700000000123", "\"ejectDueMs\": 1e300"},
        {"ejectDueMs", "\"ejectDueMs\": 1700000000123", "\"ejectDueMs\": -1"},
        {"ejectDueMs", "\"ejectDueMs\": 1700000000123", "\"ejectDueMs\": 1.5"},
        {"storageBlocks", "\"storageBlocks\": 131072", "\"storageBlocks\": 4294967296"},
        {"storageBlocks", "\"storageBlocks\": 131072", "\"storageBlocks\": 1.7e136"},
        {"inquiryLength", "\"inquiryLength\": 96", "\"inquiryLength\": -1"},
        {"cartridge", "\"cartridge\": 1", "\"cartridge\": 256"},
        {"systemVersion", "\"systemVersion\": 4160", "\"systemVersion\": -4160"},
    };
    for (const Case& c : cases) {
        QByteArray json = good;
        // If a default or the spacing of the JSON changes, the replacement would find nothing and
        // the case would test a good state; this reports the text it looked for.
        ASSERT_TRUE(json.contains(c.from)) << c.from;
        json.replace(c.from, c.to);
        Sim::SimDescription back;
        error.clear();
        EXPECT_FALSE(Sim::fromJson(json, back, error)) << c.field << " = " << c.to;
        EXPECT_NE(error.find(std::string("damaged state: ") + c.field), std::string::npos) << error;
    }
}

} // namespace
