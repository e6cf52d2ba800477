// kivasim run as a separate process against state directories, as people and scripts use it.
#include "SimBackend.h"
#include "SimStateStore.h"

#include "DriverProtocol.h"
#include "ToolProcess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace KivaPlatform;

// What kivasim said, as bytes: it may write a partition's bytes to standard output.
struct ToolRun
{
    // The value -1 stands until a run fills it in, so an unused result cannot be taken for
    // success.
    int code = -1;
    std::string out;
    std::string err;
};

ToolRun kivasim(const QStringList& arguments)
{
    const KivaTest::ToolRun run = KivaTest::runTool(QStringLiteral(KIVASIM_PATH), arguments, {}, {}, 60000);
    return {run.code, run.output.toStdString(), run.err.toStdString()};
}

// An empty part is found in any text, so a table row with an empty message would check nothing.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// GoogleTest builds a new fixture for each test, so every test has its own temporary directory and
// no state passes from one to the next.
class Kivasim : public ::testing::Test
{
protected:
    // This is a subdirectory and not the temporary directory itself, so it does not exist until
    // create makes it, and tests can put their output files next to it.
    QString dir() const { return temp.path() + "/state"; }
    std::string dirText() const { return dir().toStdString(); }

    // Reads the state in this process through the store, so what a kivasim command changed is
    // checked without relying on kivasim's own output. A failed load is recorded with EXPECT_TRUE,
    // because the ASSERT macros need a function returning void; the caller then gets the
    // description as it stands.
    Sim::SimDescription load()
    {
        Sim::SimDescription description;
        std::string error;
        EXPECT_TRUE(Sim::SimStateStore(dirText()).load(description, error)) << error;
        return description;
    }

    // A small state: 8192 vendor blocks with the hidden partition at 2048 to 4095 (1 MiB).
    void createSmall(const QStringList& more = {})
    {
        // Blocks 2048 to 4095 inclusive are 2048 blocks of 512 bytes, which makes the 1 MiB. Extra
        // options go at the end, after the fixed ones.
        const ToolRun run = kivasim(QStringList{"create", dir(), "--vendor-blocks", "8192", "--partition", "2048:4095"}
                                + more);
        // A fatal failure leaves only this helper. The test that called it runs on, so the first
        // message is the one that counts.
        ASSERT_EQ(run.code, 0) << run.err;
    }

    // As a member this outlives the backends and stores the tests create locally, so the directory
    // is removed only after they have closed their files.
    QTemporaryDir temp;
};

TEST_F(Kivasim, CreateLaysOutTheDrives)
{
    createSmall({"--drives", "2", "--product", "KT base", "--serial", "SN", "--volumes", "3", "--unmounted",
                 "--system-version", "0x1020", "--eject-delay", "250"});
    const Sim::SimDescription description = load();
    ASSERT_EQ(description.drives.size(), 2u);
    EXPECT_EQ(description.systemVersion, 0x1020u);
    EXPECT_EQ(description.ejectDelayMs, 250);
    // The product is padded with spaces to 16 characters: "KT base" has 7, so 9 spaces follow.
    // This is the same limit that ErrorsAndUsage tests with a name of 17.
    EXPECT_EQ(description.drives[0].product, "KT base         ");
    // The drive number is appended to the given serial, so drives made by one command can be told
    // apart.
    EXPECT_EQ(description.drives[1].serial, "SN1");
    EXPECT_EQ(description.drives[1].partitions.size(), 3u);
    EXPECT_FALSE(description.drives[1].partitions[0].mounted);
    EXPECT_EQ(description.drives[0].vendorBlocks, 8192u);
    // The driver is installed at the installer's version, so the programs start without an offer.
    EXPECT_TRUE(description.driver.installed);
    EXPECT_EQ(description.driver.installedVersion, description.driver.installerVersion);

    std::uint32_t first = 0, last = 0;
    std::string error;
    // The range is read back from the second drive, which shows that --partition was not applied
    // to the first one only.
    ASSERT_TRUE(Sim::SimStateStore(dirText()).hiddenPartition(1, first, last, error)) << error;
    EXPECT_EQ(first, 2048u);
    EXPECT_EQ(last, 4095u);

    // A second create on the same directory must fail and leave the existing state alone; the exit
    // code is 2 because the arguments themselves are fine.
    const ToolRun again = kivasim({"create", dir()});
    EXPECT_EQ(again.code, 2);
    EXPECT_TRUE(contains(again.err, dirText() + ": exists and is not empty")) << again.err;
}

