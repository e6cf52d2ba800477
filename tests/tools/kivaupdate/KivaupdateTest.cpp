// kivaupdate run as its own process on simulated drives.
#include "DriverProtocol.h"
#include "SimulatorFixture.h"
#include "UpdateJournal.h"
#include "SigningKey.h"
#include "UpdaterTestData.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <functional>
#include <sys/types.h>

namespace {

using KivaPlatform::Sim::SimDescription;
using KivaPlatform::Sim::SimDriveSetup;
using KivaPlatform::Sim::SimFaults;

// How one run of the program ended. Standard output and standard error stay apart because the
// tests check which of the two a message went to: under --json the objects go to standard output
// and the lines meant for people to standard error.
struct Outcome
{
    // The value -1 also stands for a process that ended by a signal or a crash. A normal exit code
    // on this platform lies between 0 and 255, so -1 cannot be taken for a code that a test
    // expects.
    int code = -1;
    QString out;
    QString err;
};

// Gives each test a folder for packages (mDir) and simulated drives (mSim). A test calls drives()
// first, because withSimulator(), partition(), volumesMounted(), journal() and userFolder() all
// dereference mSim, which is null until then. Calling drives() again replaces the drives but
// leaves the packages in mDir as they were.
class KivaupdateTest : public ::testing::Test
{
protected:
    // Drives whose hidden partition is 2048 blocks (1 MiB) from vendor block 2048, or `blocks`.
    void drives(int count, const KivaTest::SimulatorFixture::Adjust& adjust = {}, std::uint32_t blocks = 2048)
    {
        // Destroys the previous simulator before the next one is built. Without this the
        // assignment below would construct the new fixture while the old one still existed.
        mSim.reset();
        SimDriveSetup setup;
        // With the default of 2048 blocks this gives 2048 + 2048 + 64 = 4160 vendor blocks: the
        // partition takes 2048 to 4095 and 64 blocks are left after it.
        setup.vendorBlocks = 2048 + blocks + 64;
        setup.partitionFirst = 2048;
        // The last block is inclusive, hence the -1. Blocks 2048 to 4095 are 2048 blocks of 512
        // bytes, 1048576 bytes in all; with `blocks` = 100 the partition is 51200 bytes, the
        // number the dry-run test looks for.
        setup.partitionLast = 2048 + blocks - 1;
        mSim = std::make_unique<KivaTest::SimulatorFixture>(count, setup, adjust);
    }

    // Writes a package into the folder the program runs in. The default name is one the program
    // finds without --package. An empty `stream` gives a package without a ToolPart entry, which
    // is a case of its own in the table of outcomes.
    void package(const std::optional<QByteArray>& stream, const QString& name = QStringLiteral("kivaupdate.cab"))
    {
        UpdaterTest::Package p;
        p.toolPart = stream;
        // A failed ASSERT returns from this helper alone. The failure is recorded, but the calling
        // test goes on with its next statement.
        ASSERT_TRUE(p.write(mDir.filePath(name)));
    }

    // Puts the simulator's option in front of the test's own arguments. The directory is read from
    // mSim at the time of the call, so a run started after a second drives() uses the new drives.
    QStringList withSimulator(const QStringList& arguments)
    {
        return QStringList{"--simulator", QString::fromStdString(mSim->directory())} + arguments;
    }

    // Starts kivaupdate in the package's folder, with standard input not a terminal.
    void start(QProcess& process, const QStringList& arguments)
    {
        process.setWorkingDirectory(mDir.path());
        process.start(QStringLiteral(KIVAUPDATE_PATH), withSimulator(arguments));
        // Closing the channel gives the child an end of file on standard input, so a run that
        // lacks --yes has nobody to wait for and cannot hang the test.
        process.closeWriteChannel();
    }

    // Waits up to a minute for the update's first progress line: the drive is being written. Returns
    // what the process printed so far, which finish() no longer sees.
    static QByteArray waitUntilWriting(QProcess& process)
    {
        QElapsedTimer waited;
        waited.start();
        QByteArray seen;
        // Output is collected over all passes, so the text is found even when it arrives split
        // between two reads. The loop also ends at the time limit without having seen it, which is
        // why callers check the returned bytes themselves before they send a signal.
        while (!seen.contains("Updating ToolPart") && waited.elapsed() < 60000) {
            process.waitForReadyRead(100);
            seen += process.readAllStandardOutput();
        }
        return seen;
    }

    // Waits up to two minutes for the end and gathers what QProcess still holds. Output that was
    // read before, as waitUntilWriting() does, has left its buffers and must be put back by the
    // caller.
    static Outcome finish(QProcess& process)
    {
        // The state is asked first because waitForFinished() returns false for a process that is
        // no longer running, which would make a quick run look like one that timed out.
        EXPECT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(120000))
            << process.arguments().join(' ').toStdString();
        Outcome outcome;
        // After a crash or a deadly signal exitCode() has no meaning, so such an end is turned
        // into -1.
        outcome.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.out = QString::fromUtf8(process.readAllStandardOutput());
        outcome.err = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }

    // Starts an update, interrupts it as Ctrl-C would once it writes, and waits for its end; the
    // output includes what came before the interrupt.
    Outcome interruptedWhileWriting(const QStringList& arguments)
    {
        QProcess process;
        start(process, arguments);
        const QByteArray seen = waitUntilWriting(process);
        EXPECT_TRUE(seen.contains("Updating ToolPart")) << seen.toStdString();
        // The signal goes straight to the process: it has no terminal here that would turn Ctrl-C
        // into SIGINT.
        EXPECT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
        Outcome outcome = finish(process);
        // waitUntilWriting() already took these bytes out of the process, so finish() returned
        // only the rest. Putting them in front restores the order in which they were printed.
        outcome.out.prepend(QString::fromUtf8(seen));
        return outcome;
    }

    // Runs the program from start to end in the package's folder. With `simulator` false the
    // arguments are passed as they stand, for runs such as --help and --history that name no
    // drives, or for rows that bring a --simulator option of their own.
    Outcome run(const QStringList& arguments, bool simulator = true)
    {
        QProcess process;
        process.setWorkingDirectory(mDir.path());
        process.start(QStringLiteral(KIVAUPDATE_PATH), simulator ? withSimulator(arguments) : arguments);
        process.closeWriteChannel();
        return finish(process);
    }

    // Reads the partition straight from the simulator's store, so the check does not rest on what
    // the program says it wrote. `drive` is the simulator's index, which can differ from the
    // number the program lists when another drive is silent or filtered out. `blocks` should match
    // what drives() was given.
    QByteArray partition(int drive, std::uint32_t blocks = 2048)
    {
        QByteArray data;
        std::string error;
        EXPECT_TRUE(mSim->store().readVendor(drive, 2048, blocks, data, error)) << error;
        return data;
    }

    // True when no volume of the drive is unmounted, which includes a drive with no volumes. An
    // update ejects the volumes and leaves them so; a true result after a run therefore shows that
    // it stopped before, or at, the ejection.
    bool volumesMounted(int drive)
    {
        const SimDescription state = mSim->description();
        for (const auto& p : state.drives[drive].partitions)
            if (!p.mounted)
                return false;
        return true;
    }

    // Built anew at each call from the current simulator's folder, so after another drives() the
    // tests look at the records that belong to the new drives.
    UpdateJournal journal() { return UpdateJournal(mSim->userStateFolder()); }
    // Makes a folder of the record of updates (below it) as the updater makes it, whatever the umask.
    void userFolder(const QString& below)
    {
        // mkpath() also makes missing parents, but the mode 0700 is set on the last folder only. A
        // test that needs a folder below the record's own therefore calls this for "" first and
        // for the subfolder next.
        QDir().mkpath(mSim->userStateFolder() + below);
        ::chmod((mSim->userStateFolder() + below).toLocal8Bit().constData(), 0700);
    }

    // Working directory of the runs and home of the packages; it is removed with the fixture at
    // the end of each test.
    QTemporaryDir mDir;
    std::unique_ptr<KivaTest::SimulatorFixture> mSim;
};

// Parses one object per line. A line that is no JSON object becomes an empty object and still
// counts, so the tests' checks on the number of lines also catch stray text on standard output.
QList<QJsonObject> jsonLines(const QString& text)
{
    QList<QJsonObject> objects;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
        objects << QJsonDocument::fromJson(line.toUtf8()).object();
    return objects;
}

// The drive is chosen by its number here. Number 1 is the second drive, whose serial ends in 2
// because the simulator's serials count from 1.
TEST_F(KivaupdateTest, UpdatesTheChosenDriveAndReadsItBack)
{
    drives(2);
    // 5 * 65536 + 1234 = 328914 bytes, the number the last line of output must give. That is 642
    // whole blocks of 512 bytes and 210 bytes more, so the end of the image does not fall on a
    // block's boundary.
    const QByteArray image = UpdaterTest::image(5 * 65536 + 1234, 21);
    package(UpdaterTest::stream(image));
    const Outcome o = run({"--drive", "1", "--yes"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.startsWith("Package kivaupdate.cab: KIVA updater - package 1.2.3 (build 4)\n")) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("Updating [1] - KIVA drive, serial KIVA100002, 64.0 MiB\n")) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("Updating ToolPart (100%)\n"));
    EXPECT_TRUE(o.out.contains("Verifying ToolPart (100%)\n"));
    EXPECT_TRUE(o.out.endsWith("Operation complete\nthe tool partition is complete: 328914 bytes written and verified\n"))
        << o.out.toStdString();
    EXPECT_EQ(partition(1).left(image.size()), image);
    // The simulator's partitions start out as zeros, so an all-zero partition shows that the other
    // drive was not written.
    EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));
}

