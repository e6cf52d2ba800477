#include "cKIVAThread.h"

#include "KivaDeviceList.h"
#include "PackageTrust.h"
#include "UpdateJournal.h"
#include "UpdaterPackage.h"
#include "UpdaterTestData.h"

#include "FaultCases.h"
#include "SigningKey.h"
#include "SimulatorFixture.h"
#include "TestApplication.h"

#include "cQPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

using KivaPlatform::Sim::SimDescription;
using KivaPlatform::Sim::SimDriveSetup;
using KivaPlatform::Sim::SimFaults;
using KivaPlatform::Sim::SimLogEntry;
namespace Protocol = KivaPlatform::Protocol;

struct WorkerRun
{
    int result = 99;
    UpdateOutcome outcome;
    std::vector<int> progress;
    std::vector<QString> messages;
};

using Reason = UpdateOutcome::Reason;
using PartitionState = UpdateOutcome::PartitionState;

// A simulated drive, a package written from `package` and opened as the window opens it.
class WorkerTest : public ::testing::Test
{
protected:
    void start(const UpdaterTest::Package& package, const SimDriveSetup& setup = threeChunkPartition(),
               const KivaTest::SimulatorFixture::Adjust& adjust = {})
    {
        KivaTest::application();
        // Drive records release their registry handles through the backend that is current, so
        // they go before the simulator that handed them out.
        mDrive = TavexScsiLib::spDriveInfo();
        mManager.Clean();
        mPackage.Close(true);
        mSim.reset();
        mSim = std::make_unique<KivaTest::SimulatorFixture>(1, setup, adjust);
        const QString path = mDir.filePath("kivaupdate.cab");
        ASSERT_TRUE(package.write(path));
        ASSERT_TRUE(mPackage.Open(path.toLocal8Bit().constData()));
        std::list<TavexScsiLib::spDriveInfo> drives;
        const auto items = KivaDeviceList::list(mManager, drives);
        ASSERT_EQ(items.size(), 1);
        mDrive = items.front().drive;
        mSim->clearLog(0);
    }

    // A hidden partition of 384 blocks: exactly three 64 KiB chunks.
    static SimDriveSetup threeChunkPartition() { return KivaTest::SimulatorFixture::hiddenPartition(384); }

    // onProgress runs on the worker's thread with each progress value (to stop it midway).
    WorkerRun run(bool verify = true, const std::function<void(cKIVAThread&, int)>& onProgress = {})
    {
        WorkerRun r;
        cKIVAThread worker(nullptr, mDrive, mPackage);
        worker.SetVerify(verify);
        // Direct connections: recorded on the worker's thread, read after wait().
        QObject::connect(&worker, &cKIVAThread::signal_SetProgress, [&](int value) {
            r.progress.push_back(value);
            if (onProgress)
                onProgress(worker, value);
        });
        QObject::connect(&worker, &cKIVAThread::signal_SetMessage, [&r](const QString& text) { r.messages.push_back(text); });
        worker.start();
        EXPECT_TRUE(worker.wait(60000));
        r.result = worker.GetResult();
        r.outcome = worker.GetOutcome();
        return r;
    }

    bool volumesMounted()
    {
        const SimDescription state = mSim->description();
        for (const auto& partition : state.drives[0].partitions)
            if (!partition.mounted)
                return false;
        return true;
    }

    UpdateJournal journal() { return UpdateJournal(mSim->userStateFolder()); }

    QByteArray vendor(std::uint64_t block, std::uint32_t count)
    {
        QByteArray data;
        std::string error;
        EXPECT_TRUE(mSim->store().readVendor(0, block, count, data, error)) << error;
        return data;
    }

    std::vector<SimLogEntry> commandsWithOpcode(std::uint8_t opcode)
    {
        std::vector<SimLogEntry> found;
        for (const SimLogEntry& entry : mSim->commands(0))
            if (entry.opcode() == opcode)
                found.push_back(entry);
        return found;
    }

    QTemporaryDir mDir;
    std::unique_ptr<KivaTest::SimulatorFixture> mSim;
    cQPackage mPackage{UpdaterPackage::kTag, UpdaterPackage::kName};
    TavexScsiLib::ScsiDrivesManager mManager;
    TavexScsiLib::spDriveInfo mDrive;
};

UpdaterTest::Package withImage(const QByteArray& image)
{
    UpdaterTest::Package package;
    package.toolPart = UpdaterTest::stream(image);
    return package;
}

