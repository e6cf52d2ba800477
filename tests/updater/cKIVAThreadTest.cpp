// What the worker writes onto a drive's hidden partition, and the packages, descriptors and drives it
// refuses before writing.
#include "WorkerFixture.h"

#include "PackageTrust.h"
#include "SigningKey.h"

#include <QFile>

namespace {

using namespace WorkerTesting;

TEST_F(WorkerTest, WritesTheImageChunkByChunkAndSwitchesTheCartridge)
{
    // 195584 bytes: two full chunks and a third that is 1024 bytes short, so the end of the image
    // does not fall on the end of a chunk.
    const QByteArray image = UpdaterTest::image(3 * 65536 - 1024);
    start(withImage(image));
    const WorkerRun r = run(false);

    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(vendor(2048, 384).left(image.size()), image);
    // Percentages of the image, not of the partition, and cut off rather than rounded: 65536 of
    // 195584 is 33.5 and gives 33, 131072 is 67.0 and gives 67. The 0 comes before the first
    // write.
    EXPECT_EQ(r.progress, (std::vector<int>{0, 33, 67, 100}));
    EXPECT_FALSE(r.outcome.verified);
    EXPECT_TRUE(commandsWithOpcode(Protocol::kVendorRead).size() == 1u); // the descriptor only
    EXPECT_EQ(r.messages, (std::vector<QString>{"Updating ToolPart (33%)", "Updating ToolPart (67%)",
                                                "Updating ToolPart (100%)"}));
    // One vendor write per chunk, at the running offset, and the cartridge switch comes last.
    const auto writes = commandsWithOpcode(Protocol::kVendorWrite);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].block(), 2048u);
    // One chunk is 65536 / 512 = 128 vendor blocks.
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
    // 384 * 512 = 196608 bytes fill the partition to its last byte, so an off-by-one in the size
    // check would show here or with the larger image below.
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
    // The new simulator starts with zeros in the partition, and they must still be there: the size
    // is checked before the first write, not when the space runs out.
    EXPECT_EQ(vendor(2048, 384), QByteArray(384 * 512, '\0'));
    // The single 0 shows that the size is compared after progress has begun, later than the check
    // of the stream, which ends with no progress at all.
    EXPECT_EQ(r.progress, std::vector<int>{0});
    EXPECT_TRUE(r.messages.empty());
}

TEST_F(WorkerTest, NothingToWriteIsSuccess)
{
    // Two ways of having no image: the package has no entry for it, or the entry is a stream
    // without chunks. A stream with one empty chunk is something else and is refused as damaged.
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
        // Progress stays at 0 and never reaches 100, so a caller must take the success from the
        // result and not from the last progress value.
        EXPECT_EQ(r.progress, std::vector<int>{0});
        EXPECT_TRUE(r.messages.empty());
        EXPECT_TRUE(commandsWithOpcode(Protocol::kVendorWrite).empty());
        // The drive is switched back even though nothing was written to it.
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
    // The vendor area is counted in blocks of 4096 bytes here, so blocks 256 to 511 are 1 MiB. A
    // worker that reckoned with 512 would look for the descriptor and the partition at the wrong
    // bytes.
    setup.vendorBlocks = 1024;
    setup.partitionFirst = 256;
    setup.partitionLast = 511;
    const QByteArray image = UpdaterTest::image(3 * 65536 + 17, 9);
    start(withImage(image), setup, [](SimDescription& d) { d.drives[0].vendorBlockSize = 4096; });
    const WorkerRun r = run();
    EXPECT_EQ(r.result, 0);
    // 196625 bytes are 48 blocks of 4096 and 17 bytes more, so the image reaches into a 49th
    // block. Only the image's own bytes are compared.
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

TEST_F(WorkerTest, PackageWithoutVersionStartsAtMinusOne)
{
    UpdaterTest::Package package = withImage(UpdaterTest::image(1000));
    package.version.reset();
    start(package);
    cKIVAThread worker(nullptr, mDrive, mPackage);
    // Read without starting the worker: the result set at construction depends on whether the
    // package has a version.
    EXPECT_EQ(worker.GetResult(), -1);

    // A second package object, so mPackage stays open on the file without a version.
    cQPackage versioned(UpdaterPackage::kTag, UpdaterPackage::kName);
    const QString path = mDir.filePath("versioned.cab");
    ASSERT_TRUE(withImage(UpdaterTest::image(1000)).write(path));
    ASSERT_TRUE(versioned.Open(path.toLocal8Bit().constData()));
    // Here 0 is just the starting value. A caller that reads the result before the worker has run
    // cannot tell it from success.
    EXPECT_EQ(cKIVAThread(nullptr, mDrive, versioned).GetResult(), 0);
}

TEST_F(WorkerTest, WorkerWithoutADriveEndsAtMinusOne)
{
    start(withImage(UpdaterTest::image(1000)));
    // Emptied after start(), which fills it in; the worker then gets a drive handle that points to
    // nothing.
    mDrive = TavexScsiLib::spDriveInfo();
    const WorkerRun r = run();
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(r.progress.empty());
}

} // namespace