// The second drive's product name is not that of a KIVA drive, so it is left out of the list, and
// the numbers close up over it: the third drive, KIVA100003, is listed as [1].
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
    // The list, an update and a dry run each print the drive's name through different lines of
    // output, so each is run with the same serial number.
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
    // The fault makes INQUIRY fail, so the drive is attached but cannot say what it is. Its serial
    // number is still known to the program, as the messages below show.
    drives(2, [](SimDescription& d) { d.drives[0].faults.inquiryFails = true; });
    const QByteArray image = UpdaterTest::image(3 * 65536, 4);
    package(UpdaterTest::stream(image));

    Outcome o = run({"--list"});
    EXPECT_EQ(o.code, 0);
    // The second drive is listed as [0] because the silent one takes no number. This shift is why
    // a number is refused further down while a drive is silent.
    EXPECT_EQ(o.out, "[0] - KIVA drive, serial KIVA100002, 64.0 MiB\n");
    EXPECT_TRUE(o.err.contains("a drive is attached but does not answer: serial KIVA100001 does not answer INQUIRY: "
                               "CHECK CONDITION, HARDWARE ERROR"))
        << o.err.toStdString();

    // With no drive answering, the one attached is named, not only "no drive found".
    drives(1, [](SimDescription& d) { d.drives[0].faults.inquiryFails = true; });
    // With nothing to list the run ends with code 5, whereas above, where one drive answered, the
    // same silent drive left the code at 0.
    o = run({"--list"});
    EXPECT_EQ(o.code, 5);
    EXPECT_TRUE(o.err.contains("serial KIVA100001 does not answer INQUIRY")) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("no KIVA drive answers: 1 attached drive(s) did not answer")) << o.err.toStdString();

    drives(2, [](SimDescription& d) { d.drives[0].faults.inquiryFails = true; });
    // By the list above, 0 would now mean KIVA100002, although with both drives answering it would
    // mean KIVA100001. The run ends as a usage error, code 1, rather than picking one.
    o = run({"--drive", "0", "--yes"});
    EXPECT_EQ(o.code, 1);
    EXPECT_TRUE(o.err.contains("name the drive by its serial number")) << o.err.toStdString();
    // The index here is the simulator's, in which KIVA100002 is still drive 1 whatever number the
    // program gives it.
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

// Every way an update can end: its exit code, what it says, what the partition holds and whether
// it stays on record as unfinished.
TEST_F(KivaupdateTest, OutcomesEndWithTheirExitCodesAndSayWhy)
{
    // 4 * 65536 = 262144 bytes are 512 blocks, a quarter of the partition, so the checks can also
    // see whether anything was written past the image's end.
    const QByteArray image = UpdaterTest::image(4 * 65536, 8);
    const QByteArray empty(2048 * 512, '\0');
    // What the partition must hold after the run: zeros as before, the first 300 blocks, the first
    // 10 blocks, the whole image, or the whole image with one block altered. The switch below
    // turns each into the full expected content.
    enum Partition { Untouched, Prefix, FirstBlocks, Whole, WholeButOneBlock };
    // Builds a set of faults with one field changed, so that a row of the table names just the
    // fault it is about.
    const auto faults = [](const std::function<void(SimFaults&)>& set) {
        SimFaults f;
        set(f);
        return f;
    };
    // Each row gives the package's stream, the drive's faults and extra arguments, then the
    // expected exit code, a piece of the output, the partition's content, whether the volumes are
    // still mounted and whether the update stays pending. Block numbers in faults and messages are
    // vendor blocks: 2048 + 300 is reported as 2348, and 2048 + 5 as byte 5 * 512 = 2560 of the
    // image.
    const struct {
        const char* name;
        std::optional<QByteArray> stream;
        SimFaults faults;
        QStringList extra;
        int code;
        const char* says;
        Partition partition;
        bool volumesStayMounted;
        bool recorded;
    } cases[] = {
        {"success", UpdaterTest::stream(image), {}, {}, 0, "written and verified", Whole, false, false},
        {"ejection refused", UpdaterTest::stream(image), faults([](SimFaults& f) { f.ejectRefused = true; }), {}, 3,
         "Operation failed: error -1 (the drive's volumes could not be ejected", Untouched, true, false},
        {"write error", UpdaterTest::stream(image), faults([](SimFaults& f) { f.writeErrorAt = 2048 + 300; }), {}, 4,
         "write failed at vendor block 2348: CHECK CONDITION, MEDIUM ERROR", Prefix, false, true},
        {"write error: what to do", UpdaterTest::stream(image), faults([](SimFaults& f) { f.writeErrorAt = 2048 + 300; }),
         {}, 4, "What to do: Try another port or cable, then update it again.\n", Prefix, false, true},
        {"write error in the first chunk", UpdaterTest::stream(image),
         faults([](SimFaults& f) { f.writeErrorAt = 2048 + 10; }), {}, 4,
         "the tool partition is incomplete: 5120 of 262144 bytes written", FirstBlocks, false, true},
        {"damaged package", UpdaterTest::damagedStream(image, 2), {}, {}, 2,
         "the package is damaged at chunk 2 of its ToolPart stream", Untouched, true, false},
        {"no ToolPart entry", std::nullopt, {}, {}, 2, "the package has no ToolPart entry", Untouched, true, false},
        {"image too large", UpdaterTest::stream(UpdaterTest::image(2048 * 512 + 1)), {}, {}, 6,
         "the image (1048577 bytes) is larger than the partition (1048576 bytes)", Untouched, false, false},
        {"not ready", UpdaterTest::stream(image), faults([](SimFaults& f) { f.notReady = true; }), {}, 6,
         "the drive is not ready: CHECK CONDITION, NOT READY", Untouched, false, false},
        {"vendor access refused", UpdaterTest::stream(image), faults([](SimFaults& f) { f.rawRefused = true; }), {},
         6, "the drive refused vendor access", Untouched, false, false},
        {"lying drive", UpdaterTest::stream(image), faults([](SimFaults& f) { f.corruptWriteAt = 2048 + 5; }), {}, 7,
         "verification mismatch at byte 2560", WholeButOneBlock, false, true},
        {"lying drive, not verified", UpdaterTest::stream(image),
         faults([](SimFaults& f) { f.corruptWriteAt = 2048 + 5; }), {"--no-verify"}, 0,
         "written, not verified", WholeButOneBlock, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New drives for each row, so that neither the partition's content nor a pending record of
        // the row before can satisfy or spoil the checks.
        drives(1);
        package(c.stream);
        // Faults are set on the finished simulator, after its construction, so they meet the
        // program's commands and not the setup.
        mSim->setFaults(0, c.faults);
        const Outcome o = run(QStringList{"--drive", "KIVA100001", "--yes"} + c.extra);
        EXPECT_EQ(o.code, c.code) << o.out.toStdString() << o.err.toStdString();
        EXPECT_TRUE((o.out + o.err).contains(QString::fromLatin1(c.says))) << o.out.toStdString() << o.err.toStdString();
        // A failed update ends with what to do next, as the window says it.
        EXPECT_EQ(o.out.contains("\nWhat to do: "), o.code != 0 && c.stream.has_value()) << o.out.toStdString();
        // The expected content for a drive that stores one block wrongly: block 5 of the
        // partition, bytes 2560 to 3071, has every byte changed by XOR with 0x5A. The rest equals
        // the image.
        QByteArray lying = image;
        for (int i = 5 * 512; i < 6 * 512; ++i)
            lying[i] = char(lying[i] ^ 0x5A);
        // The whole partition is compared, the zeros after the written part included, so a write
        // beyond the reported end would show up as well.
        switch (c.partition) {
        case Untouched: EXPECT_EQ(partition(0), empty); break;
        // The write fails at block 300, so the 300 * 512 = 153600 bytes before it are on the drive
        // and the failing block and those after it are still zeros.
        case Prefix: EXPECT_EQ(partition(0), image.left(300 * 512) + empty.mid(300 * 512)); break;
        case FirstBlocks: EXPECT_EQ(partition(0), image.left(10 * 512) + empty.mid(10 * 512)); break;
        case Whole: EXPECT_EQ(partition(0), image + empty.mid(image.size())); break;
        case WholeButOneBlock: EXPECT_EQ(partition(0), lying + empty.mid(image.size())); break;
        }
        EXPECT_EQ(volumesMounted(0), c.volumesStayMounted);
        // An update stays pending once writing began and did not end well. The lying drive that is
        // not verified ends with code 0 and is not pending, since nothing compared what it stored.
        EXPECT_EQ(journal().pending().size(), c.recorded ? 1 : 0);
    }
}

// Drives written together share one decoding pass and skip their own check of the stream: the
// pass's check keeps a damaged package from every one of them.
TEST_F(KivaupdateTest, ADamagedPackageReachesNoneOfSeveralDrives)
{
    // The damage is at chunk 10, so good chunks come before it. Drives that were written while the
    // stream was still being checked would already hold some of them when the damage is found.
    const QByteArray image = UpdaterTest::image(12 * 65536, 8);
    drives(2);
    package(UpdaterTest::damagedStream(image, 10));
    const Outcome o = run({"--drive", "KIVA100001", "--drive", "KIVA100002", "--yes"});
    EXPECT_EQ(o.code, 2) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("the package is damaged at chunk 10 of its ToolPart stream")) << o.err.toStdString();
    for (int drive = 0; drive < 2; ++drive) {
        SCOPED_TRACE(drive);
        EXPECT_EQ(partition(drive), QByteArray(2048 * 512, '\0'));
        // The volumes are still mounted, so the damage was found before any drive was ejected, not
        // just before it was written.
        EXPECT_TRUE(volumesMounted(drive));
    }
}

