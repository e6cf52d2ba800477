// The trusted keys, the check before a package is opened, and the leave an older package needs.
#include "PackageTrust.h"

#include "SigningKey.h"
#include "UpdaterTestData.h"
#include "cQPackage.h"
#include "UpdaterPackage.h"

#include "FileStatus.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

// The owner that loadKeys is told to demand. The tests create their files as this user, so
// ownership passes unless a test asks for another one.
const unsigned int kMe = KivaPlatform::FileStatus::currentUser();

// Two folders with a good key each, one with extra files, and one folder that does not exist are
// loaded in one call.
TEST(PackageTrust, KeysComeFromPubFilesOfEveryFolder)
{
    QTemporaryDir dir;
    const KivaTest::SigningKey shipped, added;
    ASSERT_TRUE(shipped.install(dir.filePath("share")));
    ASSERT_TRUE(added.install(dir.filePath("etc"), "admin.pub"));
    // Has no .pub ending, so it must yield neither a key nor a problem.
    ASSERT_TRUE(KivaTest::SigningKey::writeFile(dir.filePath("etc/notes.txt"), "not a key file name"));
    // Has the right ending but stops after the comment line, with no key following it.
    ASSERT_TRUE(KivaTest::SigningKey::writeFile(dir.filePath("etc/broken.pub"), "untrusted comment: x\n"));

    // The missing folder comes last and adds no problem: a folder that is not there is no fault.
    const PackageTrust::Keys keys =
        PackageTrust::loadKeys({dir.filePath("share"), dir.filePath("etc"), dir.filePath("missing")}, kMe);
    ASSERT_EQ(keys.keys.size(), 2);
    // The keys come in the order the folders were passed, share before etc.
    EXPECT_EQ(keys.keys[0].keyId, shipped.publicKey.keyId);
    EXPECT_EQ(keys.keys[1].keyId, added.publicKey.keyId);
    // Matches the three names ending in .pub, broken.pub included, not the two keys that loaded.
    EXPECT_EQ(keys.files.size(), 3);
    ASSERT_EQ(keys.problems.size(), 1);
    // Only the beginning is compared, as the particular reason follows it.
    EXPECT_TRUE(keys.problems[0].startsWith(dir.filePath("etc/broken.pub") + ": not a minisign public key"));
    EXPECT_TRUE(keys.installed());
    EXPECT_FALSE(PackageTrust::loadKeys({dir.filePath("missing")}, kMe).installed());
}

// Each test starts from a package that passes: one good key in the key folder and a package signed
// with it. A refusal can then only come from what the test changes afterwards.
class PlantedKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mMaker.install(keys()));
        mPackage = mDir.filePath("kivaupdate.cab");
        ASSERT_TRUE(UpdaterTest::Package().write(mPackage));
        // Signed after it is written, because the signature covers the finished file; this puts
        // kivaupdate.cab.minisig beside the package, which some tests remove again.
        ASSERT_TRUE(mMaker.signPackage(mPackage, 0x01020304));
    }

    // Without a name this is the key folder itself, otherwise a path inside it. Neither has to
    // exist.
    QString keys(const QString& name = QString()) const
    {
        return name.isEmpty() ? mDir.filePath("keys") : mDir.filePath("keys/" + name);
    }

    QTemporaryDir mDir;
    KivaTest::SigningKey mMaker;
    QString mPackage;
};

