// kivaupdate updating one drive: what it writes and reads back, every way an update ends, and
// what a dry run finds without changing the drive.
#include "KivaupdateFixture.h"

#include "DriverProtocol.h"
#include "FaultCases.h"

#include <cstring>

namespace {

using namespace KivaupdateTesting;

// The package is run against the second of two simulated drives, and its result is checked three
// ways: the exit code, the text on standard output, and the bytes the simulator holds for both
// partitions afterwards.
TEST_F(KivaupdateTest, UpdatesTheChosenDriveAndReadsItBack)
{
    drives(2);
    // The size is deliberately no multiple of 512 or 65536: 5 * 65536 + 1234 = 328914 bytes, the
    // count the closing message must report, so rounding up to whole blocks would show there.
    const QByteArray image = UpdaterTest::image(5 * 65536 + 1234, 21);
    package(UpdaterTest::stream(image));
    // Here the drive is chosen by its number in the list, which counts from 0, so 1 means serial
    // KIVA100002. The other tests choose by serial.
    const Outcome o = run({"--drive", "1", "--yes"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.startsWith("Package kivaupdate.cab: KIVA updater - package 1.2.3 (build 4)\n")) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("Updating [1] - KIVA drive, serial KIVA100002, 64.0 MiB\n")) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("Updating ToolPart (100%)\n"));
    EXPECT_TRUE(o.out.contains("Verifying ToolPart (100%)\n"));
    EXPECT_TRUE(o.out.endsWith("Operation complete\nthe tool partition is complete: 328914 bytes written and verified\n"))
        << o.out.toStdString();
    // Just the image's own length is compared, because the image ends 210 bytes into its last
    // 512-byte block and this test makes no claim about what follows.
    EXPECT_EQ(partition(1).left(image.size()), image);
    // The drive that was not chosen must still hold nothing but zeros over its 2048 blocks.
    EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));
}

