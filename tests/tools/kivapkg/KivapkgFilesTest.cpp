// What kivapkg does to the files it writes: nothing is left half-written or replaced when a command
// fails, is interrupted or runs out of room, and links are followed or refused.
#include "KivapkgFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

using namespace KivapkgTesting;

// A failure after the output was created removes it.
TEST_F(KivapkgTest, FailedCreateRemovesItsOutput)
{
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("src"), Content::Zeros, 10));
    const Outcome badName = run({"create", "p.cab", "--version", "1.2.3.4", "--attribute", "two words=x", "--file", "T=src"});
    EXPECT_EQ(badName.code, 1);
    EXPECT_TRUE(badName.err.contains("'two words'")) << badName.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("p.cab")));
    const Outcome badTag = run({"create", "p.cab", "--version", "1.2.3.4", "--file", "T\x01=src"});
    EXPECT_EQ(badTag.code, 1);
    EXPECT_FALSE(QFile::exists(path("p.cab")));
}

TEST_F(KivapkgTest, FileErrorsExitWithThree)
{
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("src"), Content::Zeros, 10));
    ASSERT_TRUE(RawPackage::writeFile(path("old.cab"), "previous contents"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("adir"));

    const Outcome missing = run({"create", "old.cab", "--version", "1.2.3.4", "--file", "T=src", "--file", "U=nothere"});
    EXPECT_EQ(missing.code, 3);
    EXPECT_TRUE(missing.err.contains("nothere")) << missing.err.toStdString();
    EXPECT_EQ(RawPackage::readFile(path("old.cab")), QByteArray("previous contents")) << "inputs are checked first";

    EXPECT_EQ(run({"create", "p.cab", "--version", "1.2.3.4", "--file", "T=adir"}).code, 3);
    const Outcome unwritable = run({"create", "no/such/dir/p.cab", "--version", "1.2.3.4", "--file", "T=src"});
    EXPECT_EQ(unwritable.code, 3);
    EXPECT_TRUE(unwritable.err.contains("no/such/dir/p.cab")) << unwritable.err.toStdString();

    ASSERT_EQ(run({"create", "p.cab", "--version", "1.2.3.4", "--file", "T=src"}).code, 0);
    EXPECT_EQ(run({"extract", "p.cab", "T", "no/such/dir/out"}).code, 3);
    EXPECT_EQ(run({"extract", "p.cab", "T", "adir"}).code, 3);
    EXPECT_EQ(run({"create", "src", "--version", "1.2.3.4", "--file", "T=src"}).code, 1)
        << "a source is never the output";
}

// A package holding entry "T": a good first chunk of "first" and a second chunk that does not
// decompress, so that extract fails after writing something.
QByteArray damagedAfterOneChunk()
{
    RawPackage::Builder b;
    QByteArray badChunk = RawPackage::chunk(1, QByteArray(5000, 'b'));
    badChunk[20] = static_cast<char>(badChunk[20] ^ 0xFF);
    const QByteArray chunks = RawPackage::chunk(0, "first") + badChunk;
    const quint64 at = b.add(RawPackage::streamHeader(2, 24 + chunks.size(), 5005) + chunks);
    b.toc = RawPackage::table(" <Version value=\"1\" flags=\"0\"/>\n"
                              " <SourceFile tag=\"T\" offset=\"" + QByteArray::number(at) + "\" size=\"0\"/>\n");
    return b.bytes();
}

// A package's name is text, never a format: "%1" in it stays as it is in what verify says of a
// damaged chunk.
TEST_F(KivapkgTest, DamageIsReportedUnderThePackagesOwnName)
{
    ASSERT_TRUE(RawPackage::writeFile(path("p%1%2.cab"), damagedAfterOneChunk()));
    const Outcome verified = run({"verify", "p%1%2.cab"});
    EXPECT_EQ(verified.code, 2);
    EXPECT_TRUE(verified.err.startsWith("kivapkg: p%1%2.cab: entry 1 ('T'): chunk 1: ")) << verified.err.toStdString();
    const Outcome json = run({"verify", "--json", "p%1%2.cab"});
    EXPECT_TRUE(QJsonDocument::fromJson(json.out.toUtf8()).object()["reason"].toString().startsWith(
        "p%1%2.cab: entry 1 ('T'): chunk 1: "))
        << json.out.toStdString();
}

