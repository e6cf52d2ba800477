#include "PackageTrust.h"
#include "UpdaterPackage.h"

#include "RawPackage.h"
#include "UpdaterTestData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

TEST(UpdaterPackage, TitleTakesTheVersionBytesMostSignificantFirst)
{
    // Each byte of the version is one number: 0x01020304 gives 1, 2, 3 and 4. The value 0xFF80FE01
    // is negative as an int, and its top byte must still come out as 255, not as -1.
    const struct {
        const char* format;
        int version;
        const char* title;
    } cases[] = {
        {"KIVA updater - package %1.%2.%3 (build %4)", 0x01020304, "KIVA updater - package 1.2.3 (build 4)"},
        {"KIVA updater - OEM package %1.%2.%3 (build %4)", 0x01010000, "KIVA updater - OEM package 1.1.0 (build 0)"},
        {"Brand %1.%2.%3", 0x01020304, "Brand 1.2.3"},             // the fourth finds no placeholder
        {"v%1 build %2", static_cast<int>(0xFF80FE01), "v255 build 128"},
        {"No version shown", 0x01020304, "No version shown"},
        {"%2/%1", 0x0A0B0000, "11/10"},                            // lowest placeholder first
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdaterPackage::formatTitle(QString::fromLatin1(c.format), c.version), QString::fromLatin1(c.title))
            << c.format;
}

// The whole-stream check asks before each chunk whether to go on, so that a stop asked for while
// a large image is checked ends it at the next chunk.
TEST(UpdaterPackage, TheStreamCheckStopsAtTheNextChunk)
{
    QTemporaryDir dir;
    UpdaterTest::Package written;
    written.toolPart = UpdaterTest::stream(UpdaterTest::image(6 * UpdaterTest::kChunk, 3));
    ASSERT_TRUE(written.write(dir.filePath("p.cab")));
    cQPackage package(UpdaterPackage::kTag, UpdaterPackage::kName);
    ASSERT_TRUE(package.Open(QFile::encodeName(dir.filePath("p.cab")).constData()));
    for (const int stopBefore : {1, 3, 7, 8}) { // 8: never
        SCOPED_TRACE(stopBefore);
        cQCompressedStream stream;
        ASSERT_TRUE(package.OpenFileStream(UpdaterPackage::kToolPartTag, stream));
        int asked = 0;
        unsigned long long chunks = 99;
        const bool whole = UpdaterPackage::checkStream(stream, chunks, [&] { return ++asked == stopBefore; });
        stream.CloseStream(false);
        // Asked before each of the six chunks and once more before the end.
        EXPECT_EQ(whole, stopBefore == 8);
        EXPECT_EQ(chunks, static_cast<unsigned long long>(std::min(stopBefore - 1, 6)));
        EXPECT_EQ(asked, std::min(stopBefore, 7));
    }
}

// Runs in an empty current directory beside a data folder, and goes back afterwards.
class UpdaterPackageSearch : public ::testing::Test
{
protected:
    // The old directory is noted before the change, because TearDown has no other way to find it
    // again.
    void SetUp() override
    {
        ASSERT_TRUE(mRoot.isValid());
        ASSERT_TRUE(QDir(mRoot.path()).mkpath(QStringLiteral("current")));
        ASSERT_TRUE(QDir(mRoot.path()).mkpath(QStringLiteral("data")));
        mPrevious = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(mRoot.filePath(QStringLiteral("current"))));
    }
    // The current directory belongs to the whole process. Going back here, before the fixture is
    // destroyed, also leaves the temporary folder before mRoot removes it.
    void TearDown() override { QDir::setCurrent(mPrevious); }

    QString data(const char* name) const { return mRoot.filePath(QStringLiteral("data/") + QLatin1String(name)); }

    // A relative path lands in the current directory. Giving each file its own version lets a test
    // tell which of them was opened.
    static bool writePackage(const QString& path, int version)
    {
        UpdaterTest::Package package;
        package.version = version;
        package.toolPart = UpdaterTest::stream(UpdaterTest::image(1000));
        return package.write(path);
    }

    QTemporaryDir mRoot;
    QString mPrevious;
};

TEST_F(UpdaterPackageSearch, CurrentDirectoryFirstThenEachFolder)
{
    const QString folder = mRoot.filePath(QStringLiteral("data"));
    // Within one place the plain name comes before the one with the dot, and the current directory
    // stays in the list when folders are given.
    EXPECT_EQ(UpdaterPackage::defaultPaths(), (QStringList{"kivaupdate.cab", ".kivaupdate.cab"}));
    EXPECT_EQ(UpdaterPackage::defaultPaths({folder}),
              (QStringList{"kivaupdate.cab", ".kivaupdate.cab", data("kivaupdate.cab"), data(".kivaupdate.cab")}));

    cQPackage package(UpdaterPackage::kTag, UpdaterPackage::kName);
    // Opened as the programs open it, with no signing key installed.
    const auto open = [&package](const QStringList& folders) {
        PackageTrust::Verdict verdict;
        return PackageTrust::open(package, QString(), PackageTrust::Keys(), verdict, folders);
    };
    // None of the four candidates exists yet, and an empty path is the answer for that.
    EXPECT_TRUE(open({folder}).isEmpty());

    ASSERT_TRUE(writePackage(data(".kivaupdate.cab"), 0x01000000));
    EXPECT_TRUE(open({}).isEmpty()) << "without folders only the current directory counts";
    EXPECT_EQ(open({folder}), data(".kivaupdate.cab"));
    EXPECT_EQ(package.GetVersion(), 0x01000000);

    // A file in the current directory that does not open is passed over, one that opens wins.
    ASSERT_TRUE(RawPackage::writeFile(QStringLiteral("kivaupdate.cab"), "not a package"));
    // Here the first candidate exists but is no package, the second and third do not exist, and
    // the fourth opens.
    EXPECT_EQ(open({folder}), data(".kivaupdate.cab"));
    ASSERT_TRUE(writePackage(QStringLiteral(".kivaupdate.cab"), 0x02000000));
    // The path comes back as it stands in the list, relative for the current directory, not made
    // absolute.
    EXPECT_EQ(open({folder}), QStringLiteral(".kivaupdate.cab"));
    EXPECT_EQ(package.GetVersion(), 0x02000000);
}

} // namespace