// A reader of the output that goes away (| head, a tee that dies) does not stop the update: it
// runs to its end, is recorded, and exits with its own code.
TEST_F(KivaupdateTest, AClosedPipeDoesNotStopTheUpdate)
{
    // The partition is 65536 blocks, 32 MiB, and the image 16 MiB, so the update still has lines
    // to print long after `head` has taken its one line and gone.
    drives(1, {}, 65536);
    const QByteArray image = UpdaterTest::image(16 * 1024 * 1024, 5);
    package(UpdaterTest::stream(image));
    for (const char* closed : {"standard output", "standard error"}) {
        SCOPED_TRACE(closed);
        const bool output = std::strcmp(closed, "standard output") == 0;
        QProcess shell;
        shell.setWorkingDirectory(mDir.path());
        // bash sets $0 and $@ from the arguments after the command string, so no path has to be
        // quoted into the script. For standard error the order of redirections matters: 2>&1 first
        // points it at the pipe, then standard output goes to /dev/null. The other way round both
        // would end in /dev/null and the pipe would stay empty.
        const QString pipeline = output ? QStringLiteral("\"$0\" \"$@\" | head -n 1 >/dev/null")
                                        : QStringLiteral("\"$0\" \"$@\" 2>&1 >/dev/null | head -n 1 >/dev/null");
        // A pipeline's own status is that of its last command, here `head`. PIPESTATUS[0] gives
        // the program's code instead; it is a bash variable, which is why the shell is bash and
        // not sh.
        shell.start("bash", QStringList{"-c", pipeline + QStringLiteral("; echo \"exit ${PIPESTATUS[0]}\""),
                                        QStringLiteral(KIVAUPDATE_PATH)}
                                + withSimulator({"--drive", "KIVA100001", "--yes"}));
        shell.closeWriteChannel();
        const Outcome o = finish(shell);
        EXPECT_EQ(o.out.trimmed(), "exit 0") << o.err.toStdString();
        EXPECT_EQ(partition(0, 65536).left(image.size()), image);
        EXPECT_TRUE(journal().pending().isEmpty());
        ASSERT_FALSE(journal().history().isEmpty());
        // Both passes use the same simulator, so the history grows from one to the next, and the
        // newest entry, at the back, is the one of this pass.
        EXPECT_EQ(journal().history().back().outcome, "success");
    }
}

// What a dry run finds without changing the drive ends with the code the update would give;
// what it could not find out is said.
TEST_F(KivaupdateTest, DryRunEndsAsTheUpdateWould)
{
    package(UpdaterTest::stream(UpdaterTest::image(3 * 65536)));
    // While vendor access is off, the partition's size cannot be read without changing the drive,
    // so the first row expects the run to say that the fit was not checked. The rows with access
    // already on expect the size and, for 100 blocks (51200 bytes) against an image of 196608
    // bytes, the refusal.
    const struct {
        const char* name;
        KivaTest::SimulatorFixture::Adjust adjust;
        std::uint32_t partitionBlocks;
        bool claimedElsewhere;
        int code;
        const char* says;
    } cases[] = {
        {"ready", {}, 2048, false, 0, "not checked: whether the image fits the tool partition"},
        {"not ready", [](SimDescription& d) { d.drives[0].faults.notReady = true; }, 2048, false, 6,
         "an update would stop: the drive is not ready"},
        {"claimed by another process", {}, 2048, true, 3,
         "an update would stop: being updated by another process (pid "},
        {"vendor access on, image fits", [](SimDescription& d) { d.drives[0].vendorAccess = true; }, 2048, false, 0,
         "onto its tool partition of 1048576 bytes"},
        {"vendor access on, image too large", [](SimDescription& d) { d.drives[0].vendorAccess = true; }, 100, false,
         6, "is larger than the partition (51200 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drives(1, c.adjust, c.partitionBlocks);
        // Declared inside the loop so that the claim is held while the program runs and is given
        // up at the end of the pass, before the next drives() replaces the simulator it came from.
        std::unique_ptr<KivaPlatform::DriveClaim> claim;
        std::string why;
        if (c.claimedElsewhere)
            ASSERT_TRUE(claim = mSim->backend().driveClaims().claim({"disk3", "KIVA100001"}, why)) << why;
        // Drops what was logged before the run, so the commands looked at below are those the dry
        // run itself sent.
        mSim->clearLog(0);
        const Outcome o = run({"--drive", "KIVA100001", "--dry-run"});
        EXPECT_EQ(o.code, c.code) << o.out.toStdString() << o.err.toStdString();
        EXPECT_TRUE((o.out + o.err).contains(QString::fromLatin1(c.says))) << o.out.toStdString() << o.err.toStdString();
        EXPECT_TRUE(volumesMounted(0));
        // None of the commands that would change the drive may appear: turning vendor access on,
        // writing vendor blocks, or swapping the cartridge. Commands that just read are allowed,
        // so the log need not be empty.
        for (const auto& entry : mSim->commands(0)) {
            EXPECT_NE(entry.opcode(), KivaPlatform::Protocol::kEnableRaw);
            EXPECT_NE(entry.opcode(), KivaPlatform::Protocol::kVendorWrite);
            EXPECT_NE(entry.opcode(), KivaPlatform::Protocol::kSwapCartridge);
        }
    }
}

// An update whose record cannot be written refuses to start (exit 6, the reason named), unless
// --no-record says to go on without one, which is then said.
TEST_F(KivaupdateTest, AnUpdateThatCannotBeRecordedRefusesUnlessToldNotToRecord)
{
    drives(1);
    const QByteArray image = UpdaterTest::image(3 * 65536, 2);
    package(UpdaterTest::stream(image));
    // The parent must exist before the file can be created in it; the state folder itself must
    // not, because its name is about to be taken by a file.
    QDir().mkpath(QFileInfo(mSim->userStateFolder()).path());
    // A plain file under the folder's name keeps the folder from being made. Unlike a folder
    // without write permission, this stops a test run as root as well.
    QFile blocker(mSim->userStateFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    Outcome o = run({"--drive", "KIVA100001", "--yes"});
    EXPECT_EQ(o.code, 6) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("the update cannot be recorded")) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains(mSim->userStateFolder())) << o.out.toStdString();
    EXPECT_TRUE(volumesMounted(0));
    EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));

    // The blocking file is still there, so this run succeeds because it writes no record, not
    // because the obstacle went away.
    o = run({"--drive", "KIVA100001", "--yes", "--no-record"});
    EXPECT_EQ(o.code, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("--no-record: this update is not recorded")) << o.err.toStdString();
    EXPECT_EQ(partition(0).left(image.size()), image);
}

// Records another user could change are not written to: the update does not start, as when its
// record cannot be written, and says which folder is wrong.
TEST_F(KivaupdateTest, AnUpdateWhoseRecordsOthersCouldChangeDoesNotStart)
{
    drives(1);
    package(UpdaterTest::stream(UpdaterTest::image(3 * 65536, 2)));
    const QString folder = mSim->userStateFolder();
    // Each `arrange` puts one fault into the records' folder and `words` is the sentence that must
    // name it. The folders are made by hand because the update is expected to refuse before it
    // would make any itself.
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString words;
    } cases[] = {
        {"others may write the folder",
         [&] {
             QDir().mkpath(folder);
             ::chmod(folder.toLocal8Bit().constData(), 0777);
         },
         folder + " may be changed by other users (mode 0777)"},
        {"the folder is a link to another", [&] { QFile::link(mDir.filePath("elsewhere"), folder); },
         folder + " is a symbolic link"},
        {"the marks' folder is a link to another",
         [&] {
             // Makes the records' folder itself correct first, so that the link below it is the
             // one thing wrong in this row.
             userFolder("");
             QFile::link(mDir.filePath("elsewhere"), folder + "/unfinished");
         },
         folder + "/unfinished is a symbolic link"},
    };
    // Making a link does not create the folder it is placed in, so the parent has to exist before
    // the rows are arranged.
    QDir().mkpath(QFileInfo(folder).path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row left. A real folder goes with this call; a symbolic link in
        // its place goes with the QFile::remove() after it, which takes the link and not its
        // target.
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        QDir(mDir.filePath("elsewhere")).removeRecursively();
        QDir().mkpath(mDir.filePath("elsewhere"));
        c.arrange();
        const Outcome o = run({"--drive", "KIVA100001", "--yes"});
        EXPECT_EQ(o.code, 6) << o.out.toStdString() << o.err.toStdString();
        EXPECT_TRUE(o.out.contains("the update cannot be recorded")) << o.out.toStdString();
        EXPECT_TRUE(o.out.contains(c.words)) << o.out.toStdString();
        EXPECT_TRUE(volumesMounted(0));
        EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));
        // The links in the second and third rows lead here. An empty folder shows that nothing was
        // written through them.
        EXPECT_TRUE(QDir(mDir.filePath("elsewhere")).isEmpty());
    }
}

// Two drives that report one serial number could not be told apart by their records or claims:
// neither is written, and the list says why.
TEST_F(KivaupdateTest, DrivesSharingASerialAreNotUpdated)
{
    // Only the serial number is made equal. The two drives keep their own partitions and numbers,
    // so the summary can still tell them apart as [0] and [1].
    drives(2, [](SimDescription& d) { d.drives[1].serial = d.drives[0].serial; });
    package(UpdaterTest::stream(UpdaterTest::image(3 * 65536, 2)));
    const Outcome o = run({"--all", "--yes"});
    EXPECT_EQ(o.code, 3) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("[0] serial KIVA100001: failed (another attached drive reports the same serial number "
                               "KIVA100001")) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("[1] serial KIVA100001: failed (another attached drive reports the same serial number "
                               "KIVA100001")) << o.out.toStdString();
    EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));
    EXPECT_EQ(partition(1), QByteArray(2048 * 512, '\0'));
    EXPECT_TRUE(volumesMounted(0));
    EXPECT_TRUE(volumesMounted(1));
}