// A failed extract leaves what was at the output as it was: a regular file, the file a symbolic
// link names (and the link), a pipe (which is never removed).
TEST_F(KivapkgTest, FailedExtractLeavesTheOutputAlone)
{
    ASSERT_TRUE(RawPackage::writeFile(path("bad.cab"), damagedAfterOneChunk()));
    ASSERT_TRUE(RawPackage::writeFile(path("keep.bin"), "previous contents"));
    ASSERT_TRUE(RawPackage::writeFile(path("target.bin"), "linked contents"));
    ASSERT_TRUE(QFile::link(path("target.bin"), path("link.bin")));

    for (const char* output : {"keep.bin", "link.bin"}) {
        const Outcome r = run({"extract", "-q", "bad.cab", "T", output});
        EXPECT_EQ(r.code, 2) << output << r.err.toStdString();
    }
    EXPECT_EQ(RawPackage::readFile(path("keep.bin")), QByteArray("previous contents"));
    EXPECT_TRUE(QFileInfo(path("link.bin")).isSymLink());
    EXPECT_EQ(RawPackage::readFile(path("target.bin")), QByteArray("linked contents"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 4)
        << "no temporary file is left: " << QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();

    const QByteArray fifo = QFile::encodeName(path("pipe"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    QByteArray drained;
    std::thread reader([&] {
        QFile pipe(path("pipe"));
        if (pipe.open(QIODevice::ReadOnly))
            drained = pipe.readAll();
    });
    const Outcome r = run({"extract", "-q", "bad.cab", "T", "pipe"});
    reader.join();
    EXPECT_EQ(r.code, 2) << r.err.toStdString();
    EXPECT_EQ(drained, QByteArray("first")) << "a pipe is written in place";
    EXPECT_TRUE(QFileInfo::exists(path("pipe"))) << "a pipe is never removed";
}

// A good extract through a symbolic link replaces the file it names and keeps the link.
TEST_F(KivapkgTest, ExtractWritesThroughASymbolicLink)
{
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("src"), Content::Mixed, 70000));
    ASSERT_EQ(run({"create", "p.cab", "--version", "0.0.0.1", "--file", "T=src"}).code, 0);
    ASSERT_TRUE(RawPackage::writeFile(path("target.bin"), "old"));
    ASSERT_TRUE(QFile::link(QStringLiteral("target.bin"), path("link.bin")));
    const Outcome r = run({"extract", "p.cab", "T", "link.bin"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(path("link.bin")).isSymLink());
    EXPECT_TRUE(RawPackage::readFile(path("target.bin")) == RawPackage::readFile(path("src")));
}

// The same file under another name (a hard link) is refused before anything is written.
TEST_F(KivapkgTest, HardLinkedInputAndOutputAreRefused)
{
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("precious.img"), Content::Mixed, 5000));
    const QByteArray precious = RawPackage::readFile(path("precious.img"));
    ASSERT_TRUE(QFile::copy(path("precious.img"), path("copy.img")));
    ASSERT_EQ(::link(QFile::encodeName(path("precious.img")).constData(), QFile::encodeName(path("out.cab")).constData()), 0);
    const Outcome created = run({"create", "out.cab", "--version", "1.0.0.0", "--file", "T=precious.img"});
    EXPECT_EQ(created.code, 1) << created.err.toStdString();
    EXPECT_EQ(RawPackage::readFile(path("precious.img")), precious);

    ASSERT_EQ(run({"create", "keep.cab", "--version", "1.0.0.0", "--file", "T=copy.img"}).code, 0);
    const QByteArray package = RawPackage::readFile(path("keep.cab"));
    ASSERT_EQ(::link(QFile::encodeName(path("keep.cab")).constData(), QFile::encodeName(path("alias.bin")).constData()), 0);
    const Outcome extracted = run({"extract", "keep.cab", "T", "alias.bin"});
    EXPECT_EQ(extracted.code, 1) << extracted.err.toStdString();
    EXPECT_TRUE(extracted.err.contains("is the package itself")) << extracted.err.toStdString();
    EXPECT_EQ(RawPackage::readFile(path("keep.cab")), package);
}

