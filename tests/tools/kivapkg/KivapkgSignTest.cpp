// kivapkg's keys and signatures, checked both ways against the minisign tool.
#include "GeneratedIODevice.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// What one finished program left behind. The code is -1 for a crash, which none of the tests
// accept as a result.
struct Outcome
{
    int code = -1;
    QString out;
    QString err;
};

class KivapkgSignTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mDir.isValid());
        mMinisign = QStandardPaths::findExecutable(QStringLiteral("minisign"));
        ASSERT_FALSE(mMinisign.isEmpty()) << "minisign is not installed (scripts/setup installs it)";
        ASSERT_TRUE(KivaTest::writeGeneratedFile(path("toolpart.img"), KivaTest::Content::Mixed, 300000));
        ASSERT_EQ(kivapkg({"create", "kivaupdate.cab", "--version", "1.2.3.4", "--file", "ToolPart=toolpart.img"}).code, 0);
        // Taken after create has written the package, because comment() puts this size into the
        // expected trusted comment. Signing writes a separate .minisig file, so the size stays
        // valid through a test.
        mSize = QFileInfo(path("kivaupdate.cab")).size();
    }

    // Runs a program in the test's folder; `input` is its standard input (a password for
    // --password-fd 0), closed after.
    Outcome run(const QString& program, const QStringList& arguments, const QByteArray& input = QByteArray())
    {
        // The input is queued and the channel then closed, so a program that reads its standard
        // input meets the end of it instead of waiting until the time limit. Arguments can name
        // files relative to the test's folder.
        QProcess process;
        process.setWorkingDirectory(mDir.path());
        process.start(program, arguments);
        process.write(input);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(120000)) << arguments.join(' ').toStdString();
        Outcome result;
        result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }
    Outcome kivapkg(const QStringList& arguments, const QByteArray& input = QByteArray())
    {
        return run(QStringLiteral(KIVAPKG_PATH), arguments, input);
    }
    Outcome minisign(const QStringList& arguments) { return run(mMinisign, arguments); }

    QString path(const QString& name) const { return mDir.filePath(name); }
    QString comment() const { return QStringLiteral("kiva-updater package 1.2.3.4 size %1").arg(mSize); }

    // The key id minisign wrote into a public key's comment.
    // The key id named in a public key file's first line, as 16 hex digits: the minisign tool
    // leaves out leading zeros there, we do not.
    QString keyIdOf(const QString& publicKey)
    {
        QFile file(path(publicKey));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        // Takes the last word of the line and pads it on the left: a line ending in "12AB" gives
        // "00000000000012AB", the form kivapkg prints.
        return QString::fromLatin1(file.readLine()).trimmed().section(' ', -1).rightJustified(16, QLatin1Char('0'));
    }

    QTemporaryDir mDir;
    QString mMinisign;
    qint64 mSize = 0;
};

