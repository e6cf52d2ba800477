// kivaupdate and signed packages: what a trusted key accepts and refuses, what the key folders
// may hold, and packages older than the one installed.
#include "KivaupdateFixture.h"

#include "SigningKey.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <functional>

namespace {

using namespace KivaupdateTesting;

// Each test starts from one simulated drive and one unsigned package, then signs or damages the
// package, fills the key folder or the history, and runs the tool. The outcome is read from the
// exit code, the tool's words, the JSON object and the drive's partition. Trust is decided by what
// lies in keyFolder() at the time of a run, so keys have to be installed before the run they
// should affect. Tests about older packages call installNewer() first, because the comparison
// rests on the history entry that update leaves behind.
class KivaupdateSignatureTest : public KivaupdateTest
{
protected:
    void SetUp() override
    {
        drives(1);
        // The length is 197385 bytes, which is 385 blocks of 512 bytes and 265 more, so the image
        // ends inside a block. Tests therefore compare the partition's first mImage.size() bytes
        // and not whole blocks.
        mImage = UpdaterTest::image(3 * 65536 + 777, 5);
        package(UpdaterTest::stream(mImage));
        mPackage = mDir.filePath("kivaupdate.cab");
    }

    // Lies inside the simulator's directory. Until a test puts a key here, the tool has no trusted
    // key and uses unsigned packages as well.
    QString keyFolder() const { return QString::fromStdString(mSim->directory()) + "/keys"; }

    // A refused package: exit 2 with the reason in words, and the drive not touched at all. The
    // JSON object goes to refusal when asked for.
    void expectRefused(const QStringList& arguments, const QString& words, const QString& outcome = "signature",
                       QJsonObject* refusal = nullptr)
    {
        // Taken before the run instead of expecting zeros, since installNewer() may already have
        // written an image that the refusal must leave in place.
        const QByteArray before = partition(0);
        const Outcome o = run(arguments + QStringList{"--drive", "0", "--yes", "--json"});
        EXPECT_EQ(o.code, 2) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(words)) << o.err.toStdString();
        const QList<QJsonObject> lines = jsonLines(o.out);
        // A fatal assertion leaves this helper but not the calling test, so refusal can still be
        // empty when the caller looks at it.
        ASSERT_EQ(lines.size(), 1) << o.out.toStdString();
        if (refusal)
            *refusal = lines[0];
        EXPECT_EQ(lines[0]["outcome"].toString(), outcome);
        EXPECT_TRUE(lines[0]["reason"].toString().contains(words)) << lines[0]["reason"].toString().toStdString();
        EXPECT_EQ(lines[0]["exitCode"].toInt(), 2);
        // A package refused for its signature is turned away before the drive gets a single
        // command. A refusal as "older" depends on which drive it is, and follows an update that
        // already sent commands, so the log is not checked there.
        if (outcome == "signature")
            EXPECT_TRUE(mSim->commands(0).empty());
        EXPECT_EQ(partition(0), before);
        // Still mounted means that the refusal came before the volumes were ejected. It also means
        // that a test which has updated the drive must mount them again before calling this.
        EXPECT_TRUE(volumesMounted(0));
    }

    // A negative position counts from the end: -1 in a file of 1000 bytes is byte 999.
    static void flipByte(const QString& path, qint64 at)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(at < 0 ? file.size() + at : at);
        char byte = 0;
        file.getChar(&byte);
        // Reading the byte moved the position past it, so the position is set back to overwrite
        // the same byte. The file keeps its length, which leaves the content as the one thing that
        // no longer matches the signature.
        file.seek(at < 0 ? file.size() + at : at);
        // Exclusive or with 0x20 inverts one bit, so the byte differs whatever it was: 0x4D
        // becomes 0x6D, and 0x6D becomes 0x4D.
        file.putChar(char(byte ^ 0x20));
    }

    // Updates drive 0 with a signed package 1.2.3.5, then mounts its volumes again as after the
    // drive's restart.
    void installNewer()
    {
        UpdaterTest::Package newer;
        // One byte for each part of the version: 0x01020305 is 1.2.3 (build 5), one build above
        // the 0x01020304 that mPackage carries.
        newer.version = 0x01020305;
        newer.toolPart = UpdaterTest::stream(UpdaterTest::image(70000, 9));
        ASSERT_TRUE(newer.write(mDir.filePath("newer.cab")));
        ASSERT_TRUE(mKey.signPackage(mDir.filePath("newer.cab"), 0x01020305));
        // The package is named by its path, so mPackage stays as it was for the older update that
        // follows. The run has to succeed and be recorded, or there is nothing for the older
        // package to be compared with.
        const Outcome o = run({"--package", mDir.filePath("newer.cab"), "--drive", "0", "--yes"});
        ASSERT_EQ(o.code, 0) << o.err.toStdString();
        std::string error;
        // The update leaves the volumes ejected, and expectRefused() expects them mounted after
        // its run.
        ASSERT_TRUE(mSim->store().setMounted(0, true, error)) << error;
    }

    QByteArray mImage;
    QString mPackage;
    // Trusted only once install() has put its public half into keyFolder(); until then a signature
    // by it is reported but not checked.
    KivaTest::SigningKey mKey;
};