// Each case plants one wrong thing beside or in place of the good key. The package keeps its valid
// signature throughout, so the refusal shows that one bad entry outweighs a good key.
TEST_F(PlantedKeyTest, AnythingButAKeyOnlyItsOwnerCanChangeRefusesEveryPackage)
{
    const KivaTest::SigningKey stranger;
    // Sets the mode after the file exists, since the umask may strip write bits at creation but
    // does not apply to chmod. An ASSERT inside a lambda leaves only the lambda, not the test.
    const auto chmod = [](const QString& path, mode_t mode) { ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), mode), 0); };
    const struct {
        const char* name;
        std::function<void()> plant;
        // Compared as a prefix, so a case may stop before the part that gives the detailed reason.
        QString problem; // the one sentence loadKeys names
    } cases[] = {
        {"symbolic link to a key others can write",
         [&] {
             // The target holds a real key and lies outside the key folder. The expected problem
             // names the link and not the target's mode 0666, so the link is judged without being
             // followed.
             ASSERT_TRUE(stranger.install(mDir.filePath("shared"), "swapped.pub"));
             chmod(mDir.filePath("shared/swapped.pub"), 0666);
             ASSERT_TRUE(QFile::link(mDir.filePath("shared/swapped.pub"), keys("link.pub")));
         },
         keys("link.pub") + ": a symbolic link, not a key file"},
        {"dangling symbolic link", [&] { ASSERT_TRUE(QFile::link(mDir.filePath("gone"), keys("gone.pub"))); },
         keys("gone.pub") + ": a symbolic link, not a key file"},
        {"symbolic link of another name", [&] { ASSERT_TRUE(QFile::link(mPackage, keys("README"))); },
         keys("README") + ": a symbolic link, not a key file"},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(keys("fifo.pub").toLocal8Bit().constData(), 0644), 0); },
         keys("fifo.pub") + ": a FIFO, not a key file"},
        {"folder", [&] { ASSERT_TRUE(QDir().mkpath(keys("old.pub"))); }, keys("old.pub") + ": a folder, not a key file"},
        {"folder of another name", [&] { ASSERT_TRUE(QDir().mkpath(keys("old"))); }, keys("old") + ": a folder, not a key file"},
        {"hidden key", [&] { ASSERT_TRUE(stranger.install(keys(), ".x.pub")); },
         keys(".x.pub") + ": a hidden file, not a key file (a key's name does not start with a dot)"},
        {"key others can write",
         [&] {
             // In 0646 the group may only read and everyone else may write; the next case, 0664,
             // is the reverse. Together they show that either write bit alone is enough.
             ASSERT_TRUE(stranger.install(keys(), "other.pub"));
             chmod(keys("other.pub"), 0646);
         },
         keys("other.pub") + ": writable by others than its owner (mode 0646)"},
        {"key its group can write",
         [&] {
             ASSERT_TRUE(stranger.install(keys(), "group.pub"));
             chmod(keys("group.pub"), 0664);
         },
         keys("group.pub") + ": writable by others than its owner (mode 0664)"},
        {"no key", [&] { ASSERT_TRUE(KivaTest::SigningKey::writeFile(keys("broken.pub"), "untrusted comment: x\n")); },
         keys("broken.pub") + ": not a minisign public key: "},
        {"too large", [&] { ASSERT_TRUE(KivaTest::SigningKey::writeFile(keys("big.pub"), QByteArray(1 << 20, 'k'))); },
         keys("big.pub") + ": not a minisign public key: too large"},
        {"folder others can write", [&] { chmod(keys(), 0777); }, keys() + ": writable by others than its owner (mode 0777)"},
        {"folder that is a symbolic link",
         [&] {
             // The folder is moved away and linked from its old place, so the good key can still
             // be reached through the link; the folder is refused for being a link.
             ASSERT_TRUE(QDir(keys()).rename(keys(), mDir.filePath("real")));
             ASSERT_TRUE(QFile::link(mDir.filePath("real"), keys()));
         },
         keys() + ": a symbolic link, not a key folder"},
        {"file where the folder should be",
         [&] {
             // The folder has to go first, as the file takes its very path.
             ASSERT_TRUE(QDir(keys()).removeRecursively());
             ASSERT_TRUE(KivaTest::SigningKey::writeFile(keys(), "x"));
         },
         keys() + ": a regular file, not a key folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last cases leave a link or a regular file at this path, which must go before the
        // recursive removal: that one could otherwise work through the link on the folder behind
        // it. On a real folder this call fails and the next line does the work, so neither result
        // is checked.
        QFile::remove(keys());
        QDir(keys()).removeRecursively();
        // The places outside the key folder that single cases create are cleared too, so no case
        // finds what an earlier one left.
        QDir(mDir.filePath("real")).removeRecursively();
        QDir(mDir.filePath("shared")).removeRecursively();
        ASSERT_TRUE(mMaker.install(keys()));
        // Proves that the package passes just before the planting; without it, a case could be
        // refused for some leftover and still look right.
        ASSERT_TRUE(PackageTrust::check(mPackage, PackageTrust::loadKeys({keys()}, kMe)).verified);

        c.plant();
        // Loaded anew, because Keys holds what the folder contained at the time of the call.
        const PackageTrust::Keys loaded = PackageTrust::loadKeys({keys()}, kMe);
        const PackageTrust::Verdict verdict = PackageTrust::check(mPackage, loaded);
        EXPECT_TRUE(verdict.refused);
        EXPECT_FALSE(verdict.verified);
        const std::string problems = loaded.problems.join('\n').toStdString();
        // One planted thing gives one problem; a second would mean that the same entry was
        // reported twice or that the good key was blamed as well.
        EXPECT_EQ(loaded.problems.size(), 1) << problems;
        // The emptiness test guards the index, since the failed expectation above does not end the
        // test.
        EXPECT_TRUE(!loaded.problems.isEmpty() && loaded.problems[0].startsWith(c.problem)) << problems;
        EXPECT_EQ(verdict.keyProblems, loaded.problems);
        EXPECT_EQ(verdict.text, "no package is accepted while the trusted key folders hold what is not a trusted key: "
                                    + loaded.problems.join("; "));
    }
}