TEST_F(WorkerTest, WritesTheImageChunkByChunkAndSwitchesTheCartridge)
{
    const QByteArray image = UpdaterTest::image(3 * 65536 - 1024);
    start(withImage(image));
    const WorkerRun r = run(false);

    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(vendor(2048, 384).left(image.size()), image);
    EXPECT_EQ(r.progress, (std::vector<int>{0, 33, 67, 100}));
    EXPECT_FALSE(r.outcome.verified);
    EXPECT_TRUE(commandsWithOpcode(Protocol::kVendorRead).size() == 1u); // the descriptor only
    EXPECT_EQ(r.messages, (std::vector<QString>{"Updating ToolPart (33%)", "Updating ToolPart (67%)",
                                                "Updating ToolPart (100%)"}));
    // One vendor write per chunk, at the running offset, and the cartridge switch comes last.
    const auto writes = commandsWithOpcode(Protocol::kVendorWrite);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].block(), 2048u);
    EXPECT_EQ(writes[1].block(), 2048u + 128);
    const auto commands = mSim->commands(0);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().opcode(), Protocol::kSwapCartridge);
    EXPECT_EQ(commands.back().cdb[1], 0x06);
}

// The signature is checked over the package's private copy, and the copy is what gets written:
// the file rewritten in place after the check (same file, other bytes) changes nothing.
TEST_F(WorkerTest, APackageRewrittenAfterItsSignatureCheckIsNotWhatIsWritten)
{
    const QByteArray signedImage = UpdaterTest::image(3 * 65536, 5);
    start(withImage(signedImage));
    const QString path = mDir.filePath("kivaupdate.cab");
    const KivaTest::SigningKey key;
    ASSERT_TRUE(key.signPackage(path, 0x01020304));
    PackageTrust::Keys keys;
    keys.keys << key.publicKey;
    keys.files << QStringLiteral("maker.pub");
    PackageTrust::Verdict verdict;
    ASSERT_EQ(PackageTrust::open(mPackage, path, keys, verdict), path);
    ASSERT_TRUE(verdict.verified) << verdict.text.toStdString();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray tampered = withImage(UpdaterTest::image(3 * 65536, 6)).bytes();
    ASSERT_EQ(file.write(tampered), tampered.size());
    ASSERT_TRUE(file.resize(tampered.size()));
    file.close();

    const WorkerRun r = run();
    EXPECT_EQ(r.result, 0) << r.outcome.reasonText().toStdString();
    EXPECT_EQ(vendor(2048, 384), signedImage);
}

TEST_F(WorkerTest, ImageOfExactlyThePartitionsSizeFitsOneByteMoreDoesNot)
{
    const QByteArray exact = UpdaterTest::image(384 * 512, 7);
    start(withImage(exact));
    WorkerRun r = run();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(vendor(2048, 384), exact);
    EXPECT_EQ(r.progress.back(), 100);

    mPackage.Close(true);
    mSim.reset();
    const QByteArray tooLarge = UpdaterTest::image(384 * 512 + 1, 7);
    start(withImage(tooLarge));
    r = run();
    EXPECT_EQ(r.result, -2);
    EXPECT_TRUE(commandsWithOpcode(Protocol::kVendorWrite).empty());
    EXPECT_EQ(vendor(2048, 384), QByteArray(384 * 512, '\0'));
    EXPECT_EQ(r.progress, std::vector<int>{0});
    EXPECT_TRUE(r.messages.empty());
}