// A package that cannot be finished (here a file size limit stands in for a full disk) leaves
// the previous package whole, and the error names the path and the system's reason.
TEST_F(KivapkgTest, FailedCreateKeepsThePreviousPackage)
{
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("small"), Content::Mixed, 1000));
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("big"), Content::Random, 400000));
    ASSERT_EQ(run({"create", "p.cab", "--version", "1.0.0.0", "--file", "T=small"}).code, 0);
    const QByteArray previous = RawPackage::readFile(path("p.cab"));

    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral("/bin/sh"),
                  {"-c", QStringLiteral("trap '' XFSZ; ulimit -f 200; exec \"$0\" create p.cab --version 2.0.0.0 --file T=big"),
                   QStringLiteral(KIVAPKG_PATH)});
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 3) << err.toStdString();
    EXPECT_TRUE(err.contains("p.cab") && err.contains("File too large")) << err.toStdString();
    EXPECT_EQ(RawPackage::readFile(path("p.cab")), previous);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3) << "no temporary file is left";
}

// A signal while create writes removes the half-built package, leaves the output as it was and
// exits 130 saying so.
TEST_F(KivapkgTest, InterruptedCreateLeavesNoTemporaryFile)
{
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("big"), Content::Random, 48u << 20));
    struct Case { int signal; bool previous; const char* says; };
    const Case cases[] = {
        {SIGTERM, true, "nothing was replaced; p.cab is as it was"},
        {SIGHUP, true, "nothing was replaced; p.cab is as it was"},
        {SIGINT, false, "nothing was replaced; p.cab was not created"},
    };
    for (const Case& c : cases) {
        QFile::remove(path("p.cab"));
        if (c.previous)
            ASSERT_TRUE(RawPackage::writeFile(path("p.cab"), "previous contents"));
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(QStringLiteral(KIVAPKG_PATH),
                      {"create", "p.cab", "--version", "1.0.0.0", "--threads", "1", "--file", "T=big"});
        ASSERT_TRUE(process.waitForStarted());
        // Signalled once the package being built holds data.
        bool writing = false;
        for (int i = 0; i < 6000 && !writing && process.state() == QProcess::Running; ++i) {
            for (const QFileInfo& file : QDir(dir.path()).entryInfoList({".kivapkg-*"}, QDir::Files | QDir::Hidden))
                writing = writing || file.size() > 0;
            if (!writing)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(writing) << "signal " << c.signal << ": no temporary package seen";
        ASSERT_TRUE(KivaTest::signalChild(process, c.signal)) << "signal " << c.signal << ": kivapkg had ended";
        ASSERT_TRUE(process.waitForFinished(60000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "signal " << c.signal;
        EXPECT_EQ(process.exitCode(), 130) << "signal " << c.signal << ": " << err.toStdString();
        EXPECT_TRUE(err.contains(c.says)) << err.toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList({".kivapkg-*"}, QDir::Files | QDir::Hidden).join(' '), QString())
            << "signal " << c.signal;
        if (c.previous)
            EXPECT_EQ(RawPackage::readFile(path("p.cab")), QByteArray("previous contents")) << "signal " << c.signal;
        else
            EXPECT_FALSE(QFile::exists(path("p.cab"))) << "signal " << c.signal;
    }
}

// An extract onto a file system that fills up midway names the output and the system's reason,
// and keeps the previous output. The full file system is a small tmpfs in a private mount
// namespace, which needs no privilege where user namespaces are allowed.
TEST_F(KivapkgTest, ExtractOntoAFullDiskSaysSo)
{
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {"-rm", "true"});
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "no private mount namespace here ('unshare -rm' failed: "
                     << (probe.errorString() + QString::fromUtf8(probe.readAllStandardError())).toStdString() << ")";

    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("src"), Content::Random, 1u << 20));
    ASSERT_EQ(run({"create", "-q", "p.cab", "--version", "1.0.0.0", "--file", "T=src"}).code, 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("full"));
    // 100 KiB hold the first 64 KiB chunk and part of the second: the disk fills up in a write.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=100k kiva-full full || exit 99\n"
        "printf previous > full/out.bin\n"
        "\"$0\" extract -q p.cab T full/out.bin; code=$?\n"
        "ls -A full; cat full/out.bin\n"
        "exit $code\n");
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral("unshare"), {"-rm", "sh", "-c", script, QStringLiteral(KIVAPKG_PATH)});
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    if (process.exitCode() == 99)
        GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace: " << err.toStdString();
    EXPECT_EQ(process.exitCode(), 3) << err.toStdString();
    EXPECT_TRUE(err.contains("cannot write full/out.bin: No space left on device")) << err.toStdString();
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()), QStringLiteral("out.bin\nprevious"))
        << "the previous output stays and no temporary file is left";
}

} // namespace
