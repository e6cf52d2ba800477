// kivapkg's keys and signatures, checked both ways against the minisign tool, and the files it
// meets where keys and signatures should be.
#include "GeneratedIODevice.h"
#include "SigningKey.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using Outcome = KivaTest::ToolRun;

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
    Outcome run(const QString& program, const QStringList& arguments, const QByteArray& input = QByteArray(),
                int timeout = 120000)
    {
        return KivaTest::runTool(program, arguments, mDir.path(), input, timeout);
    }
    Outcome kivapkg(const QStringList& arguments, const QByteArray& input = QByteArray(), int timeout = 120000)
    {
        return run(QStringLiteral(KIVAPKG_PATH), arguments, input, timeout);
    }
    Outcome minisign(const QStringList& arguments) { return run(mMinisign, arguments); }

    QString path(const QString& name) const { return mDir.filePath(name); }
    QByteArray native(const QString& name) const { return QFile::encodeName(path(name)); }

    // A character device node of the test's own, with the null device's numbers (what is written
    // to it is discarded), so that no test writes near /dev. False where nodes cannot be made.
    bool makeDevice(const QString& name) const
    {
        return ::mknod(native(name).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    }
    bool makeFifo(const QString& name) const { return ::mkfifo(native(name).constData(), 0600) == 0; }
    // The type bits of what stands at the path, links not followed (S_IFCHR, S_IFIFO, ...); 0 for nothing.
    unsigned typeOf(const QString& name) const
    {
        struct stat status {};
        return ::lstat(native(name).constData(), &status) == 0 ? status.st_mode & S_IFMT : 0;
    }
    unsigned permissionsOf(const QString& name) const
    {
        struct stat status {};
        return ::lstat(native(name).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
    }
    // Makes the package's signature file a link to `target`.
    void linkSignatureTo(const QString& target)
    {
        QFile::remove(path("kivaupdate.cab.minisig"));
        ASSERT_TRUE(QFile::link(target, path("kivaupdate.cab.minisig")));
    }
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
    ASSERT_EQ(minisign({"-G", "-W", "-p", "maker.pub", "-s", "maker.key"}).code, 0);
    const Outcome signedByTool = minisign({"-S", "-s", "maker.key", "-m", "kivaupdate.cab", "-t", comment()});
    ASSERT_EQ(signedByTool.code, 0) << signedByTool.err.toStdString();

    const Outcome verified = kivapkg({"verify", "kivaupdate.cab", "--key", "maker.pub", "-q"});
    EXPECT_EQ(verified.code, 0) << verified.err.toStdString();
    EXPECT_TRUE(verified.out.contains(QStringLiteral("Signature  good: key %1, package 1.2.3 (build 4), %2 bytes")
                                          .arg(keyIdOf("maker.pub"))
                                          .arg(mSize)))
        << verified.out.toStdString();

    const Outcome info = kivapkg({"info", "kivaupdate.cab"});
    EXPECT_TRUE(info.out.contains("Signature  key " + keyIdOf("maker.pub") + ", \"" + comment() + "\""))
        << info.out.toStdString();

    // A signature in the legacy form, and one whose file changed since, are refused.
    ASSERT_EQ(minisign({"-S", "-l", "-s", "maker.key", "-m", "kivaupdate.cab", "-t", comment()}).code, 0);
    Outcome refused = kivapkg({"verify", "kivaupdate.cab", "--key", "maker.pub", "-q"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.err.contains("legacy form")) << refused.err.toStdString();

    ASSERT_EQ(minisign({"-S", "-s", "maker.key", "-m", "kivaupdate.cab", "-t", comment()}).code, 0);
    QFile package(path("kivaupdate.cab"));
    ASSERT_TRUE(package.open(QIODevice::ReadWrite));
    package.seek(mSize / 2);
    package.putChar('\x5A');
    package.close();
    refused = kivapkg({"verify", "kivaupdate.cab", "--key", "maker.pub", "-q"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.err.contains("the signature does not match the file")) << refused.err.toStdString();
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

// A device given as an output, or reached through a link, is written in place and stays a device;
// a secret key is never written into one, nor read from one.
TEST_F(KivapkgSignTest, DevicesStayDevices)
{
    if (!makeDevice("device"))
        GTEST_SKIP() << "device nodes cannot be made here (the tests run as root)";
    ASSERT_TRUE(QFile::link("device", path("device-link")));
    ASSERT_EQ(kivapkg({"keygen", "--public-key", "k.pub", "--secret-key", "k.key", "--no-password"}).code, 0);

    struct Case
    {
        const char* what;
        QStringList arguments;
        bool signatureToDevice; // kivaupdate.cab.minisig links to the device
        int code;
        const char* says; // on standard error
    };
    const Case cases[] = {
        {"keygen --force, the public key a link to a device",
         {"keygen", "--force", "--public-key", "device-link", "--secret-key", "new.key", "--no-password"}, false, 0,
         ""},
        {"sign, the signature a link to a device", {"sign", "kivaupdate.cab", "--secret-key", "k.key"}, true, 0, ""},
        {"keygen --force, the secret key a device",
         {"keygen", "--force", "--public-key", "p.pub", "--secret-key", "device-link", "--no-password"}, false, 3,
         "kivapkg: cannot write device-link: is a device or pipe, which cannot be kept readable by its owner alone"},
        {"sign, the secret key a device", {"sign", "kivaupdate.cab", "--secret-key", "device"}, false, 3,
         "kivapkg: device: is a device, not a regular file"},
    };
    for (const Case& c : cases) {
        if (c.signatureToDevice)
            linkSignatureTo("device");
        const Outcome r = kivapkg(c.arguments);
        EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << c.what << ": " << r.err.toStdString();
        EXPECT_EQ(typeOf("device"), unsigned(S_IFCHR)) << c.what << ": the device node was replaced";
        EXPECT_EQ(typeOf("device-link"), unsigned(S_IFLNK)) << c.what;
        if (c.signatureToDevice)
            EXPECT_EQ(typeOf("kivaupdate.cab.minisig"), unsigned(S_IFLNK)) << c.what;
    }
    EXPECT_EQ(permissionsOf("new.key"), 0600u);
    EXPECT_FALSE(QFileInfo::exists(path("p.pub"))) << "nothing is written when the secret key cannot be";
}

// A pipe given as an output, or reached through a link, receives the file and stays a pipe.
TEST_F(KivapkgSignTest, PipesReceiveKeysAndSignaturesInPlace)
{
    ASSERT_TRUE(makeFifo("pipe"));
    ASSERT_EQ(kivapkg({"keygen", "--public-key", "k.pub", "--secret-key", "k.key", "--no-password"}).code, 0);
    struct Case
    {
        const char* what;
        QStringList arguments;
        bool signatureToPipe;
        const char* received; // how what the pipe receives begins
    };
    const Case cases[] = {
        {"keygen --force, the public key a pipe",
         {"keygen", "--force", "--public-key", "pipe", "--secret-key", "new.key", "--no-password"}, false,
         "untrusted comment: minisign public key "},
        {"sign, the signature a link to a pipe", {"sign", "kivaupdate.cab", "--secret-key", "k.key"}, true,
         "untrusted comment: signature from kivapkg secret key\n"},
    };
    for (const Case& c : cases) {
        if (c.signatureToPipe)
            linkSignatureTo("pipe");
        // Opened for reading first, without waiting, so that kivapkg's writing end opens at once and
        // what it writes waits in the pipe.
        const int reader = ::open(native("pipe").constData(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const Outcome r = kivapkg(c.arguments);
        QByteArray received(4096, '\0');
        const ssize_t got = ::read(reader, received.data(), size_t(received.size()));
        ::close(reader);
        received.resize(got > 0 ? got : 0);
        EXPECT_EQ(r.code, 0) << c.what << ": " << r.err.toStdString();
        EXPECT_TRUE(received.startsWith(c.received)) << c.what << ": " << received.toStdString();
        EXPECT_EQ(typeOf("pipe"), unsigned(S_IFIFO)) << c.what << ": the pipe was replaced";
    }
}

// A key or signature file that is a pipe or a folder is refused with a sentence naming it, at once:
// nothing waits for a pipe's writer.
TEST_F(KivapkgSignTest, InputsThatAreNotFilesAreRefusedWithoutWaiting)
{
    ASSERT_TRUE(makeFifo("pipe"));
    ASSERT_TRUE(QDir(mDir.path()).mkdir("folder"));
    ASSERT_EQ(kivapkg({"keygen", "--public-key", "k.pub", "--secret-key", "k.key", "--no-password"}).code, 0);
    struct Case
    {
        const char* what;
        QStringList arguments;
        bool signatureIsPipe;
        int code;
        const char* says; // on standard output for info, on standard error otherwise
    };
    const Case cases[] = {
        {"sign --secret-key PIPE", {"sign", "kivaupdate.cab", "--secret-key", "pipe"}, false, 3,
         "kivapkg: pipe: is a FIFO, not a regular file"},
        {"sign --secret-key FOLDER", {"sign", "kivaupdate.cab", "--secret-key", "folder"}, false, 3,
         "kivapkg: folder: is a folder, not a regular file"},
        {"verify --key PIPE", {"verify", "kivaupdate.cab", "--key", "pipe", "-q"}, false, 3,
         "kivapkg: pipe: is a FIFO, not a regular file"},
        {"verify --key, the signature a pipe", {"verify", "kivaupdate.cab", "--key", "k.pub", "-q"}, true, 3,
         "kivapkg: kivaupdate.cab.minisig: is a FIFO, not a regular file"},
        {"info, the signature a pipe", {"info", "kivaupdate.cab"}, true, 0,
         "kivaupdate.cab.minisig cannot be read: is a FIFO, not a regular file"},
    };
    for (const Case& c : cases) {
        QFile::remove(path("kivaupdate.cab.minisig"));
        if (c.signatureIsPipe)
            ASSERT_TRUE(makeFifo("kivaupdate.cab.minisig"));
        const Outcome r = kivapkg(c.arguments, QByteArray(), 20000);
        EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err.toStdString();
        const QString& said = c.arguments.first() == "info" ? r.out : r.err;
        EXPECT_TRUE(said.contains(QLatin1String(c.says))) << c.what << ": " << said.toStdString();
    }
    EXPECT_EQ(typeOf("pipe"), unsigned(S_IFIFO));
}

// One file named for both keys (under any path) would keep only the public key: refused before
// anything is written.
TEST_F(KivapkgSignTest, KeygenRefusesOneFileForBothKeys)
{
    ASSERT_TRUE(QDir(mDir.path()).mkdir("sub"));
    ASSERT_TRUE(QFile::link(".", path("here")));
    ASSERT_TRUE(QFile::link("k", path("alias")));
    ASSERT_TRUE(KivaTest::SigningKey::writeFile(path("old"), "an old key"));
    ASSERT_EQ(::link(native("old").constData(), native("old-alias").constData()), 0);
    const std::pair<const char*, const char*> pairs[] = {
        {"k", "k"}, {"k", "sub/../k"}, {"here/k", "k"}, {"alias", "k"}, {"old-alias", "old"},
    };
    for (const auto& [publicKey, secretKey] : pairs) {
        const Outcome r =
            kivapkg({"keygen", "--force", "--public-key", publicKey, "--secret-key", secretKey, "--no-password"});
        EXPECT_EQ(r.code, 1) << publicKey << " " << secretKey << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("kivapkg: --public-key %1 and --secret-key %2 are one file: the public "
                                                  "key would replace the secret key")
                                       .arg(publicKey, secretKey)))
            << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("k"))) << publicKey << " " << secretKey;
    }
    EXPECT_EQ(QFileInfo(path("old")).size(), QByteArray("an old key").size());
}

// A signature file that is the package or the secret key under another name is refused rather
// than written over it.
TEST_F(KivapkgSignTest, SignKeepsItsInputs)
{
    ASSERT_EQ(kivapkg({"keygen", "--public-key", "k.pub", "--secret-key", "k.key", "--no-password"}).code, 0);
    QFile package(path("kivaupdate.cab"));
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    const QByteArray packageBytes = package.readAll();
    package.close();

    linkSignatureTo("kivaupdate.cab");
    Outcome r = kivapkg({"sign", "kivaupdate.cab", "--secret-key", "k.key"});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("kivapkg: kivaupdate.cab.minisig is kivaupdate.cab under another name"))
        << r.err.toStdString();
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    EXPECT_TRUE(package.readAll() == packageBytes) << "the package was replaced";
    package.close();

    QFile::remove(path("kivaupdate.cab.minisig"));
    ASSERT_EQ(::link(native("k.key").constData(), native("kivaupdate.cab.minisig").constData()), 0);
    r = kivapkg({"sign", "kivaupdate.cab", "--secret-key", "k.key"});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("kivapkg: kivaupdate.cab.minisig is k.key under another name")) << r.err.toStdString();
    QFile key(path("k.key"));
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_TRUE(key.readAll().startsWith("untrusted comment: minisign secret key")) << "the secret key was replaced";
}