// Alone in the folder, what is no key still refuses, even a package nobody signed.
TEST_F(PlantedKeyTest, WhatIsNoKeyRefusesEvenWithoutAKey)
{
    // Leaves an empty key folder and an unsigned package.
    ASSERT_TRUE(QFile::remove(keys("maker.pub")));
    ASSERT_TRUE(QFile::remove(mPackage + ".minisig"));
    // With neither keys nor problems there is nothing to hold the package to, so it is not
    // refused. This is the state the FIFO below must change.
    EXPECT_FALSE(PackageTrust::check(mPackage, PackageTrust::loadKeys({keys()}, kMe)).refused);
    // Takes the very name of the removed key. Opening a FIFO for reading normally waits for a
    // writer, so a loader that opened it before looking at its type could hang here.
    ASSERT_EQ(::mkfifo(keys("maker.pub").toLocal8Bit().constData(), 0644), 0);
    const PackageTrust::Verdict verdict = PackageTrust::check(mPackage, PackageTrust::loadKeys({keys()}, kMe));
    EXPECT_TRUE(verdict.refused);
    EXPECT_EQ(verdict.keyProblems, QStringList{keys("maker.pub") + ": a FIFO, not a key file"});
}

// Tests run as one user, so the owner the keys must have is the one that differs.
TEST_F(PlantedKeyTest, KeysAndFoldersOfAnotherOwnerRefuseEveryPackage)
{
    // Any number other than the user's own will do; no such account has to exist, as it is only
    // compared and printed.
    const unsigned int other = kMe + 1;
    const QString name = kMe == 0 ? QStringLiteral("root") : QStringLiteral("user %1").arg(kMe);
    const PackageTrust::Keys loaded = PackageTrust::loadKeys({keys()}, other);
    // The folder comes first and its key after it, so loading goes on past a bad folder and
    // reports both. For user 1000 the first ends in "owned by user 1000, not by user 1001"; user 0
    // is shown as root.
    EXPECT_EQ(loaded.problems, QStringList({keys() + ": owned by " + name + ", not by user " + QString::number(other),
                                            keys("maker.pub") + ": owned by " + name + ", not by user "
                                                + QString::number(other)}));
    EXPECT_TRUE(PackageTrust::check(mPackage, loaded).refused);
}

// Regular files not named *.pub are left alone, so a folder may keep its notes.
TEST_F(PlantedKeyTest, OtherRegularFilesAreLeftAlone)
{
    ASSERT_TRUE(KivaTest::SigningKey::writeFile(keys("README"), "keys trusted here"));
    // Hidden, but not ending in .pub, so it is ignored where .x.pub is refused.
    ASSERT_TRUE(KivaTest::SigningKey::writeFile(keys(".maker.pub.swp"), "x"));
    // Writable by everyone, which would refuse a .pub file; for a file that is no key the mode
    // does not matter.
    ASSERT_EQ(::chmod(keys("README").toLocal8Bit().constData(), 0666), 0);
    const PackageTrust::Keys loaded = PackageTrust::loadKeys({keys()}, kMe);
    EXPECT_TRUE(loaded.problems.isEmpty()) << loaded.problems.join('\n').toStdString();
    EXPECT_TRUE(PackageTrust::check(mPackage, loaded).verified);
}

// A signature that exists but cannot be read is told apart from one that is missing, and refuses
// the package although its key is trusted.
TEST_F(PlantedKeyTest, ASignatureFileThatCannotBeReadRefusesThePackage)
{
    ASSERT_TRUE(QFile::remove(mPackage + ".minisig"));
    // A folder under the signature's name exists yet cannot be read as a file, and this works for
    // root too, whom file modes would not stop.
    ASSERT_TRUE(QDir().mkpath(mPackage + ".minisig"));
    const PackageTrust::Verdict verdict = PackageTrust::check(mPackage, PackageTrust::loadKeys({keys()}, kMe));
    EXPECT_TRUE(verdict.refused);
    // The message gives the file name alone, though the package was passed with its whole path;
    // the system's reason follows the colon.
    EXPECT_TRUE(verdict.text.startsWith("the signature file kivaupdate.cab.minisig cannot be read: "))
        << verdict.text.toStdString();
}