// Ctrl-C during the first drive of --all: the second drive is not touched, and the summary
// names only the drive that was.
// SIGINT with drives writing: each stops after its chunk, goes back to its normal cartridge, is
// released and recorded as unfinished; the drive whose turn had not come is not touched.
TEST_F(KivaupdateTest, AnInterruptionStopsEveryDriveAndTouchesNoneNotStarted)
{
    drives(3, [](SimDescription& d) {
        for (auto& drive : d.drives)
            drive.faults.writeRate = 4'000'000; // 32 MiB take 8 s
    }, 65536);
    package(UpdaterTest::stream(UpdaterTest::image(32 * 1024 * 1024, 3)));
    // With --jobs 2 two of the three drives are written at a time, so the third is still waiting
    // for its turn when the signal comes.
    const Outcome o = interruptedWhileWriting({"--all", "--yes", "--jobs", "2"});
    EXPECT_EQ(o.code, 130) << o.out.toStdString() << o.err.toStdString();
    // Keeps the text after the heading, so a line printed during the update cannot satisfy the
    // checks on the summary.
    const QString summary = o.out.section("Summary:\n", 1);
    // How many bytes were written depends on when the signal arrived, so the pattern accepts any
    // number here. For the third drive below the count must be exactly 0.
    EXPECT_TRUE(summary.contains(QRegularExpression("  \\[0\\] serial KIVA100001: failed \\(interrupted after \\d+ of 33554432 bytes\\), incomplete\n")))
        << o.out.toStdString();
    EXPECT_TRUE(summary.contains(QRegularExpression("  \\[1\\] serial KIVA100002: failed \\(interrupted after \\d+ of 33554432 bytes\\), incomplete\n")))
        << o.out.toStdString();
    EXPECT_TRUE(summary.contains("  [2] serial KIVA100003: failed (interrupted after 0 of 33554432 bytes), untouched\n"))
        << o.out.toStdString();
    // The command for another try names all three drives, the untouched one too, since none of
    // them was completed.
    EXPECT_TRUE(summary.contains("--drive KIVA100001 --drive KIVA100002 --drive KIVA100003")) << summary.toStdString();
    const SimDescription state = mSim->description();
    for (int drive = 0; drive < 3; ++drive) {
        SCOPED_TRACE(drive);
        EXPECT_EQ(state.drives[drive].cartridge, 1);
        std::string why;
        // Taking the claim from this process succeeds only if the program gave its own up. The
        // claim made here is a temporary and is gone again at the end of the statement.
        EXPECT_TRUE(mSim->backend().driveClaims().claim({state.drives[drive].bsdName, state.drives[drive].serial}, why))
            << why;
    }
    EXPECT_TRUE(volumesMounted(2));
    EXPECT_EQ(partition(2, 65536), QByteArray(65536 * 512, '\0'));
    // Two updates are pending, those of the drives that were being written. The history has three
    // entries, because the drive that was not reached gets one too.
    EXPECT_EQ(journal().pending().size(), 2);
    EXPECT_EQ(journal().history().size(), 3);
}

// Marks and history are read only as files, never through a link: a FIFO among them, or a link
// to one, is named and skipped, and nothing waits on it.
TEST_F(KivaupdateTest, SpecialFilesInTheRecordAreSkippedWithoutWaiting)
{
    drives(1);
    userFolder("");
    userFolder("/unfinished");
    // Opening a FIFO for reading normally waits until somebody opens it for writing, and nobody
    // does here. A program that opened one of these files by name would hang, and finish() would
    // report it after two minutes.
    ASSERT_EQ(::mkfifo((mSim->userStateFolder() + "/fifo").toLocal8Bit().constData(), 0600), 0);
    // This one has the name of a drive's mark of an unfinished update, so a program that goes
    // through the folder comes upon it. The next line does the same through a link.
    ASSERT_EQ(::mkfifo((mSim->userStateFolder() + "/unfinished/KIVA100001.json").toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(mSim->userStateFolder() + "/fifo", mSim->userStateFolder() + "/unfinished/KIVA100002.json"));
    ASSERT_TRUE(QFile::link(mSim->userStateFolder() + "/fifo", mSim->userStateFolder() + "/history.jsonl"));
    Outcome o = run({"--list"});
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(o.err.contains("KIVA100001.json is a FIFO")) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("KIVA100002.json is a symbolic link")) << o.err.toStdString();
    o = run({"--history"}, false);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(o.err.contains("the history cannot be read")) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("history.jsonl is a symbolic link")) << o.err.toStdString();
}

// The claim is held by the test process, which for the program is another process like any other.
// It must stay in a variable until the run is over, or it would be given up before the program
// looks for it.
TEST_F(KivaupdateTest, DriveClaimedByAnotherProcessIsNotTouched)
{
    drives(1);
    package(UpdaterTest::stream(UpdaterTest::image(65536)));
    std::string why;
    const auto claim = mSim->backend().driveClaims().claim({"disk3", "KIVA100001"}, why);
    ASSERT_TRUE(claim) << why;
    const Outcome o = run({"--drive", "KIVA100001", "--yes"});
    EXPECT_EQ(o.code, 3);
    // The pid in the message is the test's own, which shows that the program names the real holder
    // of the claim.
    EXPECT_TRUE(o.out.contains(QStringLiteral("being updated by another process (pid %1)").arg(QCoreApplication::applicationPid())))
        << o.out.toStdString();
    EXPECT_TRUE(volumesMounted(0));
    EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));
}

// A descriptor that puts the partition over vendor blocks 0 and 1 (the drive's map, block 1 the
// descriptor itself): exit 6 with an outcome of its own and the map as it was. With the drive's
// vendor access already on, the descriptor is read, and the update refused, before anything is
// ejected, and a dry run says so too.
TEST_F(KivaupdateTest, APartitionOverTheDrivesMapIsRefused)
{
    for (const bool vendorAccess : {false, true}) {
        SCOPED_TRACE(vendorAccess ? "vendor access on" : "vendor access off");
        drives(1, [&](SimDescription& d) { d.drives[0].vendorAccess = vendorAccess; });
        QByteArray descriptor(512, '\0');
        // Writes a 32-bit number with its lowest byte first, as the descriptor holds it: 2048,
        // which is 0x00000800, becomes the bytes 00 08 00 00.
        const auto put = [&descriptor](int at, std::uint32_t value) {
            for (int i = 0; i < 4; ++i)
                descriptor[at + i] = char(value >> (8 * i));
        };
        // The partition is said to run from vendor block 1 to 2048, so block 1, where the
        // descriptor lies, would be overwritten. The signature below is the right one, so the
        // refusal has to come from the range.
        put(KivaPlatform::Protocol::kDescriptorFirstOffset, 1);
        put(KivaPlatform::Protocol::kDescriptorLastOffset, 2048);
        put(KivaPlatform::Protocol::kDescriptorSignatureOffset, KivaPlatform::Protocol::kDescriptorSignature);
        std::string error;
        ASSERT_TRUE(mSim->store().writeVendor(0, 1, descriptor, error)) << error;
        QByteArray map;
        // Keeps blocks 0 and 1 as they are before the runs, for the comparison at the end.
        ASSERT_TRUE(mSim->store().readVendor(0, 0, 2, map, error)) << error;
        package(UpdaterTest::stream(UpdaterTest::image(65536, 2)));

        // A dry run can read the descriptor just where vendor access is already on. In the other
        // pass it would have to turn the access on, which a dry run does not do.
        if (vendorAccess) {
            const Outcome dry = run({"--drive", "KIVA100001", "--dry-run", "--json"});
            EXPECT_EQ(dry.code, 6) << dry.err.toStdString();
            const QList<QJsonObject> lines = jsonLines(dry.out);
            ASSERT_EQ(lines.size(), 1) << dry.out.toStdString();
            EXPECT_EQ(lines[0]["outcome"].toString(), "partition-over-map");
        }
        const Outcome o = run({"--drive", "KIVA100001", "--yes", "--no-verify", "--json"});
        EXPECT_EQ(o.code, 6) << o.out.toStdString() << o.err.toStdString();
        const QList<QJsonObject> lines = jsonLines(o.out);
        ASSERT_EQ(lines.size(), 1) << o.out.toStdString();
        EXPECT_EQ(lines[0]["outcome"].toString(), "partition-over-map");
        EXPECT_EQ(lines[0]["partition"].toString(), "untouched");
        EXPECT_EQ(lines[0]["exitCode"].toInt(), 6);
        EXPECT_TRUE(lines[0]["reason"].toString().contains("the descriptor puts the tool partition at vendor block 1, "
                                                           "over the drive's map"))
            << lines[0]["reason"].toString().toStdString();
        QByteArray after;
        ASSERT_TRUE(mSim->store().readVendor(0, 0, 2, after, error)) << error;
        EXPECT_EQ(after, map);
        // With access on, the descriptor was read before the ejection and the volumes are still
        // mounted. With access off, they had to be ejected first, so the refusal comes after that
        // and they are not.
        EXPECT_EQ(volumesMounted(0), vendorAccess);
    }
}

