// Several simulated drives updated at once from one decoding pass: each ends on its own, and a
// drive that fails or is refused holds back none of the others.
#include "ParallelUpdate.h"

#include "ChunkFanout.h"
#include "DecodePool.h"
#include "KivaDeviceList.h"
#include "PackageTrust.h"
#include "UpdateJournal.h"
#include "UpdaterPackage.h"
#include "UpdaterTestData.h"
#include "cKIVAThread.h"

#include "SimulatorFixture.h"
#include "TestApplication.h"

#include "ScsiDrivesManager.h"
#include "cQCompressedStream.h"
#include "cQPackage.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <set>

namespace {

using KivaPlatform::Sim::SimDescription;
using Reason = UpdateOutcome::Reason;

// Images of 64 chunks: twice the fanout's window, so that a drive that held the others back
// would stop them.
constexpr std::uint32_t kPartitionBlocks = 8192;
constexpr int kImageSize = 64 * 65536;

class ParallelUpdateTest : public ::testing::Test
{
protected:
    void start(int count, const KivaTest::SimulatorFixture::Adjust& adjust = {})
    {
        KivaTest::application();
        const auto setup = KivaTest::SimulatorFixture::snugPartition(kPartitionBlocks);
        mSim = std::make_unique<KivaTest::SimulatorFixture>(count, setup, adjust);
        mImage = UpdaterTest::image(kImageSize, 21);
        UpdaterTest::Package package;
        package.toolPart = UpdaterTest::stream(mImage);
        mPath = mDir.filePath("kivaupdate.cab");
        ASSERT_TRUE(package.write(mPath));
        PackageTrust::Verdict verdict;
        ASSERT_EQ(PackageTrust::open(mPackage, mPath, PackageTrust::Keys(), verdict), mPath);
        std::list<TavexScsiLib::spDriveInfo> found;
        for (const KivaDeviceList::Item& item : KivaDeviceList::list(mManager, found))
            mDrives.append({item.drive, item.sharedSerial});
        ASSERT_EQ(mDrives.size(), count);
    }

    void TearDown() override
    {
        mDrives.clear();
        mManager.Clean();
    }

    QByteArray partition(int drive)
    {
        QByteArray data;
        std::string error;
        EXPECT_TRUE(mSim->store().readVendor(drive, 2048, kImageSize / 512, data, error)) << error;
        return data;
    }

