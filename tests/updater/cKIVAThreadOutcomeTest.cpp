// How the worker's updates end: each fault of a drive, the read-back, a stop at each stage, and the
// record of updates and the claims that keep a drive from being touched.
#include "WorkerFixture.h"

#include "FaultCases.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

using namespace WorkerTesting;

// Each way a drive or a package can fail: the result code, the reason, what the partition holds
// afterwards and whether the interrupted update stays on record, for every row of the fault table
// that such a fault makes (a package without the entry writes nothing: NothingToWriteIsSuccess).
TEST_F(WorkerTest, FaultsEndWithTheirReasonAndTheStateOfThePartition)
{
    const QByteArray image = UpdaterTest::image(3 * 65536, 5);
    const QByteArray empty(384 * 512, '\0');
    struct Case
    {
        const char* fault; // the row of the fault table: faults, package, result, reason, state, record
        std::optional<std::uint64_t> position;
        QByteArray partition; // what the hidden partition holds afterwards; empty: the image up to
                              // what the outcome counts as written
    };
    QByteArray lying = image;
    for (int i = 130 * 512; i < 131 * 512; ++i)
        lying[i] = char(lying[i] ^ 0x5A);
    const Case cases[] = {
        {"success", std::nullopt, image + empty.mid(image.size())},
        {"write error", 2048 + 130, image.left(130 * 512) + empty.mid(130 * 512)},
        {"write error in the first chunk", 2048 + 10, image.left(10 * 512) + empty.mid(10 * 512)},
        {"lying drive", 130 * 512, lying + empty.mid(image.size())},
        {"not ready", std::nullopt, empty},
        {"vendor access refused", std::nullopt, empty},
        {"ejection refused", std::nullopt, empty},
        {"drive gone while writing", std::nullopt, QByteArray()},
        {"drive gone while reading back", std::nullopt, QByteArray()},
        {"damaged package", 2, empty},
        {"image too large", std::nullopt, empty},
    };
    for (const Case& c : cases) {
        const KivaTest::FaultCase& f = KivaTest::faultCase(c.fault);
        SCOPED_TRACE(f.name);
        UpdaterTest::Package package;
        package.toolPart = f.stream(image);
        start(package);
        mSim->setFaults(0, f.faults);
        const WorkerRun r = run();
        EXPECT_EQ(r.result, f.result);
        EXPECT_EQ(r.outcome.reason, f.reason) << r.outcome.reasonText().toStdString();
        EXPECT_EQ(r.outcome.state, f.state);
        EXPECT_EQ(r.outcome.hasPosition, c.position.has_value());
        if (c.position)
            EXPECT_EQ(r.outcome.position, *c.position);
        EXPECT_EQ(r.outcome.verified, f.result == 0);
        const QByteArray expected =
            c.partition.isEmpty() ? image.left(int(r.outcome.written)) + empty.mid(int(r.outcome.written)) : c.partition;
        EXPECT_EQ(vendor(2048, 384), expected);
        if (f.reason == Reason::DriveGone)
            EXPECT_GT(r.outcome.written, 0u) << "the drive left while the image was being written";
        // What the drive took before the block it reported failing counts as written.
        if (f.reason == Reason::WriteFailed)
            EXPECT_EQ(r.outcome.written, (*c.position - 2048) * 512);
        EXPECT_EQ(journal().pending().size(), f.recorded ? 1 : 0);
        // Every update goes into the history, whatever its end.
        ASSERT_EQ(journal().history().size(), 1);
        EXPECT_EQ(journal().history().front().outcome, r.outcome.reasonKey());
        EXPECT_EQ(journal().history().front().drive, "KIVA100001");
        static const char* const kStates[] = {"untouched", "incomplete", "complete"};
        EXPECT_EQ(journal().history().front().state, kStates[int(f.state)]);
    }
}