// The second update starts while the first holds the drive: the first is paused once it writes,
// so that the two overlap however fast an update runs. It is paused for a few seconds at most: it
// may have been stopped holding the simulator's state lock, which the second then waits for.
TEST_F(KivaupdateTest, TwoUpdatesOfOneDriveAtOnceWriteOneImage)
{
    drives(1, {}, 65536);
    // The two images have the same size but come from different seeds, so the content of the
    // partition tells which of the updates wrote it.
    const QByteArray first = UpdaterTest::image(32 * 1024 * 1024, 1);
    const QByteArray second = UpdaterTest::image(32 * 1024 * 1024, 2);
    package(UpdaterTest::stream(first), QStringLiteral("first.cab"));
    package(UpdaterTest::stream(second), QStringLiteral("second.cab"));
    QProcess a;
    start(a, {"--package", "first.cab", "--drive", "KIVA100001", "--yes"});
    const QByteArray seen = waitUntilWriting(a);
    ASSERT_TRUE(seen.contains("Updating ToolPart")) << seen.toStdString();
    const auto pid = static_cast<pid_t>(a.processId());
    // SIGSTOP cannot be caught or ignored, so the first update freezes wherever it is, its claim
    // on the drive still held.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    QProcess b;
    start(b, {"--package", "second.cab", "--drive", "KIVA100001", "--yes"});
    // The result is left unused on purpose: the second update may have ended by now or may be
    // waiting for the simulator's lock, and both are fine.
    b.waitForFinished(3000);
    // Has to come before finish(b). A second update that waits for the lock can go on only after
    // the first one does.
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    const Outcome ob = finish(b);
    Outcome oa = finish(a);
    oa.out.prepend(QString::fromUtf8(seen));
    EXPECT_EQ(oa.code, 0) << oa.out.toStdString() << oa.err.toStdString();
    EXPECT_EQ(ob.code, 3) << ob.out.toStdString();
    EXPECT_TRUE(ob.out.contains(QStringLiteral("being updated by another process (pid %1)").arg(pid)))
        << ob.out.toStdString();
    // The image fills the partition exactly, 65536 * 512 bytes, so this compares every byte: one
    // block from the second image anywhere would fail it.
    EXPECT_EQ(partition(0, 65536), first);
}

// Follows an interruption from the message through the drive's content and the record to what the
// next run says about it.
TEST_F(KivaupdateTest, InterruptStopsAfterTheChunkAndIsRemembered)
{
    drives(1, {}, 65536);
    const QByteArray image = UpdaterTest::image(32 * 1024 * 1024, 3);
    package(UpdaterTest::stream(image));
    Outcome o = interruptedWhileWriting({"--drive", "KIVA100001", "--yes"});
    EXPECT_EQ(o.code, 130) << o.out.toStdString() << o.err.toStdString();
    // The number of bytes is taken out of the message, because the checks below compare the
    // partition with exactly that many bytes of the image.
    const QRegularExpression said(QStringLiteral(
        "interrupted after (\\d+) of 33554432 bytes: the tool partition is incomplete; update again\n"));
    const QRegularExpressionMatch match = said.match(o.out);
    ASSERT_TRUE(match.hasMatch()) << o.out.toStdString();
    const int written = match.captured(1).toInt();
    // The signal was sent after the first progress line and long before 32 MiB could be written,
    // so the count must lie strictly between nothing and the whole image.
    EXPECT_GT(written, 0);
    EXPECT_LT(written, image.size());
    EXPECT_EQ(partition(0, 65536).left(written), image.left(written));
    ASSERT_EQ(journal().pending().size(), 1);

    // The next run names the drive whose update did not finish.
    o = run({"--list"});
    EXPECT_TRUE(o.out.contains("[0] - KIVA drive, serial KIVA100001, 64.0 MiB  (last update did not finish)"))
        << o.out.toStdString();
    EXPECT_TRUE(o.err.contains("the last update of drive KIVA100001")) << o.err.toStdString();
}

// A stop asked for at the program's very first instruction: the signal is already pending when
// the program starts, held back by the signal mask it inherits, until its handlers are in place.
// Every kind of run ends as interrupted, with its one JSON object, and no drive is touched.
TEST_F(KivaupdateTest, AStopAtTheVeryStartEndsWithItsObjectAndTouchesNothing)
{
    drives(1);
    package(UpdaterTest::stream(UpdaterTest::image(3 * 65536, 7)));
    const QStringList runs[] = {
        {"--drive", "KIVA100001", "--yes", "--json"},
        {"--all", "--yes", "--json"},
        {"--drive", "KIVA100001", "--dry-run", "--json"},
        {"--list", "--json"},
    };
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const QStringList& arguments : runs) {
            SCOPED_TRACE(arguments.join(' ').toStdString() + ", signal " + std::to_string(signal));
            // Needed in every pass, since the check further down expects an empty log and all
            // passes share one drive.
            mSim->clearLog(0);
            QProcess process;
            // The modifier runs in the child between fork and exec. A forked child starts with no
            // pending signals, so the signal has to be raised there and not in the test. Both the
            // mask and a pending signal are kept across exec.
            process.setChildProcessModifier([signal] {
                sigset_t pending;
                sigemptyset(&pending);
                sigaddset(&pending, signal);
                // Blocked before it is raised. In the other order the signal would end the child
                // before the program was even loaded.
                sigprocmask(SIG_BLOCK, &pending, nullptr);
                raise(signal);
            });
            start(process, arguments);
            const Outcome o = finish(process);
            EXPECT_EQ(o.code, 130) << o.out.toStdString() << o.err.toStdString();
            const QList<QJsonObject> lines = jsonLines(o.out);
            ASSERT_EQ(lines.size(), 1) << o.out.toStdString();
            EXPECT_EQ(lines[0]["outcome"].toString(), "interrupted");
            EXPECT_EQ(lines[0]["exitCode"].toInt(), 130);
            EXPECT_TRUE(o.err.contains("interrupted before any drive was touched")) << o.err.toStdString();
            // Not one command reached the drive, so the run stopped before it even asked the drive
            // what it is.
            EXPECT_TRUE(mSim->commands(0).empty());
            EXPECT_TRUE(volumesMounted(0));
            EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));
        }
    }
}

// --all names every drive in its summary, the silent one too, and gives the command that retries
// the drives not updated; that command, once the faults are gone, updates just them.
TEST_F(KivaupdateTest, AllUpdatesEveryDriveAndEndsWithASummary)
{
    // One drive fails at the ejection, one is fine and one does not answer. The two failures have
    // codes of their own, 3 and 5, and the run is expected to end with 5.
    drives(3, [](SimDescription& d) {
        d.drives[0].faults.ejectRefused = true;
        d.drives[2].faults.inquiryFails = true;
    });
    const QByteArray image = UpdaterTest::image(2 * 65536, 13);
    package(UpdaterTest::stream(image));
    Outcome o = run({"--all", "--yes"});
    EXPECT_EQ(o.code, 5) << o.out.toStdString();
    // Built by hand in full, because the same string is first compared with the output and then
    // run as the user would run it.
    const QString retry = QStringLiteral("kivaupdate --simulator %1 --package kivaupdate.cab --yes --drive KIVA100001 "
                                         "--drive KIVA100003")
                              .arg(QString::fromStdString(mSim->directory()));
    EXPECT_TRUE(o.out.endsWith("Summary:\n"
                               "  [0] serial KIVA100001: failed (the drive's volumes could not be ejected), untouched\n"
                               "  [1] serial KIVA100002: complete, verified\n"
                               "  serial KIVA100003: not updated, the drive is attached but does not answer INQUIRY: "
                               "CHECK CONDITION, HARDWARE ERROR, INTERNAL TARGET FAILURE (asc 0x44 ascq 0x00)\n"
                               "To update the drives not updated: " + retry + "\n"))
        << o.out.toStdString();
    EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));
    EXPECT_EQ(partition(1).left(image.size()), image);

    // The simulator is kept and just its faults are cleared, so the retry meets the same drives,
    // of which the second is already up to date.
    mSim->setFaults(0, {});
    mSim->setFaults(2, {});
    QProcess again;
    again.setWorkingDirectory(mDir.path());
    // splitCommand() takes the line apart as a shell would for simple words. The first word is
    // dropped because the program is started by its path, and the arguments are used without
    // withSimulator() since the line already holds --simulator.
    again.start(QStringLiteral(KIVAUPDATE_PATH), QProcess::splitCommand(retry).mid(1));
    o = finish(again);
    EXPECT_EQ(o.code, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_EQ(partition(0).left(image.size()), image);
    EXPECT_EQ(partition(2).left(image.size()), image);
}