// Whether the text holds a character that steers a terminal (an escape, a C1 control, a
// bidirectional override, a carriage return); newlines end lines and are allowed.
bool steersTerminal(const QString& text)
{
    for (const QChar c : text) {
        if (c != u'\n' && (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format))
            return true;
    }
    return false;
}

// The trusted comment, the table of contents' attributes and its entries' names come from the
// package's maker: info and verify show them with every control character replaced.
TEST_F(KivapkgSignTest, OutsideTextIsShownAsText)
{
    const QString sourceName = QStringLiteral("img\u009b2J.bin"); // U+009B: a C1 control sequence introducer
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path(sourceName), KivaTest::Content::Mixed, 1000));
    const QString attribute = QStringLiteral("Note=a\u009b2Jb\u202Ec"); // U+202E: right-to-left override
    ASSERT_EQ(kivapkg({"create", "odd.cab", "--version", "1.2.3.4", "--attribute", attribute, "--file",
                       "ToolPart=" + sourceName}).code,
              0);
    const KivaTest::SigningKey key;
    ASSERT_TRUE(key.install(mDir.path(), "maker.pub"));
    const QByteArray comment = "kiva-updater package 1.2.3.4 size 3000\x1b]0;owned\x07\x1b[2J";
    ASSERT_TRUE(KivaTest::SigningKey::writeSignature(path("odd.cab"), key.signatureOf(path("odd.cab"), comment)));

    const Outcome info = kivapkg({"info", "odd.cab"});
    EXPECT_EQ(info.code, 0) << info.err.toStdString();
    EXPECT_FALSE(steersTerminal(info.out)) << info.out.toStdString();
    for (const char* line : {"  Note = a?2Jb?c\n", "    name           img?2J.bin\n",
                             "\"kiva-updater package 1.2.3.4 size 3000?]0;owned??[2J\""})
        EXPECT_TRUE(info.out.contains(QString::fromUtf8(line))) << line << "\n" << info.out.toStdString();

    const Outcome verified = kivapkg({"verify", "odd.cab", "--key", "maker.pub", "-q"});
    EXPECT_EQ(verified.code, 2) << verified.err.toStdString();
    EXPECT_FALSE(steersTerminal(verified.err)) << verified.err.toStdString();
    EXPECT_TRUE(verified.err.contains(
        "does not name a package and its size: \"kiva-updater package 1.2.3.4 size 3000?]0;owned??[2J\""))
        << verified.err.toStdString();
}

} // namespace