// Every way an update can end: its exit code, what it says, what the partition holds and whether
// it stays on record as unfinished.
TEST_F(KivaupdateTest, OutcomesEndWithTheirExitCodesAndSayWhy)
{
    // Four times 65536 is 262144 bytes, or 512 blocks, a quarter of the 2048-block partition. That
    // leaves a zero tail by which the checks below can tell if anything was written past the
    // image.
    const QByteArray image = UpdaterTest::image(4 * 65536, 8);
    const QByteArray empty(2048 * 512, '\0');
    // What the partition may hold after a run, as a mix of image and the zeros it started with: no
    // image at all, its first 130 blocks, its first 10 blocks, all of it, or all of it with block
    // 130 altered.
    enum Partition { Untouched, Prefix, FirstBlocks, Whole, WholeButOneBlock };
    const struct {
        const char* fault; // the row of the fault table: the drive's faults and the package
        QStringList extra;
        int code;
        // A fragment looked for in standard output and standard error joined together, so a row
        // need not say which of the two carries it. Vendor block 2178 is image block 130, as the
        // partition starts at vendor block 2048.
        const char* says;
        Partition partition;
        // True where the update ends before the volumes are ejected, as with a damaged package. An
        // image that is too large, a drive that is not ready and refused vendor access come to
        // light after the ejection, so those rows expect false.
        bool volumesStayMounted;
        // True for a run that began writing and then failed, including a failed verification. With
        // --no-verify the lying drive goes unnoticed, so that run exits 0 and leaves no record.
        bool recorded;
    } cases[] = {
        {"success", {}, 0, "written and verified", Whole, false, false},
        {"ejection refused", {}, 3, "Operation failed: error -1 (the drive's volumes could not be ejected", Untouched,
         true, false},
        {"write error", {}, 4, "write failed at vendor block 2178: CHECK CONDITION, MEDIUM ERROR", Prefix, false, true},
        {"write error", {}, 4, "What to do: Try another port or cable, then update it again.\n", Prefix, false, true},
        {"write error in the first chunk", {}, 4, "the tool partition is incomplete: 5120 of 262144 bytes written",
         FirstBlocks, false, true},
        {"damaged package", {}, 2, "the package is damaged at chunk 2 of its ToolPart stream", Untouched, true, false},
        {"no ToolPart entry", {}, 2, "the package has no ToolPart entry", Untouched, true, false},
        {"image too large", {}, 6, "the image (1048577 bytes) is larger than the partition (1048576 bytes)", Untouched,
         false, false},
        {"not ready", {}, 6, "the drive is not ready: CHECK CONDITION, NOT READY", Untouched, false, false},
        {"vendor access refused", {}, 6, "the drive refused vendor access", Untouched, false, false},
        {"lying drive", {}, 7, "verification mismatch at byte 66560", WholeButOneBlock, false, true},
        {"lying drive", {"--no-verify"}, 0, "written, not verified", WholeButOneBlock, false, false},
    };
    for (const auto& c : cases) {
        const KivaTest::FaultCase& f = KivaTest::faultCase(c.fault);
        // The fault's name alone does not identify a row, since "write error" and "lying drive"
        // occur twice, so the trace adds the extra arguments and the expected text.
        SCOPED_TRACE(std::string(f.name) + " " + c.extra.join(' ').toStdString() + ": " + c.says);
        drives(1);
        // The fault row turns the image into the stream to pack. It may give no stream at all,
        // which is the package without a ToolPart entry, and that failure is the one expected to
        // come without a "What to do" line.
        const std::optional<QByteArray> stream = f.stream(image);
        package(stream);
        mSim->setFaults(0, f.faults);
        const Outcome o = run(QStringList{"--drive", "KIVA100001", "--yes"} + c.extra);
        EXPECT_EQ(o.code, c.code) << o.out.toStdString() << o.err.toStdString();
        EXPECT_TRUE((o.out + o.err).contains(QString::fromLatin1(c.says))) << o.out.toStdString() << o.err.toStdString();
        // A failed update ends with what to do next, as the window says it.
        EXPECT_EQ(o.out.contains("\nWhat to do: "), o.code != 0 && stream.has_value()) << o.out.toStdString();
        QByteArray lying = image;
        // Builds what the lying drive ends up holding: the image with each byte of block 130 XORed
        // with 0x5A. No byte survives that unchanged, so verification meets its first difference
        // at 130 * 512 = 66560, the offset named in the table.
        for (int i = 130 * 512; i < 131 * 512; ++i)
            lying[i] = char(lying[i] ^ 0x5A);
        switch (c.partition) {
        case Untouched: EXPECT_EQ(partition(0), empty); break;
        // The whole partition is compared, not just the written part: 66560 bytes of image, then
        // zeros to the end.
        case Prefix: EXPECT_EQ(partition(0), image.left(130 * 512) + empty.mid(130 * 512)); break;
        case FirstBlocks: EXPECT_EQ(partition(0), image.left(10 * 512) + empty.mid(10 * 512)); break;
        case Whole: EXPECT_EQ(partition(0), image + empty.mid(image.size())); break;
        case WholeButOneBlock: EXPECT_EQ(partition(0), lying + empty.mid(image.size())); break;
        }
        EXPECT_EQ(volumesMounted(0), c.volumesStayMounted);
        // The count is exact, so a record carried over from an earlier row would fail a row that
        // expects none.
        EXPECT_EQ(journal().pending().size(), c.recorded ? 1 : 0);
    }
}