// Three drives at once: one fails to write, one is pulled out mid-write, one is fine. Each ends
// with its own outcome, partition and record; the exit code is the worst; --json gives each
// outcome as it ends and a summary.
TEST_F(KivaupdateTest, ThreeDrivesAtOnceEachEndsOnItsOwn)
{
    // 8192 blocks of 512 bytes are 4 MiB, and the image below has the same size, so a complete
    // drive holds the image and nothing else.
    static constexpr std::uint32_t kBlocks = 8192;
    // Block 1500 of the partition, vendor block 3548. The 1500 blocks before it, 768000 bytes, are
    // what the first drive must hold at the end.
    static constexpr std::uint32_t kFailAt = 2048 + 1500;
    drives(3, [](SimDescription& d) {
        d.drives[0].faults.writeErrorAt = kFailAt;
        d.drives[1].faults.vanishAfter = 60; // the enumeration's commands, ejection, then some writes
    }, kBlocks);
    const QByteArray image = UpdaterTest::image(int(kBlocks) * 512, 5);
    package(UpdaterTest::stream(image));
    const Outcome o = run({"--all", "--yes", "--json"});
    EXPECT_EQ(o.code, 4) << o.err.toStdString();

    const QList<QJsonObject> objects = jsonLines(o.out);
    // Three outcomes and one summary. The summary comes last, at index 3, so the first three
    // objects can be taken as the drives'.
    ASSERT_EQ(objects.size(), 4) << o.out.toStdString();
    // Keyed by serial number because the drives run at the same time and the order in which they
    // end is not fixed.
    QMap<QString, QJsonObject> outcomes;
    for (const QJsonObject& object : objects.mid(0, 3))
        outcomes[object["serial"].toString()] = object;
    EXPECT_EQ(outcomes["KIVA100001"]["outcome"].toString(), "write-failed");
    EXPECT_EQ(outcomes["KIVA100001"]["partition"].toString(), "incomplete");
    EXPECT_EQ(outcomes["KIVA100002"]["outcome"].toString(), "drive-gone");
    EXPECT_EQ(outcomes["KIVA100002"]["partition"].toString(), "incomplete");
    EXPECT_EQ(outcomes["KIVA100003"]["outcome"].toString(), "success");
    EXPECT_TRUE(outcomes["KIVA100003"]["verified"].toBool());
    const QJsonObject summary = objects[3];
    EXPECT_EQ(summary["outcome"].toString(), "summary");
    EXPECT_EQ(summary["exitCode"].toInt(), 4);
    EXPECT_EQ(summary["drives"].toArray().size(), 3);
    EXPECT_TRUE(summary["retry"].toString().endsWith("--drive KIVA100001 --drive KIVA100002")) << o.out.toStdString();

    const QByteArray empty(image.size(), '\0');
    // JSON numbers are read as doubles, which hold whole numbers of this size exactly.
    const qint64 written = outcomes["KIVA100002"]["bytesWritten"].toDouble();
    // Above 0 and below the image's size: the drive vanished in the middle of writing. If the
    // count of commands before the first write changes, the 60 set above may have to change with
    // it.
    EXPECT_GT(written, 0);
    EXPECT_LT(written, image.size());
    EXPECT_EQ(partition(0, kBlocks), image.left((kFailAt - 2048) * 512) + empty.mid((kFailAt - 2048) * 512));
    // Compares the whole partition with exactly the number of bytes the program reported, so a
    // count that is too high or too low fails here.
    EXPECT_EQ(partition(1, kBlocks), image.left(int(written)) + empty.mid(int(written)));
    EXPECT_EQ(partition(2, kBlocks), image);
    QStringList pending;
    for (const auto& mark : journal().pending())
        pending << mark.drive;
    // Sorted so that the comparison does not depend on the order in which the journal returns its
    // marks.
    pending.sort();
    EXPECT_EQ(pending, QStringList({"KIVA100001", "KIVA100002"}));
    EXPECT_EQ(journal().history().size(), 3);
}

// Two runs of --all started together: every drive is written by exactly one of them, the other
// finding it claimed.
TEST_F(KivaupdateTest, TwoRunsOfAllTogetherUpdateEachDriveOnce)
{
    // The write rate slows the drives: 4 MiB at 8 million bytes a second take about half a second
    // each, which gives the two runs time to meet.
    drives(3, [](SimDescription& d) {
        for (auto& drive : d.drives)
            drive.faults.writeRate = 8'000'000;
    }, 8192);
    const QByteArray image = UpdaterTest::image(8192 * 512, 6);
    package(UpdaterTest::stream(image));
    QProcess a, b;
    start(a, {"--all", "--yes"});
    start(b, {"--all", "--yes"});
    const Outcome oa = finish(a);
    const Outcome ob = finish(b);
    // Which run gets which drive is left open. A run that updated all it tried ends with 0, one
    // that found a drive claimed ends with 3, and both are correct here.
    for (const Outcome& o : {oa, ob})
        EXPECT_TRUE(o.code == 0 || o.code == 3) << o.out.toStdString() << o.err.toStdString();
    for (int drive = 0; drive < 3; ++drive) {
        SCOPED_TRACE(drive);
        const QString serial = QStringLiteral("KIVA10000%1").arg(drive + 1);
        const QString done = QStringLiteral("serial %1: complete, verified").arg(serial);
        // The two truth values are added, so the sum is 1 when exactly one run reports the drive
        // as complete; 0 would mean that neither updated it and 2 that both did.
        EXPECT_EQ(int(oa.out.contains(done)) + int(ob.out.contains(done)), 1) << oa.out.toStdString() << ob.out.toStdString();
        EXPECT_EQ(partition(drive, 8192), image);
        // The same is counted in the shared history, which both runs write to, so the check does
        // not rest on their output alone.
        int complete = 0;
        for (const UpdateJournal::Entry& entry : journal().history())
            complete += entry.drive == serial && entry.outcome == "success";
        EXPECT_EQ(complete, 1);
    }
}

// The first run has a sound package and must give the size it would write, 3 * 65536 = 196608
// bytes. The second has a damaged one and must find that by reading the stream, although it would
// write nothing.
TEST_F(KivaupdateTest, DryRunChecksAndSaysWhatItWouldDo)
{
    drives(1);
    package(UpdaterTest::stream(UpdaterTest::image(3 * 65536)));
    Outcome o = run({"--drive", "KIVA100001", "--dry-run"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("Would eject the volumes of [0] - KIVA drive, serial KIVA100001, 64.0 MiB and write "
                               "196608 bytes onto its tool partition"))
        << o.out.toStdString();
    EXPECT_TRUE(volumesMounted(0));
    // The command that turns vendor access on would already change the drive's state, so it must
    // not appear even though the run succeeded.
    for (const auto& entry : mSim->commands(0))
        EXPECT_NE(entry.opcode(), KivaPlatform::Protocol::kEnableRaw);

    package(UpdaterTest::damagedStream(UpdaterTest::image(3 * 65536), 1));
    o = run({"--drive", "KIVA100001", "--dry-run"});
    EXPECT_EQ(o.code, 2);
    EXPECT_TRUE(o.err.contains("damaged at chunk 1")) << o.err.toStdString();
}

TEST_F(KivaupdateTest, JsonForScriptsAndAHistory)
{
    drives(1);
    package(UpdaterTest::stream(UpdaterTest::image(65536)));
    Outcome o = run({"--list", "--json"});
    ASSERT_EQ(o.code, 0);
    QList<QJsonObject> lines = jsonLines(o.out);
    ASSERT_EQ(lines.size(), 1) << o.out.toStdString();
    EXPECT_EQ(lines[0]["serial"].toString(), "KIVA100001");
    EXPECT_EQ(lines[0]["index"].toInt(), 0);
    // The list for people shows this as 64.0 MiB; the JSON object gives it in bytes, 67108864.
    EXPECT_EQ(lines[0]["capacity"].toDouble(), 64.0 * 1024 * 1024);

    o = run({"--drive", "KIVA100001", "--yes", "--json"});
    ASSERT_EQ(o.code, 0) << o.err.toStdString();
    lines = jsonLines(o.out);
    ASSERT_EQ(lines.size(), 1) << o.out.toStdString();
    EXPECT_EQ(lines[0]["result"].toInt(), 0);
    EXPECT_EQ(lines[0]["partition"].toString(), "complete");
    EXPECT_EQ(lines[0]["verified"].toBool(), true);
    EXPECT_EQ(lines[0]["bytesWritten"].toDouble(), 65536);
    EXPECT_TRUE(o.err.contains("Operation complete")); // people's lines go to standard error

    o = run({"--history"}, false);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(o.out.contains("KIVA100001  package 1.2.3.4  success  65536 bytes written, verified")) << o.out.toStdString();
    o = run({"--history", "--json"}, false);
    lines = jsonLines(o.out);
    // One entry, though the program ran several times: listing the drives and reading the history
    // leave no entry, the update does.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0]["outcome"].toString(), "success");
}

// Under --json every ending is one object on standard output, with the exit code the process
// gives, and the image's size once the package was read.
TEST_F(KivaupdateTest, JsonSaysHowEveryRunEnded)
{
    const QByteArray image = UpdaterTest::image(3 * 65536, 1);
    // `simulator` is false for the row that passes its own --simulator option. `imageKnown` is
    // false where the run ended before it read a package or had no need for one, and then the size
    // is not checked.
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
        // The folder outlives drives(), so a package written for the row before would still be
        // found by the row that is about a missing one.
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
        // The reason must be empty for code 0 and must not be for any other code, both in one
        // comparison.
        EXPECT_EQ(lines[0]["reason"].toString().isEmpty(), c.code == 0) << lines[0]["reason"].toString().toStdString();
        if (c.imageKnown)
            EXPECT_EQ(lines[0]["bytesTotal"].toDouble(), image.size());
    }

    // An update that never reached the drive still gives the image's size; the drive's name has no
    // trailing blanks.
    drives(1, [](SimDescription& d) { d.drives[0].faults.ejectRefused = true; });
    // Uses the package that the table's last row left in the folder. A new last row without a
    // package would make this run end for want of one instead.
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
    // All rows share one drive and one package, and the single look at the partition after the
    // loop covers them together. The row without --yes relies on run() closing standard input,
    // which leaves nobody to confirm.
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
    // The drive's vendor is not that of a KIVA drive, so there is nothing to update either. The
    // first runs must nevertheless end with 2: what is wrong with the package is reported ahead of
    // the lack of a drive. The later --list then meets the same drive and ends with 5.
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
    // An empty file is told apart from one with the wrong content, so it gets a row of checks of
    // its own.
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

    // Without a simulator the wording is not checked, just that the run ends with 5 and says
    // something.
    o = run({"--list"}, false);
    EXPECT_EQ(o.code, 5);
    EXPECT_FALSE(o.err.isEmpty());

    // A state directory the program cannot use (a lock file that does not open, even for root):
    // its path and the system's reason, not "no KIVA drive" or drives that do not answer.
    const QString lock = QString::fromStdString(mSim->directory()) + "/kivasim.lock";
    // A folder takes the place of the lock file, which must be gone first, hence the order around
    // &&. Opening a folder for writing fails with "Is a directory" whatever the user's rights.
    ASSERT_TRUE(QFile::remove(lock) && QDir().mkdir(lock));
    o = run({"--list", "--json"});
    EXPECT_EQ(o.code, 5);
    // Compared as a whole, so no further sentence, such as one about drives not found, may follow
    // the real reason.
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
    // The program is copied because it looks for the package relative to where it lies itself.
    // QFile::copy() keeps the permissions, so the copy can be run.
    ASSERT_TRUE(QFile::copy(QStringLiteral(KIVAUPDATE_PATH), bin + "/kivaupdate"));
    // Runs the copy, not the built program, and from an empty folder, so a package can come from
    // the installation alone. It is used once before the package is put there and once after.
    const auto runInstalled = [&] {
        QProcess process;
        process.setWorkingDirectory(mDir.filePath("elsewhere"));
        process.start(bin + "/kivaupdate", withSimulator({"--drive", "KIVA100001", "--dry-run"}));
        process.closeWriteChannel();
        return finish(process);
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

// Help and version are asked for without --simulator, as they have to work with no drive and no
// package.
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

// --- signed packages -------------------------------------------------------------------------

class KivaupdateSignatureTest : public KivaupdateTest
{
protected:
    void SetUp() override
    {
        drives(1);
        // 3 * 65536 + 777 = 197385 bytes, again a size that does not end on a block's boundary.
        mImage = UpdaterTest::image(3 * 65536 + 777, 5);
        package(UpdaterTest::stream(mImage));
        mPackage = mDir.filePath("kivaupdate.cab");
    }

    // Lies inside the simulator's directory, so it changes when drives() is called again. Keys
    // have to be installed after the last such call.
    QString keyFolder() const { return QString::fromStdString(mSim->directory()) + "/keys"; }

    // A refused package: exit 2 with the reason in words, and the drive not touched at all. The
    // JSON object goes to refusal when asked for.
    void expectRefused(const QStringList& arguments, const QString& words, const QString& outcome = "signature",
                       QJsonObject* refusal = nullptr)
    {
        // Read before the run because the drive need not be empty: after installNewer() it holds
        // that package's image, and a refusal must leave just that in place.
        const QByteArray before = partition(0);
        const Outcome o = run(arguments + QStringList{"--drive", "0", "--yes", "--json"});
        EXPECT_EQ(o.code, 2) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(words)) << o.err.toStdString();
        const QList<QJsonObject> lines = jsonLines(o.out);
        ASSERT_EQ(lines.size(), 1) << o.out.toStdString();
        if (refusal)
            *refusal = lines[0];
        EXPECT_EQ(lines[0]["outcome"].toString(), outcome);
        EXPECT_TRUE(lines[0]["reason"].toString().contains(words)) << lines[0]["reason"].toString().toStdString();
        EXPECT_EQ(lines[0]["exitCode"].toInt(), 2);
        // A signature is refused before the drives are looked at, so the log must be empty, and no
        // earlier run of the test may have sent commands. An older package can be recognised only
        // once the drive is known, so commands are expected there.
        if (outcome == "signature")
            EXPECT_TRUE(mSim->commands(0).empty());
        EXPECT_EQ(partition(0), before);
        // Holds only if the volumes were mounted before the run, which is why installNewer()
        // mounts them again.
        EXPECT_TRUE(volumesMounted(0));
    }

    // Changes one byte in place without changing the file's size. A negative `at` counts from the
    // end, so -1 is the last byte. The XOR with 0x20 flips one bit, so the byte always differs
    // from what it was.
    static void flipByte(const QString& path, qint64 at)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(at < 0 ? file.size() + at : at);
        char byte = 0;
        file.getChar(&byte);
        // Reading moved the position on by one, so it is set again; otherwise the byte after the
        // intended one would be overwritten.
        file.seek(at < 0 ? file.size() + at : at);
        file.putChar(char(byte ^ 0x20));
    }

    // Updates drive 0 with a signed package 1.2.3.5, then mounts its volumes again as after the
    // drive's restart.
    void installNewer()
    {
        UpdaterTest::Package newer;
        newer.version = 0x01020305;
        newer.toolPart = UpdaterTest::stream(UpdaterTest::image(70000, 9));
        // Written under another name, so that kivaupdate.cab stays in the folder as the older
        // package that the test tries next.
        ASSERT_TRUE(newer.write(mDir.filePath("newer.cab")));
        ASSERT_TRUE(mKey.signPackage(mDir.filePath("newer.cab"), 0x01020305));
        const Outcome o = run({"--package", mDir.filePath("newer.cab"), "--drive", "0", "--yes"});
        ASSERT_EQ(o.code, 0) << o.err.toStdString();
        std::string error;
        // The update left the volumes ejected, while expectRefused() expects to find them mounted
        // after its run.
        ASSERT_TRUE(mSim->store().setMounted(0, true, error)) << error;
    }

    QByteArray mImage;
    QString mPackage;
    // Each SigningKey has a key pair of its own, so a second one in a test plays somebody the
    // computer does not trust.
    KivaTest::SigningKey mKey;
};

