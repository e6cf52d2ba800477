#include "GeneratedIODevice.h"
#include "RawPackage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

using KivaTest::Content;

struct Outcome
{
    int code = -1;
    QString out;
    QString err;
};

class KivapkgTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    Outcome run(const QStringList& arguments)
    {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(QStringLiteral(KIVAPKG_PATH), arguments);
        EXPECT_TRUE(process.waitForFinished(600000)) << arguments.join(' ').toStdString();
        Outcome result;
        result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

// Every kind of source goes in with create and comes back byte for byte with extract.
TEST_F(KivapkgTest, CreateInfoVerifyExtractRoundTrip)
{
    struct Source { const char* tag; Content content; quint64 size; };
    const Source sources[] = {
        {"Empty", Content::Mixed, 0},
        {"OneByte", Content::Random, 1},
        {"OneChunk", Content::Mixed, 65536},
        {"OneChunkAndAByte", Content::Random, 65537},
        {"Incompressible", Content::Random, 300000},
        {"Large", Content::Mixed, 12ull << 20},
    };
    QStringList arguments = {"create", "out.cab", "--version", "1.2.3.4", "--oem",
                             "--attribute", "OEMPkgTitle=KIVA Tools", "--attribute", "Count=3"};
    for (const Source& s : sources) {
        ASSERT_TRUE(KivaTest::writeGeneratedFile(path(s.tag), s.content, s.size));
        arguments << "--file" << QStringLiteral("%1=%1,version=7,flags=0x10").arg(s.tag);
    }
    const Outcome created = run(arguments);
    ASSERT_EQ(created.code, 0) << created.err.toStdString();
    EXPECT_TRUE(created.err.contains("compressing Large: 100% (12 of 12 MiB)")) << created.err.toStdString();
    EXPECT_FALSE(created.err.contains("compressing OneChunk:")) << "small sources show no progress";

    const Outcome info = run({"info", "out.cab"});
    ASSERT_EQ(info.code, 0) << info.err.toStdString();
    for (const char* line : {"Version    1.2.3.4 (0x01020304)", "Flags      0x40000000 (OEM)",
                             "  OEMPkgTitle = KIVA Tools", "Entries    6", "    name           OneChunkAndAByte",
                             "    chunks         2", "    data size      65537", "    version        7 (0x00000007)",
                             "    flags          16 (0x00000010)", "    offset         16"})
        EXPECT_TRUE(info.out.contains(line)) << line << "\n" << info.out.toStdString();

    const Outcome verified = run({"verify", "-q", "out.cab"});
    ASSERT_EQ(verified.code, 0) << verified.err.toStdString();
    EXPECT_TRUE(verified.out.contains("6 entries")) << verified.out.toStdString();
    EXPECT_TRUE(verified.err.isEmpty()) << verified.err.toStdString();

    for (const Source& s : sources) {
        const QString output = path(QStringLiteral("%1.out").arg(s.tag));
        const Outcome extracted = run({"extract", "out.cab", s.tag, output});
        ASSERT_EQ(extracted.code, 0) << s.tag << extracted.err.toStdString();
        EXPECT_TRUE(RawPackage::readFile(output) == RawPackage::readFile(path(s.tag))) << s.tag;
        EXPECT_EQ(QFileInfo(output).size(), static_cast<qint64>(s.size)) << s.tag;
    }

    // The same inputs give the same bytes, on any number of threads.
    for (const char* threads : {"1", "2", "5"}) {
        QStringList again = arguments;
        again[1] = QStringLiteral("again%1.cab").arg(threads);
        again << "--threads" << threads;
        ASSERT_EQ(run(again).code, 0) << threads;
        EXPECT_TRUE(RawPackage::readFile(path(again[1])) == RawPackage::readFile(path("out.cab"))) << threads;
    }
}

TEST_F(KivapkgTest, ExtractToStandardOutput)
{
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("src"), Content::Mixed, 70000));
    ASSERT_EQ(run({"create", "p.cab", "--version", "0.0.0.1", "--file", "T=src"}).code, 0);
    const Outcome extracted = run({"extract", "p.cab", "T", "-"});
    ASSERT_EQ(extracted.code, 0);
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral(KIVAPKG_PATH), {"extract", "p.cab", "T", "-"});
    ASSERT_TRUE(process.waitForFinished());
    EXPECT_TRUE(process.readAllStandardOutput() == RawPackage::readFile(path("src")));
}