// A reader of the output that goes away (| head, a tee that dies) does not stop the update: it
// runs to its end, is recorded, and exits with its own code.
TEST_F(KivaupdateTest, AClosedPipeDoesNotStopTheUpdate)
{
    // 65536 blocks make a 32 MiB partition. The 16 MiB image below would not fit the 2048 blocks,
    // 1 MiB, used elsewhere.
    drives(1, {}, 65536);
    const QByteArray image = UpdaterTest::image(16 * 1024 * 1024, 5);
    package(UpdaterTest::stream(image));
    for (const char* closed : {"standard output", "standard error"}) {
        SCOPED_TRACE(closed);
        const bool output = std::strcmp(closed, "standard output") == 0;
        QProcess shell;
        shell.setWorkingDirectory(mDir.path());
        // The program's path arrives as $0 and its arguments as $@, so neither needs quoting
        // inside the script. head quits after one line, which closes the pipe. In the second form
        // 2>&1 must come before >/dev/null: standard error then takes the pipe and standard output
        // is dropped, while the reverse order would drop both.
        const QString pipeline = output ? QStringLiteral("\"$0\" \"$@\" | head -n 1 >/dev/null")
                                        : QStringLiteral("\"$0\" \"$@\" 2>&1 >/dev/null | head -n 1 >/dev/null");
        // A pipeline normally reports the status of its last command, here head, so the update's
        // own status is taken from PIPESTATUS, which needs bash. Since head writes to /dev/null,
        // this echo is all that reaches the shell's standard output. Death by SIGPIPE would show
        // as "exit 141".
        shell.start("bash", QStringList{"-c", pipeline + QStringLiteral("; echo \"exit ${PIPESTATUS[0]}\""),
                                        QStringLiteral(KIVAUPDATE_PATH)}
                                + withSimulator({"--drive", "KIVA100001", "--yes"}));
        shell.closeWriteChannel();
        const Outcome o = finish(shell);
        EXPECT_EQ(o.out.trimmed(), "exit 0") << o.err.toStdString();
        EXPECT_EQ(partition(0, 65536).left(image.size()), image);
        EXPECT_TRUE(journal().pending().isEmpty());
        // This has to be an ASSERT, because back() on an empty history is undefined.
        ASSERT_FALSE(journal().history().isEmpty());
        EXPECT_EQ(journal().history().back().outcome, "success");
    }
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
        // Stores a 32-bit value with its lowest byte first: 2048, which is 0x800, becomes 00 08 00
        // 00.
        const auto put = [&descriptor](int at, std::uint32_t value) {
            for (int i = 0; i < 4; ++i)
                descriptor[at + i] = char(value >> (8 * i));
        };
        put(KivaPlatform::Protocol::kDescriptorFirstOffset, 1);
        put(KivaPlatform::Protocol::kDescriptorLastOffset, 2048);
        put(KivaPlatform::Protocol::kDescriptorSignatureOffset, KivaPlatform::Protocol::kDescriptorSignature);
        std::string error;
        ASSERT_TRUE(mSim->store().writeVendor(0, 1, descriptor, error)) << error;
        // The snapshot is taken after the altered descriptor is stored, so the later comparison
        // expects that descriptor to be still there, not the one the drive started with.
        QByteArray map;
        ASSERT_TRUE(mSim->store().readVendor(0, 0, 2, map, error)) << error;
        package(UpdaterTest::stream(UpdaterTest::image(65536, 2)));

        // With vendor access off, a dry run could not read the descriptor without switching access
        // on, which it must not do, so this outcome is expected from it just in the other case.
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
        // With --json the run prints a single object. The size is asserted first because the
        // checks below index lines[0].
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
        EXPECT_EQ(volumesMounted(0), vendorAccess);
    }
}

// What a dry run finds without changing the drive ends with the code the update would give;
// what it could not find out is said.
TEST_F(KivaupdateTest, DryRunEndsAsTheUpdateWould)
{
    package(UpdaterTest::stream(UpdaterTest::image(3 * 65536)));
    const struct {
        const char* name;
        KivaTest::SimulatorFixture::Adjust adjust;
        // The partition's size in 512-byte blocks. The image is 196608 bytes: 2048 blocks give
        // 1048576 bytes and hold it, while 100 blocks give 51200 and do not.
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
        // Declared inside the loop so that the claim is held while the program runs and is gone
        // before the next row. The test process itself plays the other process.
        std::unique_ptr<KivaPlatform::DriveClaim> claim;
        std::string why;
        if (c.claimedElsewhere)
            ASSERT_TRUE(claim = mSim->backend().driveClaims().claim({"disk3", "KIVA100001"}, why)) << why;
        // Commands logged during setup are dropped, so the loop below judges those of the dry run
        // alone.
        mSim->clearLog(0);
        const Outcome o = run({"--drive", "KIVA100001", "--dry-run"});
        EXPECT_EQ(o.code, c.code) << o.out.toStdString() << o.err.toStdString();
        EXPECT_TRUE((o.out + o.err).contains(QString::fromLatin1(c.says))) << o.out.toStdString() << o.err.toStdString();
        EXPECT_TRUE(volumesMounted(0));
        // Unchanged volumes would not prove the drive was left alone, so the command log is
        // searched for the commands that open vendor access, write vendor blocks or swap the
        // cartridge.
        for (const auto& entry : mSim->commands(0)) {
            EXPECT_NE(entry.opcode(), KivaPlatform::Protocol::kEnableRaw);
            EXPECT_NE(entry.opcode(), KivaPlatform::Protocol::kVendorWrite);
            EXPECT_NE(entry.opcode(), KivaPlatform::Protocol::kSwapCartridge);
        }
    }
}

// A dry run with a sound package names the drive and the byte count, 3 * 65536 = 196608, and a
// second one on the same drive with a damaged package fails.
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
    for (const auto& entry : mSim->commands(0))
        EXPECT_NE(entry.opcode(), KivaPlatform::Protocol::kEnableRaw);

    package(UpdaterTest::damagedStream(UpdaterTest::image(3 * 65536), 1));
    // The stream is checked even though nothing will be written, so the damage gives exit code 2,
    // as it does in a real update.
    o = run({"--drive", "KIVA100001", "--dry-run"});
    EXPECT_EQ(o.code, 2);
    EXPECT_TRUE(o.err.contains("damaged at chunk 1")) << o.err.toStdString();
}

} // namespace