TEST_F(WorkerTest, ReadBackReportsVerifyingAndReachesTheEndLast)
{
    const QByteArray image = UpdaterTest::image(3 * 65536, 5);
    start(withImage(image));
    const WorkerRun r = run();
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.outcome.verified);
    EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));
    EXPECT_EQ(std::count(r.progress.begin(), r.progress.end(), 100), 1);
    EXPECT_EQ(r.progress.back(), 100);
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages.back(), "Verifying ToolPart (100%)");
    EXPECT_EQ(std::count(r.messages.begin(), r.messages.end(), QStringLiteral("Updating ToolPart (100%)")), 1);
    // The image was read back after the last write.
    const auto commands = mSim->commands(0);
    const auto lastWrite = std::find_if(commands.rbegin(), commands.rend(),
                                        [](const SimLogEntry& e) { return e.opcode() == Protocol::kVendorWrite; });
    const auto lastRead = std::find_if(commands.rbegin(), commands.rend(),
                                       [](const SimLogEntry& e) { return e.opcode() == Protocol::kVendorRead; });
    EXPECT_LT(lastRead - commands.rbegin(), lastWrite - commands.rbegin());
}

TEST_F(WorkerTest, StopRequestEndsAfterTheCurrentChunk)
{
    const QByteArray image = UpdaterTest::image(3 * 65536, 5);
    start(withImage(image));
    const WorkerRun r = run(true, [](cKIVAThread& worker, int value) {
        if (value > 0)
            worker.RequestStop();
    });
    EXPECT_EQ(r.result, -2);
    EXPECT_EQ(r.outcome.reason, Reason::Interrupted);
    EXPECT_EQ(r.outcome.state, PartitionState::Incomplete);
    EXPECT_EQ(r.outcome.written, 65536u);
    EXPECT_EQ(commandsWithOpcode(Protocol::kVendorWrite).size(), 1u);
    EXPECT_EQ(commandsWithOpcode(Protocol::kSwapCartridge).size(), 1u); // back to normal, as after a failure
    ASSERT_EQ(journal().pending().size(), 1);
    EXPECT_EQ(journal().pending().front().drive, "KIVA100001");
}

// A hidden partition of 4 MiB, for images that take several read-back pieces.
SimDriveSetup largePartition()
{
    return KivaTest::SimulatorFixture::hiddenPartition(8192, 16384);
}