TEST_F(KivaupdateSignatureTest, ASignedPackageUpdatesTheDrive)
{
    ASSERT_TRUE(mKey.install(keyFolder()));
    // The version given here goes into the signature's trusted comment and must be the package's
    // own, or the package is refused as signed for another version.
    ASSERT_TRUE(mKey.signPackage(mPackage, 0x01020304));
    const Outcome o = run({"--drive", "0", "--yes"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("Signature: signed by trusted key " + mKey.id())) << o.out.toStdString();
    EXPECT_EQ(partition(0).left(mImage.size()), mImage);
}

TEST_F(KivaupdateSignatureTest, PackagesTheKeyDidNotSignNeverReachTheDrive)
{
    // Never installed in this test, so its signatures are well formed but come from a key the tool
    // does not know.
    const KivaTest::SigningKey stranger;
    const QString signature = mPackage + ".minisig";
    // Measured while the package is whole. It stays right for all cases, because each round builds
    // the package again from the same image.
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
             // Signed before it is cut, so the trusted comment still gives the full size. The
             // refusal can then name both sizes, size and size - 1, instead of just saying that
             // the signature does not match.
             mKey.signPackage(mPackage, 0x01020304);
             QFile::resize(mPackage, size - 1);
         },
         QString("the signature is for package 1.2.3 (build 4) of %1 bytes, this file has %2 bytes").arg(size).arg(size - 1)},
        {"signature of another package",
         [&] {
             UpdaterTest::Package other;
             // As long as mImage but with other content, and signed below for the same version.
             // The words looked for are just "the signature", which fits a refusal over the size
             // as well as one over the content, but not the "no signature file" one.
             other.toolPart = UpdaterTest::stream(UpdaterTest::image(3 * 65536 + 777, 6));
             ASSERT_TRUE(other.write(mDir.filePath("other.cab")));
             mKey.signPackage(mDir.filePath("other.cab"), 0x01020304);
             // QFile::copy does not overwrite, so no file may be left under the target name.
             QFile::remove(signature);
             QFile::copy(mDir.filePath("other.cab.minisig"), signature);
         },
         "the signature"},
        {"signature for another version",
         [&] { KivaTest::SigningKey::writeSignature(mPackage, mKey.signatureOf(mPackage, PackageSignature::trustedComment(0x01020303, size))); },
         "the signature is for package 1.2.3 (build 3), this is 1.2.3 (build 4)"},
        {"unknown key", [&] { stranger.signPackage(mPackage, 0x01020304); },
         "signed by an unknown key (id " + stranger.id() + ")"},
        {"trusted comment changed",
         [&] {
             mKey.signPackage(mPackage, 0x01020304);
             QFile file(signature);
             file.open(QIODevice::ReadOnly);
             QByteArray text = file.readAll();
             file.close();
             // The signature over the package stays intact; what breaks is the second one, which
             // covers the trusted comment. The reason expected is that broken signature and not a
             // wrong version, so the comment's text must not be believed before it is verified.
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
    // Without an installed key even the unsigned package would be used, and no case would be
    // refused.
    ASSERT_TRUE(mKey.install(keyFolder()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        package(UpdaterTest::stream(mImage));
        // Building the package again undoes the last round's damage but leaves its signature file,
        // which would spoil the case that expects none.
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
             // The stranger's key is valid and also signs the package, so a tool that followed the
             // link would accept the update. Mode 0666 on the target is what lets another user
             // swap the key.
             ASSERT_TRUE(stranger.install(mDir.path(), "shared.pub"));
             ASSERT_EQ(::chmod(shared.toLocal8Bit().constData(), 0666), 0);
             ASSERT_TRUE(QFile::link(shared, keyFolder() + "/maker.pub"));
         },
         &stranger, keyFolder() + "/maker.pub: a symbolic link, not a key file"},
        {"hidden key", [&] { ASSERT_TRUE(stranger.install(keyFolder(), ".x.pub")); }, &stranger,
         keyFolder() + "/.x.pub: a hidden file, not a key file"},
        {"no key beside the maker's",
         [&] {
             // The maker's key is good and signs the package here, yet the broken file beside it
             // is enough to refuse.
             ASSERT_TRUE(mKey.install(keyFolder()));
             ASSERT_TRUE(KivaTest::SigningKey::writeFile(keyFolder() + "/broken.pub", "untrusted comment: key\nnot a key\n"));
         },
         &mKey, keyFolder() + "/broken.pub: not a minisign public key"},
        {"key others can write beside the maker's",
         [&] {
             ASSERT_TRUE(mKey.install(keyFolder()));
             ASSERT_TRUE(stranger.install(keyFolder(), "added.pub"));
             // Both keys are readable and the maker's matches the package; the mode of the added
             // one is the sole reason to refuse.
             ASSERT_EQ(::chmod((keyFolder() + "/added.pub").toLocal8Bit().constData(), 0666), 0);
         },
         &mKey, keyFolder() + "/added.pub: writable by others than its owner (mode 0666)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(keyFolder() + "/maker.pub"); // a symbolic link, not what it names
        // Clears what the line before cannot remove, such as a folder named maker.pub, along with
        // keys under other names.
        QDir(keyFolder()).removeRecursively();
        // The package itself is not changed by any case and is kept, but a signature from an
        // earlier round would make an unsigned case a signed one.
        QFile::remove(mPackage + ".minisig");
        ASSERT_TRUE(QDir().mkpath(keyFolder()));
        // Set explicitly because the mode mkpath gives depends on the umask, and the folder's own
        // mode must not become a second problem.
        ASSERT_EQ(::chmod(keyFolder().toLocal8Bit().constData(), 0755), 0);
        c.plant();
        if (c.signer)
            ASSERT_TRUE(c.signer->signPackage(mPackage, 0x01020304));
        QJsonObject refusal;
        expectRefused({}, "no package is accepted while the trusted key folders hold what is not a trusted key: " + c.problem,
                      "signature", &refusal);
        const QJsonArray problems = refusal["keyProblems"].toArray();
        // Exactly one: a good maker's key in the same folder must not be listed as a problem.
        EXPECT_EQ(problems.size(), 1);
        // The check for an empty list is needed because the expectation above does not end the
        // test.
        EXPECT_TRUE(!problems.isEmpty() && problems[0].toString().startsWith(c.problem));
    }
}

// A key planted under the maker's key id, listed first, does not hide the maker's key.
TEST_F(KivaupdateSignatureTest, AKeyClaimingTheMakersIdDoesNotBlockTheMaker)
{
    KivaTest::SigningKey planted;
    // The id is copied but the key itself stays different. A package signed by the maker now names
    // an id that two keys share, so the tool has to try both: stopping at the first would report a
    // signature that does not match.
    planted.publicKey.keyId = mKey.publicKey.keyId;
    ASSERT_TRUE(planted.install(keyFolder(), "a-planted.pub"));
    ASSERT_TRUE(mKey.install(keyFolder()));
    ASSERT_TRUE(mKey.signPackage(mPackage, 0x01020304));
    const Outcome o = run({"--drive", "0", "--yes"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_EQ(partition(0).left(mImage.size()), mImage);
}

TEST_F(KivaupdateSignatureTest, WithoutAKeyPackagesAreUsedAndTheirSignatureReported)
{
    Outcome o = run({"--drive", "0", "--yes"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("Signature: unsigned")) << o.out.toStdString();

    // The same package again, now signed. Equal versions are not older, so this second update
    // needs no --allow-older although the first is in the history.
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
    EXPECT_TRUE(o.err.contains("package 1.2.3 (build 4) is older than 1.2.3 (build 5), which this computer installed on drive "
                               "KIVA100001")) << o.err.toStdString();
    QList<QJsonObject> lines = jsonLines(o.out);
    ASSERT_EQ(lines.size(), 1) << o.out.toStdString();
    EXPECT_EQ(lines[0]["outcome"].toString(), "older");
    EXPECT_TRUE(lines[0]["dryRun"].toBool());
    EXPECT_EQ(lines[0]["exitCode"].toInt(), 2);

    // The first dry run changed neither drive nor history, so the same comparison is made again
    // and the added option alone turns the refusal into "would-update".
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
    // Owner-only whatever the umask, since an update does not start when others could change its
    // records.
    history.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    UpdateJournal::Entry padding;
    padding.time = QDateTime::currentDateTimeUtc();
    // Another drive's name, so these entries take up room but have no part in the comparison for
    // KIVA100001.
    padding.drive = "KIVA-OTHER";
    padding.outcome = "success";
    // 1 << 20 characters make each line a little over 1 MiB, so 65 lines pass 64 MiB before the
    // entry that matters is added.
    padding.reason = QString(1 << 20, u'x');
    // Compact JSON holds no line break, so each entry is one line, and the closing newline lets
    // the tool's own entry start on a fresh one.
    const QByteArray line = QJsonDocument(UpdateJournal::toJson(padding)).toJson(QJsonDocument::Compact) + '\n';
    for (int i = 0; i < 65; ++i)
        history.write(line);
    // Closed before the tool runs, so that all the padding is on disk and the entry for build 5
    // comes after it, beyond the first 64 MiB.
    history.close();
    installNewer();

    ASSERT_TRUE(mKey.signPackage(mPackage, 0x01020304));
    expectRefused({}, "package 1.2.3 (build 4) is older than 1.2.3 (build 5), which this computer installed on drive KIVA100001", "older");
    const Outcome o = run({"--history"}, false);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(o.out.contains(QRegularExpression("  KIVA100001  package 1\\.2\\.3 \\(build 5\\)  success  \\d+ bytes written, verified")))
        << o.out.right(2000).toStdString();
    EXPECT_TRUE(o.err.contains("only its newest entries are shown")) << o.err.toStdString();
}

// A drive without a serial number is known to the history by its device name, and compared so.
TEST_F(KivaupdateSignatureTest, ADriveWithoutASerialIsComparedByItsDeviceName)
{
    // Replaces the drive from SetUp. This comes before the key is installed, because keyFolder()
    // is derived from the simulator's directory.
    drives(1, [](SimDescription& d) { d.drives[0].serial.clear(); });
    ASSERT_TRUE(mKey.install(keyFolder()));
    installNewer();
    ASSERT_TRUE(mKey.signPackage(mPackage, 0x01020304));
    // Read from the simulator's description, as the refusal must name the drive by the same device
    // name under which the newer update was recorded.
    const QString device = QString::fromStdString(mSim->description().drives[0].bsdName);
    expectRefused({}, "package 1.2.3 (build 4) is older than 1.2.3 (build 5), which this computer installed on drive " + device, "older");
}

TEST_F(KivaupdateSignatureTest, AnOlderPackageNeedsLeave)
{
    ASSERT_TRUE(mKey.install(keyFolder()));
    installNewer();

    ASSERT_TRUE(mKey.signPackage(mPackage, 0x01020304));
    // Besides the refusal, this shows that build 5's image is still on the drive when the next run
    // starts.
    expectRefused({}, "package 1.2.3 (build 4) is older than 1.2.3 (build 5), which this computer installed on drive KIVA100001", "older");
    const Outcome o = run({"--drive", "0", "--yes", "--allow-older"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    // mImage, at 197385 bytes, is longer than the 70000 bytes of the newer image, so this
    // comparison covers everything the newer update wrote.
    EXPECT_EQ(partition(0).left(mImage.size()), mImage);
}

} // namespace