TEST_F(KivapkgSignTest, SignedByMinisignVerifiedByUs)
{
    // The -W option makes a key without a password, so that neither this call nor the later
    // signing stops to ask for one.
    ASSERT_EQ(minisign({"-G", "-W", "-p", "maker.pub", "-s", "maker.key"}).code, 0);
    const Outcome signedByTool = minisign({"-S", "-s", "maker.key", "-m", "kivaupdate.cab", "-t", comment()});
    ASSERT_EQ(signedByTool.code, 0) << signedByTool.err.toStdString();

    // No signature file is named: kivapkg finds the one minisign wrote beside the package. The key
    // id, version and size in its answer are then compared with values the test worked out by
    // itself.
    const Outcome verified = kivapkg({"verify", "kivaupdate.cab", "--key", "maker.pub", "-q"});
    EXPECT_EQ(verified.code, 0) << verified.err.toStdString();
    EXPECT_TRUE(verified.out.contains(QStringLiteral("Signature  good: key %1, package 1.2.3.4, %2 bytes")
                                          .arg(keyIdOf("maker.pub"))
                                          .arg(mSize)))
        << verified.out.toStdString();

    // Given no public key, info can only report what the signature file says: the key id and the
    // trusted comment.
    const Outcome info = kivapkg({"info", "kivaupdate.cab"});
    EXPECT_TRUE(info.out.contains("Signature  key " + keyIdOf("maker.pub") + ", \"" + comment() + "\""))
        << info.out.toStdString();

    // A signature in the legacy form, and one whose file changed since, are refused.
    ASSERT_EQ(minisign({"-S", "-l", "-s", "maker.key", "-m", "kivaupdate.cab", "-t", comment()}).code, 0);
    Outcome refused = kivapkg({"verify", "kivaupdate.cab", "--key", "maker.pub", "-q"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.err.contains("legacy form")) << refused.err.toStdString();

    // Signs in the current form again, so that the next refusal comes from the changed byte and
    // not from the legacy signature.
    ASSERT_EQ(minisign({"-S", "-s", "maker.key", "-m", "kivaupdate.cab", "-t", comment()}).code, 0);
    QFile package(path("kivaupdate.cab"));
    // Opened for reading and writing, because opening for writing alone would truncate the file.
    // One byte in the middle is overwritten and the length stays mSize, so the size in the trusted
    // comment still agrees and only the signature can tell.
    ASSERT_TRUE(package.open(QIODevice::ReadWrite));
    package.seek(mSize / 2);
    package.putChar('\x5A');
    package.close();
    refused = kivapkg({"verify", "kivaupdate.cab", "--key", "maker.pub", "-q"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.err.contains("the signature does not match the file")) << refused.err.toStdString();
    // The same refusal under --json: the document goes to standard output, and its reason must be
    // the very sentence standard error shows after "kivapkg: ".
    refused = kivapkg({"verify", "kivaupdate.cab", "--key", "maker.pub", "-q", "--json"});
    const QJsonObject failure = QJsonDocument::fromJson(refused.out.toUtf8()).object();
    EXPECT_EQ(failure["outcome"].toString(), "bad-signature") << refused.out.toStdString();
    EXPECT_EQ(failure["exitCode"].toInt(), 2);
    EXPECT_EQ(failure["schema"].toInt(), 1);
    EXPECT_EQ(refused.err.toStdString(), ("kivapkg: " + failure["reason"].toString() + "\n").toStdString());
}

TEST_F(KivapkgSignTest, SignedByUsAcceptedByMinisign)
{
    // Our key pair, encrypted with a password given on a file descriptor.
    Outcome made = kivapkg({"keygen", "--public-key", "ours.pub", "--secret-key", "ours.key", "--password-fd", "0"},
                           "a long password\n");
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    // Neither the group nor others may read the secret key file, although it is encrypted.
    EXPECT_EQ(QFileInfo(path("ours.key")).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // A wrong password is exit code 1, and no signature file may be left that could be taken for a
    // finished one.
    Outcome wrong = kivapkg({"sign", "kivaupdate.cab", "--secret-key", "ours.key", "--password-fd", "0"}, "not it\n");
    EXPECT_EQ(wrong.code, 1);
    EXPECT_TRUE(wrong.err.contains("wrong password")) << wrong.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("kivaupdate.cab.minisig")));

    const Outcome signedByUs =
        kivapkg({"sign", "kivaupdate.cab", "--secret-key", "ours.key", "--password-fd", "0"}, "a long password\n");
    ASSERT_EQ(signedByUs.code, 0) << signedByUs.err.toStdString();
    EXPECT_FALSE(signedByUs.out.contains("a long password"));
    // minisign looks for kivaupdate.cab.minisig by default, so this also checks the name kivapkg
    // gave the signature. The trusted comment it prints must match comment(), which ties the
    // signature to this version and size.
    const Outcome accepted = minisign({"-V", "-p", "ours.pub", "-m", "kivaupdate.cab"});
    EXPECT_EQ(accepted.code, 0) << accepted.err.toStdString();
    EXPECT_TRUE(accepted.out.contains("Trusted comment: " + comment())) << accepted.out.toStdString();

    // A secret key minisign made signs as well.
    ASSERT_EQ(minisign({"-G", "-W", "-p", "tool.pub", "-s", "tool.key"}).code, 0);
    // The key has no password, so none is passed. The new signature replaces the one made with
    // ours.key, which is why ours.pub must fail two lines below.
    ASSERT_EQ(kivapkg({"sign", "kivaupdate.cab", "--secret-key", "tool.key"}).code, 0);
    EXPECT_EQ(minisign({"-V", "-p", "tool.pub", "-m", "kivaupdate.cab"}).code, 0);
    EXPECT_EQ(minisign({"-V", "-p", "ours.pub", "-m", "kivaupdate.cab"}).code, 1) << "another key signed it now";
}

TEST_F(KivapkgSignTest, InfoSaysWhetherAndByWhomThePackageIsSigned)
{
    Outcome info = kivapkg({"info", "kivaupdate.cab"});
    EXPECT_TRUE(info.out.contains("Signature  none (unsigned)")) << info.out.toStdString();
    // JSON null is demanded, not just an absent key: Qt gives an undefined value for a key that is
    // missing, and isNull() is false for that.
    info = kivapkg({"info", "kivaupdate.cab", "--json"});
    EXPECT_TRUE(QJsonDocument::fromJson(info.out.toUtf8()).object()["signature"].isNull()) << info.out.toStdString();

    ASSERT_EQ(kivapkg({"keygen", "--public-key", "k.pub", "--secret-key", "k.key", "--no-password"}).code, 0);
    ASSERT_EQ(kivapkg({"sign", "kivaupdate.cab", "--secret-key", "k.key"}).code, 0);
    info = kivapkg({"info", "kivaupdate.cab", "--json"});
    const QJsonObject signature = QJsonDocument::fromJson(info.out.toUtf8()).object()["signature"].toObject();
    EXPECT_EQ(signature["keyId"].toString(), keyIdOf("k.pub"));
    EXPECT_EQ(signature["trustedComment"].toString(), comment());
}

TEST_F(KivapkgSignTest, KeygenKeepsExistingKeysUnlessForced)
{
    ASSERT_EQ(kivapkg({"keygen", "--public-key", "k.pub", "--secret-key", "k.key", "--no-password"}).code, 0);
    // The key id stands for the whole pair here: unchanged after the refused keygen, different
    // after the forced one.
    const QString first = keyIdOf("k.pub");
    const Outcome kept = kivapkg({"keygen", "--public-key", "k.pub", "--secret-key", "k.key", "--no-password"});
    EXPECT_EQ(kept.code, 3);
    EXPECT_TRUE(kept.err.contains("exists; give --force")) << kept.err.toStdString();
    EXPECT_EQ(keyIdOf("k.pub"), first);
    ASSERT_EQ(kivapkg({"keygen", "--public-key", "k.pub", "--secret-key", "k.key", "--no-password", "--force"}).code, 0);
    EXPECT_NE(keyIdOf("k.pub"), first);

    // No terminal to ask the password on, and none given.
    const Outcome noPassword = kivapkg({"keygen", "--public-key", "p.pub", "--secret-key", "p.key"});
    // Having no password is an error, not a silent choice of an unencrypted key, and no secret key
    // file may be left; --no-password is the way to ask for that.
    EXPECT_EQ(noPassword.code, 1);
    EXPECT_FALSE(QFileInfo::exists(path("p.key")));
}

} // namespace