TEST_F(Kivasim, ShowAndReadPartitionSeeWhatWasWritten)
{
    createSmall();
    // 2048 blocks of 512 bytes fill the hidden partition exactly, so the hash and the file read
    // back below cover this data and nothing else.
    QByteArray data(2048 * 512, '\0');
    // i * 31 alone repeats every 256 bytes and would make all blocks alike. Adding i / 512 shifts
    // each block by one, so block 0 starts with 0 and block 1 with 1, and blocks swapped or read
    // from the wrong place show up.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 31 + i / 512);
    std::string error;
    ASSERT_TRUE(Sim::SimStateStore(dirText()).writeVendor(0, 2048, data, error)) << error;
    // The hash is worked out here from the data as written, and show has to reach the same value
    // from the partition on disk.
    const std::string sha = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();

    const ToolRun show = kivasim({"show", dir()});
    ASSERT_EQ(show.code, 0) << show.err;
    EXPECT_TRUE(contains(show.out, "Drive 0: disk3")) << show.out;
    EXPECT_TRUE(contains(show.out, "hidden partition: blocks 2048 to 4095 (1.0 MiB), SHA-256 " + sha)) << show.out;
    EXPECT_TRUE(contains(show.out, "volume disk3s1: blocks 64 to")) << show.out;
    EXPECT_TRUE(contains(show.out, "mounted at ")) << show.out;
    EXPECT_TRUE(contains(show.out, "vendor access off; cartridge 1")) << show.out;

    const QString output = temp.path() + "/partition.bin";
    const ToolRun read = kivasim({"read-partition", dir(), "0", output});
    ASSERT_EQ(read.code, 0) << read.err;
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == data);
    // "-" is standard output, and the line saying what was written goes to standard error.
    const ToolRun piped = kivasim({"read-partition", dir(), "0", "-"});
    ASSERT_EQ(piped.code, 0) << piped.err;
    // The std::string keeps its length, so zero bytes in the data survive the way back to a
    // QByteArray.
    EXPECT_TRUE(QByteArray::fromStdString(piped.out) == data);
    EXPECT_TRUE(contains(piped.err, "to standard output")) << piped.err;
    EXPECT_FALSE(QFile::exists(QDir::current().filePath("-")));

    // A descriptor without its signature: nothing to read, and show says so.
    ASSERT_TRUE(Sim::SimStateStore(dirText()).writeVendor(0, 1, QByteArray(512, '\0'), error)) << error;
    // Vendor block 1 has just been overwritten with zeros, while the data in blocks 2048 to 4095
    // is untouched. The read still fails, because the partition is located through its descriptor
    // and not from remembered numbers.
    const ToolRun unsigned_ = kivasim({"read-partition", dir(), "0", output});
    EXPECT_EQ(unsigned_.code, 2);
    EXPECT_TRUE(contains(unsigned_.err, "holds no partition descriptor")) << unsigned_.err;
    EXPECT_TRUE(contains(kivasim({"show", dir()}).out, "hidden partition: none")) << show.out;
}

