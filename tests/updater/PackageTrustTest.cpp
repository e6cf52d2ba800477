// The trusted keys, the check before a package is opened, and the leave an older package needs.
#include "PackageTrust.h"

#include "SigningKey.h"
#include "UpdaterTestData.h"
#include "cQPackage.h"
#include "UpdaterPackage.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Keys come out in the order of the folders given. Only names ending in .pub are looked at, and a
// file that holds no key is reported as a problem without stopping the others from loading.
TEST(PackageTrust, KeysComeFromPubFilesOfEveryFolder)
{
    QTemporaryDir dir;
    const KivaTest::SigningKey shipped, added;
    ASSERT_TRUE(shipped.install(dir.filePath("share")));
    ASSERT_TRUE(added.install(dir.filePath("etc"), "admin.pub"));
    ASSERT_TRUE(KivaTest::SigningKey::writeFile(dir.filePath("etc/notes.txt"), "not a key file name"));
    ASSERT_TRUE(KivaTest::SigningKey::writeFile(dir.filePath("etc/broken.pub"), "untrusted comment: x\n"));

    const PackageTrust::Keys keys =
        PackageTrust::loadKeys({dir.filePath("share"), dir.filePath("etc"), dir.filePath("missing")});
    ASSERT_EQ(keys.keys.size(), 2);
    EXPECT_EQ(keys.keys[0].keyId, shipped.publicKey.keyId);
    EXPECT_EQ(keys.keys[1].keyId, added.publicKey.keyId);
    // The broken file is counted here too, but notes.txt is not. The missing folder adds neither a
    // file nor a problem.
    EXPECT_EQ(keys.files.size(), 3);
    ASSERT_EQ(keys.problems.size(), 1);
    EXPECT_TRUE(keys.problems[0].startsWith(dir.filePath("etc/broken.pub") + ": not a minisign public key"));
    EXPECT_TRUE(keys.installed());
    EXPECT_FALSE(PackageTrust::loadKeys({dir.filePath("missing")}).installed());
}

// A refused kivaupdate.cab does not stop a good .kivaupdate.cab from being used, as a damaged one
// never did; when neither passes, the first refusal is the reason given.
TEST(PackageTrust, OpenTriesBothNamesAndKeepsTheFirstRefusal)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    // With an empty path, open looks for both names in the current folder, so the test moves there
    // and goes back at the end.
    QDir::setCurrent(dir.path());
    const KivaTest::SigningKey key;
    PackageTrust::Keys keys;
    keys.keys << key.publicKey;
    keys.files << "maker.pub";
    ASSERT_TRUE(UpdaterTest::Package().write("kivaupdate.cab"));
    ASSERT_TRUE(UpdaterTest::Package().write(".kivaupdate.cab"));

    cQPackage package(UpdaterPackage::kTag, UpdaterPackage::kName);
    PackageTrust::Verdict verdict;
    // Neither package is signed yet, so both are refused and the text names kivaupdate.cab, which
    // is tried first.
    EXPECT_EQ(PackageTrust::open(package, QString(), keys, verdict), QString());
    EXPECT_TRUE(verdict.refused);
    EXPECT_EQ(verdict.text, "no signature file kivaupdate.cab.minisig");
    EXPECT_FALSE(package.IsOpen());

    // Only the second name gets a signature. The first is still refused, yet the verdict left
    // behind is that of the package that was opened.
    ASSERT_TRUE(key.signPackage(".kivaupdate.cab", 0x01020304));
    EXPECT_EQ(PackageTrust::open(package, QString(), keys, verdict), ".kivaupdate.cab");
    EXPECT_TRUE(verdict.verified);
    EXPECT_EQ(verdict.keyId, key.id());
    QDir::setCurrent(previous);
}

// The newest version is sought among entries with the same drive and result 0. A package is
// refused only if it is older than that; an equal one passes.
TEST(PackageTrust, OlderOnlyCountsSuccessfulUpdatesOfThatDriveWhileKeysAreInstalled)
{
    const auto entry = [](const char* drive, int version, int result) {
        UpdateJournal::Entry e;
        e.drive = drive;
        e.packageVersion = version;
        e.result = result;
        return e;
    };
    // 0x90000000 is negative as a signed int. Compared that way, 0x7F000000 would seem newer than
    // it and drive B would accept an older package.
    const QList<UpdateJournal::Entry> history{entry("A", 0x01000000, 0), entry("A", 0x01050000, -2),
                                              entry("B", int(0x90000000), 0), entry("A", 0x01020000, 0)};
    EXPECT_EQ(PackageTrust::newestInstalled(history, "A"), 0x01020000);
    // -1 means that no update of the drive succeeded. It has to be told apart before versions are
    // compared, since as an unsigned number it would be above every version.
    EXPECT_EQ(PackageTrust::newestInstalled(history, "C"), -1);

    PackageTrust::Verdict trusted;
    trusted.keysInstalled = true;
    const struct {
        const char* drive;
        int version;
        bool refused;
    } cases[] = {
        {"A", 0x01010000, true},   // older than 1.2.0.0
        {"A", 0x01020000, false},  // the same version again
        {"A", 0x01040000, false},  // newer; the failed 1.5 does not count
        {"B", 0x7F000000, true},   // versions compare unsigned
        {"C", 0x00000001, false},  // never updated here
        {"", 0x00000001, false},   // a drive without a serial
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!PackageTrust::olderProblem(trusted, c.version, history, c.drive).isEmpty(), c.refused)
            << c.drive << " " << c.version;
    }
    // Each byte of a version is one part of its text, so 0x01010000 reads 1.1.0.0.
    EXPECT_EQ(PackageTrust::olderProblem(trusted, 0x01010000, history, "A"),
              "package 1.1.0.0 is older than 1.2.0.0, which this computer installed on drive A");
    // A default verdict has no keys installed, and then the same older package is let through.
    EXPECT_TRUE(PackageTrust::olderProblem(PackageTrust::Verdict(), 0x01010000, history, "A").isEmpty());
}

} // namespace