TEST_F(KivaupdateSignatureTest, ASignedPackageUpdatesTheDrive)
{
    ASSERT_TRUE(mKey.install(keyFolder()));
    ASSERT_TRUE(mKey.signPackage(mPackage, 0x01020304));
    const Outcome o = run({"--drive", "0", "--yes"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("Signature: signed by trusted key " + mKey.id())) << o.out.toStdString();
    EXPECT_EQ(partition(0).left(mImage.size()), mImage);
}

TEST_F(KivaupdateSignatureTest, PackagesTheKeyDidNotSignNeverReachTheDrive)
{
    const KivaTest::SigningKey stranger;
    const QString signature = mPackage + ".minisig";
    // Taken once for the whole table. The loop writes the same package again for each row, so the
    // size still holds when a row's `arrange` runs.
    const qint64 size = QFileInfo(mPackage).size();
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString words;
    } cases[] = {
        {"no signature", [] {}, "no signature file kivaupdate.cab.minisig"},
        {"first byte flipped", [&] { mKey.signPackage(mPackage, 0x01020304); flipByte(mPackage, 0); },
         "the signature does not match the file"},
        {"image byte flipped", [&] { mKey.signPackage(mPackage, 0x01020304); flipByte(mPackage, size / 2); },
         "the signature does not match the file"},
        {"last byte flipped", [&] { mKey.signPackage(mPackage, 0x01020304); flipByte(mPackage, -1); },
         "the signature does not match the file"},
        {"truncated",
         [&] {
             // Signed first and shortened afterwards, so the signature still speaks of the full
             // size and the message can give both numbers.
             mKey.signPackage(mPackage, 0x01020304);
             QFile::resize(mPackage, size - 1);
         },
         QString("the signature is for package 1.2.3.4 of %1 bytes, this file has %2 bytes").arg(size).arg(size - 1)},
        {"signature of another package",
         [&] {
             // This package has the same version and an image of the same size, so the signature's
             // comment does not give it away; the content differs by its seed.
             UpdaterTest::Package other;
             other.toolPart = UpdaterTest::stream(UpdaterTest::image(3 * 65536 + 777, 6));
             ASSERT_TRUE(other.write(mDir.filePath("other.cab")));
             mKey.signPackage(mDir.filePath("other.cab"), 0x01020304);
             // QFile::copy() does not replace an existing file, so a signature already there must
             // go first.
             QFile::remove(signature);
             QFile::copy(mDir.filePath("other.cab.minisig"), signature);
         },
         "the signature"},
        {"signature for another version",
         [&] { KivaTest::SigningKey::writeSignature(mPackage, mKey.signatureOf(mPackage, PackageSignature::trustedComment(0x01020303, size))); },
         "the signature is for package 1.2.3.3, this is 1.2.3.4"},
        {"unknown key", [&] { stranger.signPackage(mPackage, 0x01020304); },
         "signed by an unknown key (id " + stranger.id() + ")"},
        {"trusted comment changed",
         [&] {
             // The package and its signature stay valid; just the text of the trusted comment is
             // altered. In the minisign format a second signature covers that comment, and this is
             // the one that must fail.
             mKey.signPackage(mPackage, 0x01020304);
             QFile file(signature);
             file.open(QIODevice::ReadOnly);
             QByteArray text = file.readAll();
             file.close();
             text.replace("kiva-updater package 1.2.3.4", "kiva-updater package 1.2.3.9");
             KivaTest::SigningKey::writeFile(signature, text);
         },
         "the signature's trusted comment is not signed by its key"},
        {"malformed signature", [&] { KivaTest::SigningKey::writeFile(signature, "untrusted comment: x\nnot base64!\n"); },
         "the signature file kivaupdate.cab.minisig is not a minisign signature: a data line is missing or not base64"},
        {"huge signature", [&] { KivaTest::SigningKey::writeFile(signature, QByteArray(4 << 20, 'A')); },
         "is not a minisign signature: too large"},
        {"empty signature", [&] { KivaTest::SigningKey::writeFile(signature, QByteArray()); },
         "is not a minisign signature"},
    };
    ASSERT_TRUE(mKey.install(keyFolder()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        package(UpdaterTest::stream(mImage));
        // A signature left by the previous row would otherwise stand beside the new package, and
        // the row without a signature would not test what it says.
        QFile::remove(signature);
        c.arrange();
        expectRefused({}, c.words);
    }
}

// Whatever in the key folder is no key only its owner can change refuses every package, signed by
// the maker, by a stranger or by no one, and is named in the JSON object.
TEST_F(KivaupdateSignatureTest, WhatIsNoTrustedKeyRefusesEveryPackage)
{
    const KivaTest::SigningKey stranger;
    const QString shared = mDir.filePath("shared.pub");
    // `plant` puts one bad entry into an otherwise correct folder. In the last two rows the
    // maker's own key is installed as well and the package carries the maker's valid signature, so
    // the refusal can come just from the entry beside it.
    const struct {
        const char* name;
        std::function<void()> plant;
        const KivaTest::SigningKey* signer; // null: the package stays unsigned
        QString problem;
    } cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo((keyFolder() + "/maker.pub").toLocal8Bit().constData(), 0644), 0); }, nullptr,
         keyFolder() + "/maker.pub: a FIFO, not a key file"},
        {"folder", [&] { ASSERT_TRUE(QDir().mkpath(keyFolder() + "/maker.pub")); }, nullptr,
         keyFolder() + "/maker.pub: a folder, not a key file"},
        {"dangling symbolic link",
         [&] { ASSERT_TRUE(QFile::link(mDir.filePath("gone.pub"), keyFolder() + "/maker.pub")); },
         nullptr, keyFolder() + "/maker.pub: a symbolic link, not a key file"},
        {"symbolic link to a key another user swapped",
         [&] {
             ASSERT_TRUE(stranger.install(mDir.path(), "shared.pub"));
             // Mode 0666 lets other users change the file the link leads to. The expected message
             // is nevertheless about the link itself.
             ASSERT_EQ(::chmod(shared.toLocal8Bit().constData(), 0666), 0);
             ASSERT_TRUE(QFile::link(shared, keyFolder() + "/maker.pub"));
         },
         &stranger, keyFolder() + "/maker.pub: a symbolic link, not a key file"},
        {"hidden key", [&] { ASSERT_TRUE(stranger.install(keyFolder(), ".x.pub")); }, &stranger,
         keyFolder() + "/.x.pub: a hidden file, not a key file"},
        {"no key beside the maker's",
         [&] {
             ASSERT_TRUE(mKey.install(keyFolder()));
             ASSERT_TRUE(KivaTest::SigningKey::writeFile(keyFolder() + "/broken.pub", "untrusted comment: key\nnot a key\n"));
         },
         &mKey, keyFolder() + "/broken.pub: not a minisign public key"},
        {"key others can write beside the maker's",
         [&] {
             ASSERT_TRUE(mKey.install(keyFolder()));
             ASSERT_TRUE(stranger.install(keyFolder(), "added.pub"));
             ASSERT_EQ(::chmod((keyFolder() + "/added.pub").toLocal8Bit().constData(), 0666), 0);
         },
         &mKey, keyFolder() + "/added.pub: writable by others than its owner (mode 0666)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(keyFolder() + "/maker.pub"); // a symbolic link, not what it names
        QDir(keyFolder()).removeRecursively();
        QFile::remove(mPackage + ".minisig");
        ASSERT_TRUE(QDir().mkpath(keyFolder()));
        // Sets the mode whatever the umask, so the folder is one that its owner alone can change
        // and the planted entry is the single problem.
        ASSERT_EQ(::chmod(keyFolder().toLocal8Bit().constData(), 0755), 0);
        c.plant();
        if (c.signer)
            ASSERT_TRUE(c.signer->signPackage(mPackage, 0x01020304));
        QJsonObject refusal;
        expectRefused({}, "no package is accepted while the trusted key folders hold what is not a trusted key: " + c.problem,
                      "signature", &refusal);
        const QJsonArray problems = refusal["keyProblems"].toArray();
        // Exactly one problem: the maker's key beside a bad entry must not be listed as one too.
        EXPECT_EQ(problems.size(), 1);
        // EXPECT does not end the test, so the array is checked for being empty before its first
        // element is read.
        EXPECT_TRUE(!problems.isEmpty() && problems[0].toString().startsWith(c.problem));
    }
}