TEST_F(WorkerTest, NothingToWriteIsSuccess)
{
    const struct {
        const char* name;
        std::optional<QByteArray> toolPart;
    } cases[] = {
        {"no ToolPart entry", std::nullopt},
        {"empty ToolPart stream", RawPackage::stream({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterTest::Package package;
        package.toolPart = c.toolPart;
        start(package);
        const WorkerRun r = run();
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.progress, std::vector<int>{0});
        EXPECT_TRUE(r.messages.empty());
        EXPECT_TRUE(commandsWithOpcode(Protocol::kVendorWrite).empty());
        EXPECT_EQ(commandsWithOpcode(Protocol::kSwapCartridge).size(), 1u);
    }
}

TEST_F(WorkerTest, RefusedEjectionTouchesNothing)
{
    start(withImage(UpdaterTest::image(100000)));
    SimFaults faults;
    faults.ejectRefused = true;
    mSim->setFaults(0, faults);
    const WorkerRun r = run();
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(r.progress.empty());
    EXPECT_TRUE(r.messages.empty());
    // Nothing that changes the drive (no vendor access, no write, no cartridge switch): only the
    // question whether its vendor access is on.
    for (const SimLogEntry& entry : mSim->commands(0))
        EXPECT_EQ(entry.opcode(), Protocol::kQueryVolumeInfo);
    EXPECT_EQ(vendor(2048, 384), QByteArray(384 * 512, '\0'));
}

// Packages whose image cannot be trusted: the drive's vendor area is never opened.
TEST_F(WorkerTest, DamagedOrInconsistentStreamIsRefusedBeforeTheDriveIsTouched)
{
    const QByteArray image = UpdaterTest::image(4 * 65536 - 300, 3);
    const struct {
        const char* name;
        QByteArray stream;
    } cases[] = {
        {"third of four chunks damaged", UpdaterTest::damagedStream(image, 2)},
        {"last chunk damaged", UpdaterTest::damagedStream(image, 3)},
        {"declares less than it holds", UpdaterTest::streamDeclaring(image, quint64(image.size()) - 1)},
        {"declares nothing but holds data", UpdaterTest::streamDeclaring(image, 0)},
        {"declares nothing but holds one empty chunk", RawPackage::stream({QByteArray()})},
        {"declares more than it holds", UpdaterTest::streamDeclaring(image, quint64(image.size()) + 512)},
    };
    const SimDriveSetup setup = KivaTest::SimulatorFixture::smallPartition();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterTest::Package package;
        package.toolPart = c.stream;
        start(package, setup);
        const WorkerRun r = run();
        EXPECT_EQ(r.result, -2);
        EXPECT_EQ(r.outcome.reason, Reason::PackageDamaged);
        EXPECT_EQ(r.outcome.state, PartitionState::Untouched);
        EXPECT_TRUE(r.progress.empty());
        EXPECT_TRUE(r.messages.empty());
        // Nothing reached the drive: its volumes stay mounted and no command was sent.
        EXPECT_TRUE(volumesMounted());
        EXPECT_TRUE(mSim->commands(0).empty());
        EXPECT_EQ(vendor(2048, 2048), QByteArray(2048 * 512, '\0'));
        EXPECT_TRUE(journal().pending().isEmpty());
    }
}

// A descriptor block as vendor block 1 holds it.
QByteArray descriptor(std::uint32_t first, std::uint32_t last, std::uint32_t signature = Protocol::kDescriptorSignature)
{
    QByteArray block(512, '\0');
    for (int i = 0; i < 4; ++i) {
        block[i] = char(first >> (8 * i));
        block[4 + i] = char(last >> (8 * i));
        block[508 + i] = char(signature >> (8 * i));
    }
    return block;
}

// Descriptors and vendor areas the partition cannot be found in or trusted.
TEST_F(WorkerTest, UnusableDescriptorIsRefusedWithNothingWritten)
{
    const struct {
        const char* name;
        QByteArray block; // written at vendor block 1; empty: keep what the drive has
        std::uint32_t vendorBlockSize;
    } cases[] = {
        {"signature in the other byte order", descriptor(2048, 2431, 0x00006AA6), 512},
        {"no signature", descriptor(2048, 2431, 0), 512},
        {"last block before the first", descriptor(2431, 2048, 0xA66A0000), 512},
        {"partition past the vendor area", descriptor(8000, 8192, 0xA66A0000), 512},
        {"vendor blocks smaller than the descriptor", QByteArray(), 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimDriveSetup setup = threeChunkPartition();
        setup.writeDescriptor = c.vendorBlockSize >= 512;
        start(withImage(UpdaterTest::image(5000)), setup,
              [&](SimDescription& d) { d.drives[0].vendorBlockSize = c.vendorBlockSize; });
        if (!c.block.isEmpty()) {
            std::string error;
            ASSERT_TRUE(mSim->store().writeVendor(0, 1, c.block, error)) << error;
        }
        const WorkerRun r = run();
        EXPECT_EQ(r.result, -2);
        EXPECT_FALSE(commandsWithOpcode(Protocol::kVendorCapacity).empty()); // the vendor area was opened
        EXPECT_TRUE(commandsWithOpcode(Protocol::kVendorWrite).empty());
        EXPECT_EQ(r.progress, std::vector<int>{0});
    }
}

// Vendor blocks 0 and 1 hold the drive's map, block 1 the descriptor itself: a partition over them
// is refused before anything is written. The descriptor is read before the volumes are ejected
// when that changes nothing (vendor access already on); otherwise after, as always.
TEST_F(WorkerTest, PartitionOverTheDrivesMapIsRefusedBeforeAnyWrite)
{
    const struct {
        const char* name;
        std::uint32_t first;
        bool vendorAccess;
    } cases[] = {
        {"from block 0, vendor access off", 0, false},
        {"from block 1, vendor access off", 1, false},
        {"from block 0, vendor access on", 0, true},
        {"from block 1, vendor access on", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(withImage(UpdaterTest::image(5000)), threeChunkPartition(),
              [&](SimDescription& d) { d.drives[0].vendorAccess = c.vendorAccess; });
        std::string error;
        ASSERT_TRUE(mSim->store().writeVendor(0, 1, descriptor(c.first, c.first + 383), error)) << error;
        const QByteArray map = vendor(0, 2);
        const WorkerRun r = run(false);
        EXPECT_EQ(r.result, -2);
        EXPECT_EQ(r.outcome.reason, Reason::PartitionOverMap);
        EXPECT_EQ(r.outcome.position, c.first);
        EXPECT_EQ(r.outcome.state, PartitionState::Untouched);
        EXPECT_TRUE(commandsWithOpcode(Protocol::kVendorWrite).empty());
        EXPECT_EQ(vendor(0, 2), map);
        EXPECT_EQ(volumesMounted(), c.vendorAccess);
        EXPECT_EQ(commandsWithOpcode(Protocol::kEnableRaw).empty(), c.vendorAccess);
        EXPECT_TRUE(journal().pending().isEmpty());
    }
}

TEST_F(WorkerTest, DescriptorIsReadAtTheVendorBlockSize)
{
    SimDriveSetup setup;
    setup.vendorBlocks = 1024;
    setup.partitionFirst = 256;
    setup.partitionLast = 511;
    const QByteArray image = UpdaterTest::image(3 * 65536 + 17, 9);
    start(withImage(image), setup, [](SimDescription& d) { d.drives[0].vendorBlockSize = 4096; });
    const WorkerRun r = run();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(vendor(256, 49).left(image.size()), image);
}

TEST_F(WorkerTest, PartitionWindowFollowsTheDescriptor)
{
    start(withImage(UpdaterTest::image(1000)), KivaTest::SimulatorFixture::smallPartition());
    cKIVAThread worker(nullptr, mDrive, mPackage);
    auto partition = worker.GetPartitionIODev();
    ASSERT_TRUE(partition);
    ASSERT_TRUE(partition->openDevice());
    unsigned long long blocks = 0;
    unsigned int blockSize = 0;
    EXPECT_TRUE(partition->getNbBlocks(&blocks));
    EXPECT_TRUE(partition->getBlockSize(&blockSize));
    EXPECT_EQ(blocks, 2048u);
    EXPECT_EQ(blockSize, 512u);
    const QByteArray marker(512, 'M');
    unsigned int done = 0;
    EXPECT_TRUE(partition->writeBytes(0, 512, marker.constData(), &done));
    partition->closeDevice();
    EXPECT_EQ(vendor(2048, 1), marker);
    EXPECT_EQ(vendor(2047, 1), QByteArray(512, '\0'));
}

TEST_F(WorkerTest, DamagedPackageReportsTheChunk)
{
    const QByteArray image = UpdaterTest::image(4 * 65536 - 300, 3);
    UpdaterTest::Package package;
    package.toolPart = UpdaterTest::damagedStream(image, 2);
    start(package, threeChunkPartition());
    const WorkerRun r = run();
    EXPECT_EQ(r.outcome.reason, Reason::PackageDamaged);
    ASSERT_TRUE(r.outcome.hasPosition);
    EXPECT_EQ(r.outcome.position, 2u);
    EXPECT_EQ(r.outcome.reasonText(), "the package is damaged at chunk 2 of its ToolPart stream");
}

// Each way a drive can fail: the result code, the reason, what the partition holds afterwards and
// whether the interrupted update stays on record: every row of the fault table that a fault of
// the drive or of the package makes.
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

TEST_F(WorkerTest, PackageWithoutVersionStartsAtMinusOne)
{
    UpdaterTest::Package package = withImage(UpdaterTest::image(1000));
    package.version.reset();
    start(package);
    cKIVAThread worker(nullptr, mDrive, mPackage);
    EXPECT_EQ(worker.GetResult(), -1);

    cQPackage versioned(UpdaterPackage::kTag, UpdaterPackage::kName);
    const QString path = mDir.filePath("versioned.cab");
    ASSERT_TRUE(withImage(UpdaterTest::image(1000)).write(path));
    ASSERT_TRUE(versioned.Open(path.toLocal8Bit().constData()));
    EXPECT_EQ(cKIVAThread(nullptr, mDrive, versioned).GetResult(), 0);
}

TEST_F(WorkerTest, WorkerWithoutADriveEndsAtMinusOne)
{
    start(withImage(UpdaterTest::image(1000)));
    mDrive = TavexScsiLib::spDriveInfo();
    const WorkerRun r = run();
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(r.progress.empty());
}

} // namespace