TEST_F(Kivasim, FaultsReachARunningBackend)
{
    createSmall();
    std::string error;
    // The backend is opened before any fault is set and stays open throughout, so what it sees
    // later must come from changes made by other processes.
    auto backend = Sim::SimBackend::open(dirText(), Sim::SimClock::Simulated, error);
    ASSERT_TRUE(backend) << error;

    ToolRun run = kivasim({"fault", dir(), "0", "--not-ready", "--write-error-at", "2050", "--vanish-after", "3"});
    ASSERT_EQ(run.code, 0) << run.err;
    // The faults are listed in a fixed order, not the order given: --not-ready came first on the
    // command line and is printed last.
    EXPECT_TRUE(contains(run.out, "write error at vendor block 2050, vanishes after 3 more commands, not ready"))
        << run.out;
    // The whole structure is compared, so faults that were not asked for must still have their
    // defaults.
    Sim::SimFaults expected;
    expected.notReady = true;
    expected.writeErrorAt = 2050;
    expected.vanishAfter = 3;
    EXPECT_EQ(load().drives[0].faults, expected);

    // Nothing here mentions --not-ready, so finding it still set afterwards shows that a second
    // fault command adds to the first.
    run = kivasim({"fault", dir(), "0", "--eject-refused", "--raw-refused", "--inquiry-fails"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(load().drives[0].faults.inquiryFails);
    EXPECT_TRUE(load().drives[0].faults.notReady); // faults add up

    // A vanished drive is attached again by --clear, and the running backend sees it come back.
    backend->store().update([](Sim::SimDescription& d) { d.drives[0].present = false; return true; }, error);
    std::vector<RegistryHandle> services;
    // A drive marked as not present has to disappear from the registry, so no service may match
    // before the clear.
    backend->registry().matchingServices(Protocol::kDriverClass, services);
    EXPECT_TRUE(services.empty());

    // Clearing does two things: it resets every fault to its default and attaches the drive again.
    // The two checks after it cover one each.
    run = kivasim({"fault", dir(), "0", "--clear"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(load().drives[0].faults, Sim::SimFaults{});
    backend->registry().matchingServices(Protocol::kDriverClass, services);
    EXPECT_EQ(services.size(), 1u);
    // The handles handed out by matchingServices are released by the caller, here once each.
    for (RegistryHandle service : services)
        backend->registry().release(service);
}

TEST_F(Kivasim, MountUnmountAndEjectionInAnotherProcess)
{
    createSmall();
    std::string error;
    auto backend = Sim::SimBackend::open(dirText(), Sim::SimClock::Simulated, error);
    ASSERT_TRUE(backend) << error;
    std::vector<MountRecord> records;

    ToolRun run = kivasim({"unmount", dir(), "0"});
    ASSERT_EQ(run.code, 0) << run.err;
    backend->fileSystems().mountedFileSystems(records);
    // The one record left does not belong to the drive. Mounting below adds disk3s1 and disk3s2,
    // which makes three.
    EXPECT_EQ(records.size(), 1u);
    // Unmounting also removes the directory of the mount point, and mounting creates it again.
    EXPECT_FALSE(QDir(dir() + "/volumes/disk3s1").exists());

    run = kivasim({"mount", dir(), "0"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "/dev/disk3s2 mounted at ")) << run.out;
    backend->fileSystems().mountedFileSystems(records);
    EXPECT_EQ(records.size(), 3u);
    EXPECT_TRUE(QDir(dir() + "/volumes/disk3s1").exists());

    // A background ejection started here completes for kivasim once its time has come.
    backend->store().update([](Sim::SimDescription& d) { d.drives[0].ejectDueMs = 1; return true; }, error);
    // A due time of 1 ms is long past, so kivasim finishes the ejection when it opens the state,
    // and show already reports the volume as not mounted.
    run = kivasim({"show", dir()});
    EXPECT_TRUE(contains(run.out, "volume disk3s1: blocks 64 to 65567, not mounted")) << run.out;
}

// A running backend keeps its description, images and logs open; what it writes is what another
// process reads, and what another process changes (log cleared, faults set) reaches it at once.
TEST_F(Kivasim, KeptOpenFilesStayConsistentWithAnotherProcess)
{
    createSmall();
    std::string error;
    auto backend = Sim::SimBackend::open(dirText(), Sim::SimClock::Simulated, error);
    ASSERT_TRUE(backend) << error;
    Sim::SimStateStore& store = backend->store();

    // The block is written through the backend's store while its files stay open, and kivasim
    // reads it in another process. Data held back in a buffer of this process would be missing
    // from the output.
    const QByteArray block(512, '\x5A');
    ASSERT_TRUE(store.writeVendor(0, 2048, block, error)) << error;
    ToolRun run = kivasim({"read-partition", dir(), "0", temp.path() + "/part.img"});
    ASSERT_EQ(run.code, 0) << run.err;
    QFile part(temp.path() + "/part.img");
    ASSERT_TRUE(part.open(QIODevice::ReadOnly));
    // Vendor block 2048 is the first of the partition, so the block written must be the first 512
    // bytes of the output.
    EXPECT_EQ(part.read(512), block);

    // The log is emptied by another process between the two entries, while this store may still
    // hold it open. Exactly one entry must remain: two would mean that the clearing was missed,
    // none that the second write was lost.
    Sim::SimLogEntry entry;
    entry.detail = "before";
    store.appendLog(0, entry);
    ASSERT_EQ(kivasim({"log", dir(), "0", "--clear"}).code, 0);
    entry.detail = "after";
    store.appendLog(0, entry);
    const auto entries = store.log(0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].detail, "after");

    // Changes of the same size, one right after the other, are each seen.
    for (int count : {41, 42, 43}) {
        // The counts all have two digits, so the description keeps its length from one change to
        // the next. A store that looked only at the file's size, or at a coarse time stamp, would
        // go on returning the earlier count.
        run = kivasim({"fault", dir(), "0", "--vanish-after", QString::number(count)});
        ASSERT_EQ(run.code, 0) << run.err;
        Sim::SimDescription description;
        ASSERT_TRUE(store.load(description, error)) << error;
        // Comparing with an optional also fails if the fault is not set at all.
        EXPECT_EQ(description.drives[0].faults.vanishAfter, std::optional<std::uint32_t>(count));
    }
}

TEST_F(Kivasim, DriverAnswersAndRequests)
{
    createSmall();
    // As text 1.0.9 sorts after 1.0.10, though it is the lower version. Both must be stored
    // exactly as given.
    ToolRun run = kivasim({"driver", dir(), "--installed", "1.0.9", "--installer", "1.0.10", "--opener-fails"});
    ASSERT_EQ(run.code, 0) << run.err;
    Sim::SimDescription description = load();
    EXPECT_EQ(description.driver.installedVersion, "1.0.9");
    EXPECT_EQ(description.driver.installerVersion, "1.0.10");
    EXPECT_TRUE(description.driver.openerFails);

    std::string error;
    auto backend = Sim::SimBackend::open(dirText(), Sim::SimClock::Simulated, error);
    ASSERT_TRUE(backend) << error;
    const auto path = backend->driverInstallation().installerPackagePath();
    // The path is dereferenced below, so the test has to stop here if there is no installer
    // package.
    ASSERT_TRUE(path);
    // The opener was set to fail, and the request is recorded all the same: show lists what was
    // asked for, not what succeeded.
    backend->driverInstallation().openDocument(*path);
    run = kivasim({"driver", dir()});
    EXPECT_TRUE(contains(run.out, "Asked to open: " + *path)) << run.out;

    // The two options are applied in a fixed order, not as typed: --install is given first here
    // and still has the last word. It sets the installed version to the installer's, so 1.0.9
    // becomes 1.0.10.
    run = kivasim({"driver", dir(), "--install", "--not-installed"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(load().driver.installed); // --install comes last: what the installer leaves
    EXPECT_EQ(load().driver.installedVersion, "1.0.10");
    run = kivasim({"driver", dir(), "--no-installer", "--clear-requests"});
    EXPECT_FALSE(load().driver.installerPresent);
    EXPECT_TRUE(load().driver.openRequests.empty());
}

TEST_F(Kivasim, LogListsTheCommands)
{
    createSmall();
    Sim::SimStateStore store(dirText());
    Sim::SimLogEntry entry;
    // This is a SCSI READ(10) command: opcode 0x28, the block address in bytes 2 to 5 and the
    // block count in bytes 7 and 8, both with the high byte first. It gives block 7 and count 1 in
    // the line expected below.
    entry.cdb = {0x28, 0, 0, 0, 0, 7, 0, 0, 1, 0};
    entry.cdbLength = 10;
    entry.direction = Protocol::kDirectionFromDrive;
    entry.length = 512;
    entry.transferred = 512;
    store.appendLog(0, entry);
    ToolRun run = kivasim({"log", dir(), "0"});
    ASSERT_EQ(run.code, 0) << run.err;
    // The complete output is compared, so the log must hold this one entry only, with the ten
    // command bytes in hexadecimal and the rest decoded from them.
    EXPECT_EQ(run.out, "1 command READ(10) [28 00 00 00 00 07 00 00 01 00] block 7 count 1 in 512/512 -> GOOD\n");
    run = kivasim({"log", dir(), "0", "--clear"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(kivasim({"log", dir(), "0"}).out, "");
}

TEST_F(Kivasim, UnplugAndPlugTakeADriveAwayAndBack)
{
    createSmall({"--drives", "2"});
    ToolRun run = kivasim({"unplug", dir(), "1"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_FALSE(load().drives[1].present);
    EXPECT_TRUE(load().drives[0].present);
    // An unplugged drive stays in the description and is still listed, marked as vanished, so its
    // number remains valid for plug.
    run = kivasim({"show", dir()});
    EXPECT_TRUE(contains(run.out, "(vanished)")) << run.out;
    run = kivasim({"plug", dir(), "1"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(load().drives[1].present);
    // Two drives have the numbers 0 and 1, so 2 is the first that does not exist. It is a proper
    // number, so this counts as a failure with code 2 and not as wrong usage.
    EXPECT_EQ(kivasim({"plug", dir(), "2"}).code, 2);
}

TEST_F(Kivasim, ErrorsAndUsage)
{
    createSmall();
    struct Case
    {
        QStringList arguments;
        int code;
        const char* message;
    };
    const QString missing = temp.path() + "/missing";
    // Wrong words give 1, and trouble with the state or a file gives 2. The limits are tested at
    // their edge: with 8192 vendor blocks the last is 8191, so 8192 is refused, and the product
    // name has 17 characters. In "--vanish-after --clear" the second option must not be taken as
    // the value of the first.
    const Case cases[] = {
        {{}, 1, "kivasim: no command given\nTry 'kivasim --help'."},
        {{"frobnicate"}, 1, "kivasim: unknown command 'frobnicate'\nTry 'kivasim --help'."},
        {{"create", temp.path() + "/n", "--drives", "x"}, 1, "--drives must be a whole number"},
        {{"create", temp.path() + "/n", "--partition", "5"}, 1, "--partition must be FIRST:LAST"},
        {{"create", temp.path() + "/n", "--product", "seventeen letters"}, 1, "at most 16 characters"},
        {{"create", temp.path() + "/n", "--vendor-blocks", "4096"}, 2, "does not fit"},
        {{"create", temp.path() + "/n", "--colour"}, 1, "kivasim: unknown option '--colour'\nTry 'kivasim create --help'."},
        {{"show", missing}, 2, "missing: no such state directory"},
        {{"show", temp.path()}, 2, "kivasim.json"},
        {{"show", dir() + "/kivasim.json"}, 2, "kivasim.json: is a file, not a state directory"},
        {{"show", dir(), "--frob"}, 1, "kivasim: unknown option '--frob'\nTry 'kivasim show --help'."},
        {{"--frob"}, 1, "kivasim: unknown option '--frob' (give a command first)"},
        {{"fault", dir(), "0"}, 1, "give a fault to set, or --clear"},
        {{"fault", dir(), "3", "--clear"}, 2, "no drive 3 (the state has drives 0 to 0)"},
        {{"fault", dir(), "zero", "--clear"}, 1, "DRIVE must be a drive number, not 'zero'"},
        {{"read-partition", dir(), "one", "-"}, 1, "DRIVE must be a drive number, not 'one'"},
        {{"fault", dir(), "0", "--vanish-after"}, 1, "option '--vanish-after' needs a value"},
        {{"fault", dir(), "0", "--vanish-after", "--clear"}, 1, "option '--vanish-after' needs a value"},
        {{"fault", dir(), "0", "--write-error-at", "8192"}, 1, "lies beyond the 8192 vendor blocks"},
        {{"read-partition", dir(), "0"}, 1, "give the state directory, the drive number and the output file"},
        {{"read-partition", dir(), "0", missing + "/x/y.bin"}, 2, "y.bin"},
        {{"driver", dir(), "--installed", "1", "--not-installed"}, 1, "contradicting options"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ToolRun run = kivasim(c.arguments);
        EXPECT_EQ(run.code, c.code);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    }

    // The description is damaged last, because the cases above need a valid state. The file is
    // closed before kivasim runs, so that the broken text is really on disk.
    QFile damaged(dir() + "/kivasim.json");
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("{ broken");
    damaged.close();
    const ToolRun run = kivasim({"show", dir()});
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(contains(run.err, "kivasim.json: damaged: not valid JSON")) << run.err;
}

// Every command checks its words in one order: the options and speeds, how many words, the drive
// number, its own usage check; only then is the state opened and the drive looked up.
TEST_F(Kivasim, WordsAreCheckedBeforeTheStateIsOpened)
{
    createSmall();
    const QString missing = temp.path() + "/missing";
    struct Case
    {
        QStringList arguments;
        int code;
        const char* message;
    };
    // Many rows carry two mistakes, and the expected message tells which check comes first. A bad
    // speed is reported although the directory is missing too, and the drive number 'first' gives
    // 1 although the state does not exist. The last three rows have correct words, so only they
    // get as far as the state and end with 2.
    const Case cases[] = {
        {{"create", "--write-rate", "fast"}, 1, "--write-rate must be a speed in MB/s"},
        {{"fault", "--read-rate=-1"}, 1, "--read-rate must be a speed in MB/s"},
        {{"create"}, 1, "give exactly one state directory"},
        {{"driver", dir(), "0"}, 1, "give exactly one state directory"},
        {{"unplug", dir()}, 1, "give the state directory and the drive number"},
        {{"log", missing, "first"}, 1, "DRIVE must be a drive number, not 'first'"},
        {{"fault", missing, "0"}, 1, "give a fault to set, or --clear"},
        {{"driver", missing, "--opener-fails", "--opener-works"}, 1, "contradicting options"},
        {{"driver", missing, "--installer="}, 1, "--installer needs a version"},
        {{"mount", missing, "0"}, 2, "missing: no such state directory"},
        {{"plug", dir(), "1"}, 2, "no drive 1 (the state has drives 0 to 0)"},
        {{"read-partition", dir(), "2", "-"}, 2, "no drive 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ToolRun run = kivasim(c.arguments);
        EXPECT_EQ(run.code, c.code);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        // A refused command must leave standard output empty, so that a script reading it does not
        // take an error for a result.
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(Kivasim, HelpForEveryCommand)
{
    const ToolRun general = kivasim({"--help"});
    EXPECT_EQ(general.code, 0);
    EXPECT_TRUE(contains(general.out, "Exit codes: 0 done, 1 wrong usage, 2 failed.")) << general.out;
    // Hyphens are allowed inside the name, so "--vendor-blocks" is captured whole and not cut to
    // "--vendor".
    static const QRegularExpression option(QStringLiteral("^  (--[a-z-]+)"), QRegularExpression::MultilineOption);
    for (const char* command :
         {"create", "show", "read-partition", "fault", "mount", "unmount", "driver", "log", "plug", "unplug"}) {
        SCOPED_TRACE(command);
        const ToolRun run = kivasim({command, "--help"});
        EXPECT_EQ(run.code, 0);
        EXPECT_TRUE(contains(run.out, std::string("Usage: kivasim ") + command + " ")) << run.out;
        // Every option the command's help describes is in its synopsis and in the general help.
        const QString help = QString::fromStdString(run.out);
        // The text before the first blank line is the synopsis; the descriptions matched below
        // come after it.
        const QString synopsis = help.section(QStringLiteral("\n\n"), 0, 0);
        // The options are taken from the help itself, so a new option is checked without a change
        // here, provided its line starts with two spaces and the long name.
        for (auto it = option.globalMatch(help); it.hasNext();) {
            const QString name = it.next().captured(1);
            EXPECT_TRUE(synopsis.contains(name)) << name.toStdString() << " missing from " << synopsis.toStdString();
            EXPECT_TRUE(contains(general.out, name.toStdString())) << name.toStdString();
        }
    }
}

TEST_F(Kivasim, VersionAndUsageCodes)
{
    const ToolRun version = kivasim({"--version"});
    EXPECT_EQ(version.code, 0);
    // The pattern is anchored at both ends, so the version has to be one line with three numbers
    // and nothing around it.
    EXPECT_TRUE(QString::fromStdString(version.out).contains(QRegularExpression("^kivasim \\d+\\.\\d+\\.\\d+\n$")))
        << version.out;
    // Running without arguments is wrong usage and gives 1, whereas asking for the version or help
    // gives 0.
    const ToolRun none = kivasim({});
    EXPECT_EQ(none.code, 1);
}

} // namespace