// A key planted under the maker's key id, listed first, does not hide the maker's key.
TEST_F(KivaupdateSignatureTest, AKeyClaimingTheMakersIdDoesNotBlockTheMaker)
{
    // A different key pair that carries the maker's key id. A program that stopped at the first
    // key with the right id would check the maker's signature with the wrong key and refuse the
    // package.
    KivaTest::SigningKey planted;
    planted.publicKey.keyId = mKey.publicKey.keyId;
    // The name sorts before that of the maker's key, so in a listing by name this one is met
    // first.
    ASSERT_TRUE(planted.install(keyFolder(), "a-planted.pub"));
    ASSERT_TRUE(mKey.install(keyFolder()));
    ASSERT_TRUE(mKey.signPackage(mPackage, 0x01020304));
    const Outcome o = run({"--drive", "0", "--yes"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_EQ(partition(0).left(mImage.size()), mImage);
}

// Without a trusted key nothing can be verified, so both an unsigned and a signed package are
// used. The output must say which it was and, for the signed one, that the signature was not
// checked.
TEST_F(KivaupdateSignatureTest, WithoutAKeyPackagesAreUsedAndTheirSignatureReported)
{
    Outcome o = run({"--drive", "0", "--yes"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("Signature: unsigned")) << o.out.toStdString();

    ASSERT_TRUE(mKey.signPackage(mPackage, 0x01020304));
    o = run({"--drive", "0", "--yes"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("Signature: signed by key " + mKey.id() + " (not checked: no trusted key is installed)"))
        << o.out.toStdString();
}

// A dry run refuses an older package as the update would: exit 2, the same sentence, and its
// object says "older"; with leave it would update.
TEST_F(KivaupdateSignatureTest, ADryRunRefusesAnOlderPackageAsTheUpdateWould)
{
    ASSERT_TRUE(mKey.install(keyFolder()));
    installNewer();
    ASSERT_TRUE(mKey.signPackage(mPackage, 0x01020304));
    Outcome o = run({"--drive", "0", "--dry-run", "--json"});
    EXPECT_EQ(o.code, 2) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("package 1.2.3.4 is older than 1.2.3.5, which this computer installed on drive "
                               "KIVA100001")) << o.err.toStdString();
    QList<QJsonObject> lines = jsonLines(o.out);
    ASSERT_EQ(lines.size(), 1) << o.out.toStdString();
    EXPECT_EQ(lines[0]["outcome"].toString(), "older");
    EXPECT_TRUE(lines[0]["dryRun"].toBool());
    EXPECT_EQ(lines[0]["exitCode"].toInt(), 2);

    // The package and the history are the same as before, so the changed result comes from
    // --allow-older alone.
    o = run({"--drive", "0", "--dry-run", "--json", "--allow-older"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    lines = jsonLines(o.out);
    ASSERT_EQ(lines.size(), 1) << o.out.toStdString();
    EXPECT_EQ(lines[0]["outcome"].toString(), "would-update");
}

// Past the history's first 64 MiB, the newest entries still count: the older package is refused,
// and --history shows the newest update (saying that older ones are left out).
TEST_F(KivaupdateSignatureTest, TheNewestEntriesOfALongHistoryCount)
{
    ASSERT_TRUE(mKey.install(keyFolder()));
    userFolder("");
    QFile history(mSim->userStateFolder() + "/history.jsonl");
    ASSERT_TRUE(history.open(QIODevice::WriteOnly));
    // Readable and writable by the owner only, because records that other users could change would
    // keep the update from starting.
    history.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    UpdateJournal::Entry padding;
    padding.time = QDateTime::currentDateTimeUtc();
    padding.drive = "KIVA-OTHER";
    padding.outcome = "success";
    // One MiB of text in a single field makes each line slightly longer than 1 MiB, so 65 lines
    // take the file past 64 MiB with few writes.
    padding.reason = QString(1 << 20, u'x');
    // Compact output has no line breaks, which matters because the history holds one entry per
    // line.
    const QByteArray line = QJsonDocument(UpdateJournal::toJson(padding)).toJson(QJsonDocument::Compact) + '\n';
    for (int i = 0; i < 65; ++i)
        history.write(line);
    history.close();
    // Comes after the padding, so that its entry is appended past the first 64 MiB. The file was
    // closed before, which makes sure all of the padding is on disk when the program opens it.
    installNewer();

    ASSERT_TRUE(mKey.signPackage(mPackage, 0x01020304));
    expectRefused({}, "package 1.2.3.4 is older than 1.2.3.5, which this computer installed on drive KIVA100001", "older");
    const Outcome o = run({"--history"}, false);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(o.out.contains(QRegularExpression("  KIVA100001  package 1.2.3.5  success  \\d+ bytes written, verified")))
        << o.out.right(2000).toStdString();
    EXPECT_TRUE(o.err.contains("only its newest entries are shown")) << o.err.toStdString();
}

// A drive without a serial number is known to the history by its device name, and compared so.
TEST_F(KivaupdateSignatureTest, ADriveWithoutASerialIsComparedByItsDeviceName)
{
    // Replaces the simulator that SetUp() made, which is why the key is installed after this line.
    // The package is in mDir and stays usable.
    drives(1, [](SimDescription& d) { d.drives[0].serial.clear(); });
    ASSERT_TRUE(mKey.install(keyFolder()));
    installNewer();
    ASSERT_TRUE(mKey.signPackage(mPackage, 0x01020304));
    // Asked of the simulator instead of being written out, so the test follows whatever device
    // name it gives the drive.
    const QString device = QString::fromStdString(mSim->description().drives[0].bsdName);
    expectRefused({}, "package 1.2.3.4 is older than 1.2.3.5, which this computer installed on drive " + device, "older");
}

// The refusal comes first and the allowed run second, on the same drive. The last check then finds
// the older image there, in the place of the newer one that installNewer() wrote.
TEST_F(KivaupdateSignatureTest, AnOlderPackageNeedsLeave)
{
    ASSERT_TRUE(mKey.install(keyFolder()));
    installNewer();

    ASSERT_TRUE(mKey.signPackage(mPackage, 0x01020304));
    expectRefused({}, "package 1.2.3.4 is older than 1.2.3.5, which this computer installed on drive KIVA100001", "older");
    const Outcome o = run({"--drive", "0", "--yes", "--allow-older"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_EQ(partition(0).left(mImage.size()), mImage);
}

} // namespace