TEST_F(KivapkgTest, UsageErrorsExitWithOne)
{
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("src"), Content::Zeros, 10));
    const QStringList cases[] = {
        {},
        {"frobnicate", "p.cab"},
        {"create", "p.cab", "--file", "T=src"},
        {"create", "p.cab", "--version", "1.2.3", "--file", "T=src"},
        {"create", "p.cab", "--version", "1.2.3.256", "--file", "T=src"},
        {"create", "p.cab", "--version", "1.2.3.4"},
        {"create", "p.cab", "--version", "1.2.3.4", "--flags", "many", "--file", "T=src"},
        {"create", "p.cab", "--version", "1.2.3.4", "--file", "src"},
        {"create", "p.cab", "--version", "1.2.3.4", "--file", "T=src,version=x"},
        {"create", "p.cab", "--version", "1.2.3.4", "--file", "T=src", "--file", "T=src"},
        {"create", "p.cab", "--version", "1.2.3.4", "--attribute", "novalue", "--file", "T=src"},
        {"create", "p.cab", "--version", "1.2.3.4", "--tag", "TOOLONG", "--file", "T=src"},
        {"create", "p.cab", "--version", "1.2.3.4", "--bogus", "--file", "T=src"},
        {"create", "p.cab", "--version", "1.2.3.4", "--threads", "0", "--file", "T=src"},
        {"create", "p.cab", "--version", "1.2.3.4", "--threads", "two", "--file", "T=src"},
        {"verify", "--threads", "2", "p.cab"},
        {"create", "p.cab", "q.cab", "--version", "1.2.3.4", "--file", "T=src"},
        {"extract", "p.cab", "T"},
        {"info"},
        {"verify", "--version", "1.2.3.4", "p.cab"},
    };
    for (const QStringList& arguments : cases) {
        const Outcome r = run(arguments);
        EXPECT_EQ(r.code, 1) << arguments.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("kivapkg: ")) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(path("p.cab"))) << arguments.join(' ').toStdString();
    }
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains("Exit codes")) << help.out.toStdString();
    EXPECT_EQ(run({"create", "--help"}).code, 0);
}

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

TEST_F(KivapkgTest, DamagedPackagesExitWithTwo)
{
    // Entry 2 has a good chunk 0 and a chunk 1 whose payload does not decompress.
    RawPackage::Builder b;
    QByteArray badChunk = RawPackage::chunk(1, QByteArray(5000, 'b'));
    badChunk[20] = static_cast<char>(badChunk[20] ^ 0xFF);
    const QByteArray chunks = RawPackage::chunk(0, "first") + badChunk;
    const quint64 a = b.add(RawPackage::stream({"alpha"}));
    const quint64 second = b.add(RawPackage::streamHeader(2, 24 + chunks.size(), 5005) + chunks);
    b.toc = RawPackage::table(" <Version value=\"1\" flags=\"0\"/>\n"
                              " <SourceFile tag=\"A\" offset=\"" + QByteArray::number(a) + "\" size=\"0\"/>\n"
                              " <SourceFile tag=\"B\" offset=\"" + QByteArray::number(second) + "\" size=\"0\"/>\n");
    ASSERT_TRUE(RawPackage::writeFile(path("bad.cab"), b.bytes()));

    const Outcome verified = run({"verify", "bad.cab"});
    EXPECT_EQ(verified.code, 2);
    EXPECT_TRUE(verified.err.contains("entry 2 ('B'): chunk 1:")) << verified.err.toStdString();
    EXPECT_TRUE(verified.out.contains("A: 1 chunks, 5 bytes: ok")) << verified.out.toStdString();

    const Outcome extracted = run({"extract", "bad.cab", "B", "b.out"});
    EXPECT_EQ(extracted.code, 2);
    EXPECT_TRUE(extracted.err.contains("chunk 1")) << extracted.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("b.out"))) << "a partial output is removed";
    EXPECT_EQ(run({"extract", "bad.cab", "A", "a.out"}).code, 0);
    EXPECT_EQ(RawPackage::readFile(path("a.out")), QByteArray("alpha"));

    const Outcome noEntry = run({"extract", "bad.cab", "C", "c.out"});
    EXPECT_EQ(noEntry.code, 2);
    EXPECT_TRUE(noEntry.err.contains("no entry tagged 'C'")) << noEntry.err.toStdString();

    const QByteArray good = b.bytes();
    ASSERT_TRUE(RawPackage::writeFile(path("short.cab"), good.left(good.size() - 1)));
    for (const char* command : {"info", "verify"}) {
        EXPECT_EQ(run({command, "short.cab"}).code, 2) << command;
        EXPECT_EQ(run({command, "missing.cab"}).code, 2) << command;
    }
    EXPECT_EQ(run({"extract", "short.cab", "A", "x"}).code, 2);
}

TEST_F(KivapkgTest, TagAndNameSelectThePackageKind)
{
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("src"), Content::Mixed, 1000));
    ASSERT_EQ(run({"create", "o.cab", "--tag", "ABCD", "--name", "Other", "--version", "9.8.7.6", "--file", "T=src"}).code, 0);
    EXPECT_EQ(run({"info", "o.cab"}).code, 2);
    const Outcome info = run({"info", "--tag", "ABCD", "--name", "Other", "o.cab"});
    EXPECT_EQ(info.code, 0) << info.err.toStdString();
    EXPECT_TRUE(info.out.contains("Version    9.8.7.6 (0x09080706)")) << info.out.toStdString();
    EXPECT_EQ(RawPackage::encipher(RawPackage::readFile(path("o.cab"))).left(4), QByteArray("ABCD"));
}

} // namespace