// A refused kivaupdate.cab does not stop a good .kivaupdate.cab from being used, as a damaged one
// never did; when neither passes, the first refusal is the reason given.
TEST(PackageTrust, OpenTriesBothNamesAndKeepsTheFirstRefusal)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    // An empty path makes open look for its two names in the working folder, so the test has to
    // move there.
    QDir::setCurrent(dir.path());
    const KivaTest::SigningKey key;
    // Filled by hand rather than loaded, so no key folder and none of its checks take part.
    PackageTrust::Keys keys;
    keys.keys << key.publicKey;
    keys.files << "maker.pub";
    ASSERT_TRUE(UpdaterTest::Package().write("kivaupdate.cab"));
    ASSERT_TRUE(UpdaterTest::Package().write(".kivaupdate.cab"));

    cQPackage package(UpdaterPackage::kTag, UpdaterPackage::kName);
    PackageTrust::Verdict verdict;
    // Neither package is signed yet, so both names are tried and both fail; the empty result means
    // that nothing was opened.
    EXPECT_EQ(PackageTrust::open(package, QString(), keys, verdict), QString());
    EXPECT_TRUE(verdict.refused);
    // Names kivaupdate.cab, the first one tried, though .kivaupdate.cab was refused after it.
    EXPECT_EQ(verdict.text, "no signature file kivaupdate.cab.minisig");
    EXPECT_FALSE(package.IsOpen());

    // Only the second name gets a signature; the first goes on being refused.
    ASSERT_TRUE(key.signPackage(".kivaupdate.cab", 0x01020304));
    // The same verdict object is passed again and must now describe the package that was opened,
    // not the earlier refusal.
    EXPECT_EQ(PackageTrust::open(package, QString(), keys, verdict), ".kivaupdate.cab");
    EXPECT_TRUE(verdict.verified);
    EXPECT_EQ(verdict.keyId, key.id());
    // The working folder belongs to the whole process, so it is put back for the tests that follow
    // and before the temporary folder is deleted.
    QDir::setCurrent(previous);
}

// A stop asked for while the package is being read ends the read: nothing is opened.
TEST(PackageTrust, AStopWhileThePackageIsReadOpensNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("kivaupdate.cab");
    ASSERT_TRUE(UpdaterTest::Package().write(path));
    cQPackage package(UpdaterPackage::kTag, UpdaterPackage::kName);
    PackageTrust::Verdict verdict;
    int asked = 0;
    // The callback counts its calls and says stop at the very first one.
    EXPECT_EQ(PackageTrust::open(package, path, PackageTrust::Keys(), verdict, {}, [&asked] { return ++asked > 0; }),
              QString());
    // Once told to stop, open does not ask again, nor does it go on to the next step.
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(package.IsOpen());
    // The same unsigned package with the same empty keys opens when nobody stops it, so the stop
    // alone caused the empty result above.
    EXPECT_EQ(PackageTrust::open(package, path, PackageTrust::Keys(), verdict, {}, [] { return false; }), path);
    EXPECT_TRUE(package.IsOpen());
}

// First the newest version is taken from the journal, then packages are held against it for
// several drives.
TEST(PackageTrust, OlderOnlyCountsSuccessfulUpdatesOfThatDriveWhileKeysAreInstalled)
{
    const auto entry = [](const char* drive, int version, int result) {
        UpdateJournal::Entry e;
        e.drive = drive;
        e.packageVersion = version;
        e.result = result;
        return e;
    };
    // Drive A has successes at 1.0.0 and 1.2.0 and a failure at 1.5.0 between them, so 1.2.0 is
    // its newest. Drive B's version has the top bit set and is negative as an int, which sets up
    // the unsigned comparison.
    const QList<UpdateJournal::Entry> history{entry("A", 0x01000000, 0), entry("A", 0x01050000, -2),
                                              entry("B", int(0x90000000), 0), entry("A", 0x01020000, 0)};
    EXPECT_EQ(PackageTrust::newestInstalled(history, "A"), 0x01020000);
    // -1 means no successful update. Compared unsigned it would be 0xFFFFFFFF, newer than every
    // package, so it has to be recognised before versions are compared; drive C below covers that.
    EXPECT_EQ(PackageTrust::newestInstalled(history, "C"), -1);

    PackageTrust::Verdict trusted;
    // The only field set: the rule on older packages depends on keys being installed, not on this
    // package being verified.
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
        // A problem is a text and an empty one means none. For drive B, 0x7F000000 is below
        // 0x90000000 unsigned and so older; as signed numbers it would be the newer one.
        EXPECT_EQ(!PackageTrust::olderProblem(trusted, c.version, history, c.drive).isEmpty(), c.refused)
            << c.drive << " " << c.version;
    }
    // Each byte of the version is one part: 0x01010000 reads as 1, 1, 0 and build 0.
    EXPECT_EQ(PackageTrust::olderProblem(trusted, 0x01010000, history, "A"),
              "package 1.1.0 (build 0) is older than 1.2.0 (build 0), which this computer installed on drive A");
    // The same older package on the same drive gives no problem under a default verdict, which has
    // no keys installed.
    EXPECT_TRUE(PackageTrust::olderProblem(PackageTrust::Verdict(), 0x01010000, history, "A").isEmpty());
}

} // namespace