    QTemporaryDir mDir;
    std::unique_ptr<KivaTest::SimulatorFixture> mSim;
    QByteArray mImage;
    QString mPath;
    cQPackage mPackage{UpdaterPackage::kTag, UpdaterPackage::kName};
    TavexScsiLib::ScsiDrivesManager mManager;
    QList<ParallelUpdate::Drive> mDrives;
};

TEST_F(ParallelUpdateTest, JobsBoundHowManyDrivesAreWrittenAtOnce)
{
    start(4);
    ParallelUpdate update(mPackage);
    std::mutex mutex;
    std::set<int> running;
    std::size_t mostAtOnce = 0;
    update.onMessage = [&](int drive, const QString&) {
        std::lock_guard lock(mutex);
        running.insert(drive);
        mostAtOnce = std::max(mostAtOnce, running.size());
    };
    std::vector<int> ended;
    update.onFinished = [&](int drive, const ParallelUpdate::Result&) {
        std::lock_guard lock(mutex);
        running.erase(drive);
        ended.push_back(drive);
    };
    const std::vector<ParallelUpdate::Result> results = update.run(mDrives, 2);
    EXPECT_EQ(mostAtOnce, 2u);
    EXPECT_EQ(ended.size(), 4u);
    ASSERT_EQ(results.size(), 4u);
    for (int drive = 0; drive < 4; ++drive) {
        SCOPED_TRACE(drive);
        EXPECT_EQ(results[drive].result, 0) << results[drive].outcome.reasonText().toStdString();
        EXPECT_TRUE(results[drive].outcome.verified);
        EXPECT_EQ(partition(drive), mImage);
    }
}

// A lying drive is caught by its own read-back, which finds the byte that differs; a drive
// claimed elsewhere is not touched; a drive that fails while writing stops alone.
TEST_F(ParallelUpdateTest, EachDriveEndsOnItsOwn)
{
    static constexpr std::uint32_t kLieAt = 2048 + 1000; // a vendor block inside the eighth chunk
    static constexpr std::uint32_t kFailAt = 2048 + 3000;
    start(4, [](SimDescription& d) {
        d.drives[1].faults.corruptWriteAt = kLieAt;
        d.drives[3].faults.writeErrorAt = kFailAt;
    });
    std::string why;
    const auto claim = mSim->backend().driveClaims().claim({"disk5", "KIVA100003"}, why);
    ASSERT_TRUE(claim) << why;
    ParallelUpdate update(mPackage);
    const std::vector<ParallelUpdate::Result> results = update.run(mDrives, 0);
    ASSERT_EQ(results.size(), 4u);

    EXPECT_EQ(results[0].result, 0);
    EXPECT_EQ(partition(0), mImage);

    EXPECT_EQ(results[1].outcome.reason, Reason::VerifyMismatch);
    EXPECT_TRUE(results[1].outcome.hasPosition);
    EXPECT_EQ(results[1].outcome.position, (kLieAt - 2048) * 512ull);

    EXPECT_EQ(results[2].outcome.reason, Reason::Claimed);
    EXPECT_EQ(results[2].outcome.state, UpdateOutcome::PartitionState::Untouched);
    EXPECT_EQ(partition(2), QByteArray(kImageSize, '\0'));

    EXPECT_EQ(results[3].outcome.reason, Reason::WriteFailed);
    EXPECT_EQ(results[3].outcome.state, UpdateOutcome::PartitionState::Incomplete);
    EXPECT_EQ(results[3].outcome.written, (kFailAt - 2048) * 512ull);
}

// A drive far slower than the other is detached from the shared pass and decodes the rest of the
// image itself; both end with the whole image.
TEST_F(ParallelUpdateTest, ASlowDriveGoesOnWithAPassOfItsOwn)
{
    start(2, [](SimDescription& d) { d.drives[1].faults.writeRate = 8'000'000; });
    ParallelUpdate update(mPackage);
    update.setWindow(2);
    const std::vector<ParallelUpdate::Result> results = update.run(mDrives, 0);
    for (int drive = 0; drive < 2; ++drive) {
        SCOPED_TRACE(drive);
        EXPECT_EQ(results[drive].result, 0) << results[drive].outcome.reasonText().toStdString();
        EXPECT_EQ(partition(drive), mImage);
    }
}

// A drive detached after it has written part of the image goes on from the pass's digest of what
// it took: its read-back of the whole image matches.
TEST_F(ParallelUpdateTest, ADriveDetachedMidwayChecksTheWholeImage)
{
    start(1, [](SimDescription& d) { d.drives[0].faults.writeRate = 4'000'000; });
    cQCompressedStream stream;
    ASSERT_TRUE(mPackage.OpenFileStream(UpdaterPackage::kToolPartTag, stream));
    cQPackage own(UpdaterPackage::kTag, UpdaterPackage::kName);
    ASSERT_TRUE(own.OpenCopy(mPackage.Copy()));
    {
        ChunkFanout fanout(stream, 2, 2);
        cKIVAThread worker(nullptr, mDrives[0].drive, own);
        worker.SetSharedImage(&fanout, 1);
        worker.start();
        // Once the drive has taken its first chunk, another writer runs ahead of it, and the
        // drive, slow to write that chunk, falls a window behind.
        QElapsedTimer waited;
        waited.start();
        while (fanout.heldChunks() == 0 && waited.elapsed() < 10000)
            QThread::msleep(1);
        QByteArray chunk;
        QByteArray read;
        bool end = false;
        bool detached = false;
        while (fanout.next(0, chunk, &end, &detached))
            read += chunk;
        EXPECT_EQ(read, mImage);
        worker.wait();
        EXPECT_EQ(worker.GetResult(), 0) << worker.GetOutcome().reasonText().toStdString();
        EXPECT_TRUE(worker.GetOutcome().verified);
    }
    stream.CloseStream(false);
    EXPECT_EQ(partition(0), mImage);
}

// Sixteen drives, half of them slow enough to be detached each onto a pass of its own, decode on
// the process's one pool: no pass starts threads of its own.
TEST_F(ParallelUpdateTest, SixteenDrivesShareOneBudgetOfDecodingThreads)
{
    start(16, [](SimDescription& d) {
        for (std::size_t drive = 0; drive < d.drives.size(); drive += 2)
            d.drives[drive].faults.writeRate = 8'000'000;
    });
    const int pool = DecodePool::shared().threadCount();
    ParallelUpdate update(mPackage);
    update.setWindow(2);
    const std::vector<ParallelUpdate::Result> results = update.run(mDrives, 0);
    for (int drive = 0; drive < 16; ++drive) {
        SCOPED_TRACE(drive);
        EXPECT_EQ(results[drive].result, 0) << results[drive].outcome.reasonText().toStdString();
        EXPECT_EQ(partition(drive), mImage);
    }
    EXPECT_EQ(DecodePool::threadsStarted(), pool);
    EXPECT_LE(pool, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

// Once checked, the package is what every drive gets: another file renamed over its path, or its
// bytes overwritten in place, between the check and the writes reaches no drive and no record.
TEST_F(ParallelUpdateTest, APackageReplacedAfterItsCheckReachesNoDrive)
{
    start(3, [](SimDescription& d) { d.drives[2].faults.writeRate = 8'000'000; });
    UpdaterTest::Package other;
    other.version = 0x7F000001;
    other.toolPart = UpdaterTest::stream(UpdaterTest::image(kImageSize, 99));
    const QString otherPath = mDir.filePath("other.cab");
    ASSERT_TRUE(other.write(otherPath));
    ASSERT_TRUE(QFile::remove(mPath));
    ASSERT_TRUE(QFile::rename(otherPath, mPath));

    ParallelUpdate update(mPackage);
    // A small window detaches the slow drive onto a pass of its own, which decodes the image again.
    update.setWindow(2);
    const std::vector<ParallelUpdate::Result> results = update.run(mDrives, 0);
    for (int drive = 0; drive < 3; ++drive) {
        SCOPED_TRACE(drive);
        EXPECT_EQ(results[drive].result, 0) << results[drive].outcome.reasonText().toStdString();
        EXPECT_EQ(partition(drive), mImage);
    }
    for (const UpdateJournal::Entry& entry : UpdateJournal().history())
        EXPECT_EQ(entry.packageVersion, 0x01020304);
}

// A worker that cannot open the checked copy for itself fails its drive; it never counts as done.
TEST_F(ParallelUpdateTest, AWorkerWithoutTheCheckedCopyWritesNothing)
{
    start(2);
    cQPackage byPath(UpdaterPackage::kTag, UpdaterPackage::kName);
    ASSERT_TRUE(byPath.Open(mPath.toLocal8Bit().constData()));
    ParallelUpdate update(byPath);
    const std::vector<ParallelUpdate::Result> results = update.run(mDrives, 0);
    for (int drive = 0; drive < 2; ++drive) {
        SCOPED_TRACE(drive);
        EXPECT_NE(results[drive].result, 0);
        EXPECT_EQ(results[drive].outcome.reason, Reason::PackageDamaged);
        EXPECT_EQ(results[drive].outcome.state, UpdateOutcome::PartitionState::Untouched);
        EXPECT_EQ(partition(drive), QByteArray(kImageSize, '\0'));
    }
}

// A stop asked for before the run leaves every drive as it was.
TEST_F(ParallelUpdateTest, AStopBeforeTheRunTouchesNoDrive)
{
    start(2);
    ParallelUpdate update(mPackage);
    update.requestStop();
    const std::vector<ParallelUpdate::Result> results = update.run(mDrives, 0);
    for (int drive = 0; drive < 2; ++drive) {
        SCOPED_TRACE(drive);
        EXPECT_EQ(results[drive].outcome.reason, Reason::Interrupted);
        EXPECT_EQ(results[drive].outcome.state, UpdateOutcome::PartitionState::Untouched);
        EXPECT_EQ(partition(drive), QByteArray(kImageSize, '\0'));
    }
}

} // namespace