// A stop at each stage of an update: what was done before it stays, nothing after it happens,
// and the record says what the partition holds.
TEST_F(WorkerTest, StopAtEachStageEndsWithWhatWasDone)
{
    const QByteArray image = UpdaterTest::image(3 * 1024 * 1024, 9);
    struct Case
    {
        const char* name;
        int stopAtOrAbove; // asked for at the first progress value at or above this
        PartitionState state;
        std::uint64_t written;
        bool marked;
    };
    const Case cases[] = {
        {"after ejection, before the first write", 0, PartitionState::Untouched, 0, false},
        {"while reading back", 81, PartitionState::Complete, std::uint64_t(image.size()), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(withImage(image), largePartition());
        bool asked = false;
        const WorkerRun r = run(true, [&](cKIVAThread& worker, int value) {
            if (!asked && value >= c.stopAtOrAbove) {
                asked = true;
                worker.RequestStop();
            }
        });
        EXPECT_EQ(r.result, -2);
        EXPECT_EQ(r.outcome.reason, Reason::Interrupted);
        EXPECT_EQ(r.outcome.state, c.state);
        EXPECT_EQ(r.outcome.written, c.written);
        EXPECT_FALSE(r.outcome.verified);
        EXPECT_FALSE(volumesMounted());
        EXPECT_EQ(commandsWithOpcode(Protocol::kVendorWrite).size(), c.written / 65536);
        EXPECT_EQ(journal().pending().size(), c.marked ? 1 : 0);
        ASSERT_EQ(journal().history().size(), 1);
        EXPECT_EQ(journal().history().front().outcome, "interrupted");
        EXPECT_EQ(commandsWithOpcode(Protocol::kSwapCartridge).size(), 1u); // back to its normal cartridge
    }
}

TEST_F(WorkerTest, StopBeforeStartEjectsNothing)
{
    start(withImage(UpdaterTest::image(3 * 65536, 2)));
    cKIVAThread worker(nullptr, mDrive, mPackage);
    worker.RequestStop();
    worker.start();
    ASSERT_TRUE(worker.wait(60000));
    EXPECT_EQ(worker.GetOutcome().reason, Reason::Interrupted);
    EXPECT_EQ(worker.GetOutcome().reasonText(), "interrupted after 0 of 196608 bytes");
    EXPECT_EQ(worker.GetOutcome().state, PartitionState::Untouched);
    EXPECT_TRUE(volumesMounted());
    EXPECT_TRUE(mSim->commands(0).empty());
    EXPECT_TRUE(journal().pending().isEmpty());
}

// The read-back covers the whole image, piece after piece: a drive that answers GOOD but keeps
// other bytes past the first piece is caught there, and a truthful drive passes.
TEST_F(WorkerTest, ReadBackComparesEveryPiece)
{
    const QByteArray image = UpdaterTest::image(3 * 1024 * 1024, 4);
    const std::uint32_t lyingBlock = 2048 + 2048 + 100; // 50 KiB into the second MiB
    for (const bool lying : {false, true}) {
        SCOPED_TRACE(lying ? "lying drive" : "truthful drive");
        start(withImage(image), largePartition());
        if (lying) {
            SimFaults faults;
            faults.corruptWriteAt = lyingBlock;
            mSim->setFaults(0, faults);
        }
        const WorkerRun r = run();
        EXPECT_EQ(r.outcome.verified, !lying);
        if (!lying) {
            EXPECT_EQ(r.result, 0);
            continue;
        }
        EXPECT_EQ(r.outcome.reason, Reason::VerifyMismatch);
        ASSERT_TRUE(r.outcome.hasPosition);
        EXPECT_EQ(r.outcome.position, std::uint64_t(lyingBlock - 2048) * 512);
    }
}

// A drive that leaves while the written image is read back: the image was written, but whether
// the drive holds it is unknown, and the update stays on record as unfinished.
TEST_F(WorkerTest, DriveGoneDuringTheReadBackIsNotCalledComplete)
{
    start(withImage(UpdaterTest::image(3 * 1024 * 1024, 6)), largePartition());
    bool pulled = false;
    const WorkerRun r = run(true, [&](cKIVAThread&, int value) {
        if (value > 80 && !pulled) {
            pulled = true;
            SimFaults faults;
            faults.vanishAfter = 0;
            mSim->setFaults(0, faults);
        }
    });
    EXPECT_EQ(r.result, -2);
    EXPECT_EQ(r.outcome.reason, Reason::DriveGone);
    EXPECT_FALSE(r.outcome.verified);
    EXPECT_EQ(r.outcome.stateText(),
              "the tool partition was written in full (3145728 bytes) but the read-back could not finish, so "
              "whether it holds the image is unknown; update again");
    EXPECT_EQ(journal().pending().size(), 1);
}

// An update whose mark cannot be written does not start, unless recording is switched off.
TEST_F(WorkerTest, AnUpdateThatCannotBeRecordedDoesNotStart)
{
    const QByteArray image = UpdaterTest::image(3 * 65536, 8);
    for (const bool record : {true, false}) {
        SCOPED_TRACE(record ? "recording" : "not recording");
        start(withImage(image));
        // The record's folder cannot be made: a file is in its place.
        QDir().mkpath(QFileInfo(mSim->userStateFolder()).path());
        QFile blocker(mSim->userStateFolder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        cKIVAThread worker(nullptr, mDrive, mPackage);
        worker.SetRecord(record);
        worker.start();
        ASSERT_TRUE(worker.wait(60000));
        const UpdateOutcome& outcome = worker.GetOutcome();
        const KivaTest::FaultCase& notRecorded = KivaTest::faultCase("not recorded");
        if (record) {
            EXPECT_EQ(worker.GetResult(), notRecorded.result);
            EXPECT_EQ(outcome.reason, notRecorded.reason);
            EXPECT_EQ(outcome.reasonKey(), "not-recorded");
            EXPECT_TRUE(outcome.detail.contains(mSim->userStateFolder())) << outcome.detail.toStdString();
            EXPECT_EQ(outcome.state, notRecorded.state);
            EXPECT_TRUE(volumesMounted());
            EXPECT_TRUE(mSim->commands(0).empty());
        } else {
            EXPECT_EQ(worker.GetResult(), 0);
            EXPECT_TRUE(outcome.recordProblem.isEmpty()) << "nothing was to be recorded";
            EXPECT_EQ(vendor(2048, 384).left(image.size()), image);
        }
    }
}

// A history that cannot be appended to (a FIFO in its place) neither hangs the update nor goes
// unsaid.
TEST_F(WorkerTest, AHistoryThatCannotBeWrittenIsSaidAndDoesNotHang)
{
    start(withImage(UpdaterTest::image(3 * 65536, 8)));
    ASSERT_TRUE(QDir().mkpath(mSim->userStateFolder()));
    ::chmod(mSim->userStateFolder().toLocal8Bit().constData(), 0700);
    const QString fifo = mSim->userStateFolder() + "/history.jsonl";
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const WorkerRun r = run();
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.outcome.recordProblem.contains("FIFO")) << r.outcome.recordProblem.toStdString();
}

// Two attached drives that report one serial number share the claim's and the record's name:
// neither is updated.
TEST_F(WorkerTest, ADriveWhoseSerialAnotherSharesIsNotTouched)
{
    start(withImage(UpdaterTest::image(1000)));
    cKIVAThread worker(nullptr, mDrive, mPackage);
    worker.SetSerialShared(true);
    worker.start();
    ASSERT_TRUE(worker.wait(60000));
    const KivaTest::FaultCase& shared = KivaTest::faultCase("serial shared");
    EXPECT_EQ(worker.GetResult(), shared.result);
    EXPECT_EQ(worker.GetOutcome().reason, shared.reason);
    EXPECT_TRUE(worker.GetOutcome().reasonText().contains("same serial number KIVA100001"));
    EXPECT_TRUE(mSim->commands(0).empty());
    EXPECT_TRUE(volumesMounted());
}

TEST_F(WorkerTest, ClaimedDriveIsNotTouched)
{
    start(withImage(UpdaterTest::image(1000)));
    std::string why;
    const auto claim = mSim->backend().driveClaims().claim({"disk3", "KIVA100001"}, why);
    ASSERT_TRUE(claim) << why;
    const WorkerRun r = run();
    const KivaTest::FaultCase& claimed = KivaTest::faultCase("claimed elsewhere");
    EXPECT_EQ(r.result, claimed.result);
    EXPECT_EQ(r.outcome.reason, claimed.reason);
    EXPECT_TRUE(r.outcome.detail.startsWith("being updated by another process (pid ")) << r.outcome.detail.toStdString();
    EXPECT_TRUE(mSim->commands(0).empty());
    EXPECT_TRUE(volumesMounted());
}

TEST_F(WorkerTest, SuccessClearsTheRecordOfAnEarlierInterruption)
{
    const QByteArray image = UpdaterTest::image(3 * 65536, 5);
    start(withImage(image));
    run(true, [](cKIVAThread& worker, int value) {
        if (value > 0)
            worker.RequestStop();
    });
    ASSERT_EQ(journal().pending().size(), 1);
    // An update that leaves the partition untouched says nothing new about it: the mark stays.
    SimFaults faults;
    faults.rawRefused = true;
    mSim->setFaults(0, faults);
    const WorkerRun refused = run();
    EXPECT_EQ(refused.outcome.state, PartitionState::Untouched);
    EXPECT_EQ(journal().pending().size(), 1);
    mSim->setFaults(0, {});
    EXPECT_EQ(run().result, 0);
    EXPECT_TRUE(journal().pending().isEmpty());
    EXPECT_EQ(journal().history().size(), 3);
}

} // namespace
