#include "GeneratedIODevice.h"
#include "PackageFormat.h"
#include "RawPackage.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using KivaTest::Content;

using Outcome = KivaTest::ToolRun;

class KivapkgTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    Outcome run(const QStringList& arguments)
    {
        return KivaTest::runTool(QStringLiteral(KIVAPKG_PATH), arguments, dir.path(), {}, 600000);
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
    // Not a terminal: plain lines, one per tenth of the way, with the rate; no carriage return.
    EXPECT_FALSE(created.err.contains('\r')) << created.err.toStdString();
    EXPECT_TRUE(created.err.contains(QRegularExpression("compressing Large: 50% \\(6 of 12 MiB\\)  [0-9.]+ MB/s  \\d+:\\d\\d left\n")))
        << created.err.toStdString();
    EXPECT_EQ(created.err.count("compressing Large:"), 11) << created.err.toStdString();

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

// An empty image is a package that would write nothing to the tool partition: made, with a warning.
TEST_F(KivapkgTest, EmptyImageIsMadeWithAWarning)
{
    ASSERT_TRUE(RawPackage::writeFile(path("empty.img"), QByteArray()));
    const Outcome r = run({"create", "p.cab", "--version", "1.0.0.0", "--file", "ToolPart=empty.img", "--file", "Notes=empty.img"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.err.toStdString(), "kivapkg: warning: the ToolPart source empty.img is empty (0 bytes): the tool "
                                   "partition would be written with nothing\n")
        << "other entries may be empty";
    const Outcome info = run({"info", "p.cab"});
    EXPECT_EQ(info.code, 0) << info.err.toStdString();
    EXPECT_TRUE(info.out.contains("    data size      0")) << info.out.toStdString();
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

// One family with kivasim and kivaupdate: --version, help per command, options named as typed.
TEST_F(KivapkgTest, CommandLineConventions)
{
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(version.out.contains(QRegularExpression("^kivapkg \\d+\\.\\d+\\.\\d+\n$"))) << version.out.toStdString();

    const Outcome general = run({"--help"});
    static const QRegularExpression option(QStringLiteral("^  (-[a-z], )?(--[a-z]+)"), QRegularExpression::MultilineOption);
    for (const char* command : {"create", "info", "extract", "verify"}) {
        const Outcome help = run({command, "--help"});
        EXPECT_EQ(help.code, 0) << command;
        EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: kivapkg %1 ").arg(command))) << help.out.toStdString();
        EXPECT_FALSE(help.out.contains("Commands:")) << "the command's help, not the general one";
        // Every option the command describes is in its synopsis, and in the general help's.
        const QString synopsis = help.out.section(QStringLiteral("\n\n"), 0, 0);
        const QString generalSynopsis = general.out.section(QStringLiteral("\nkivapkg ") + command, 0, 0);
        for (auto it = option.globalMatch(help.out); it.hasNext();) {
            const QString name = it.next().captured(2);
            if (name == QLatin1String("--help"))
                continue;
            EXPECT_TRUE(synopsis.contains(name) || synopsis.contains(name.mid(1, 2)))
                << command << ": " << name.toStdString() << " missing from " << synopsis.toStdString();
            EXPECT_TRUE(general.out.contains(name)) << name.toStdString();
        }
    }

    // Usage errors in the voice of kivasim and kivaupdate, pointing to the command's help.
    const struct {
        QStringList arguments;
        const char* err;
    } usage[] = {
        {{"create", "p.cab", "--version", "1.2.3.4", "--bogus", "--file", "T=src"},
         "kivapkg: unknown option '--bogus'\nTry 'kivapkg create --help'.\n"},
        {{"verify", "p.cab", "--key"}, "kivapkg: option '--key' needs a value\nTry 'kivapkg verify --help'.\n"},
        {{"info", "-z", "p.cab"}, "kivapkg: unknown option '-z'\nTry 'kivapkg info --help'.\n"},
        {{"info", "--quiet", "p.cab"}, "kivapkg: unknown option '--quiet'\nTry 'kivapkg info --help'.\n"},
        {{"info", "--json=yes", "p.cab"}, "kivapkg: option '--json' takes no value\nTry 'kivapkg info --help'.\n"},
        {{"info", "p.cab", "--tag", "KIVA", "--tag", "ABCD"},
         "kivapkg: option '--tag' given more than once\nTry 'kivapkg info --help'.\n"},
        {{"info", "p.cab", "q.cab"}, "kivapkg: info takes PACKAGE, got 2 argument(s)\nTry 'kivapkg info --help'.\n"},
        {{"--frob"}, "kivapkg: unknown option '--frob' (give a command first)\nTry 'kivapkg --help'.\n"},
        {{"frob"}, "kivapkg: unknown command 'frob'\nTry 'kivapkg --help'.\n"},
    };
    for (const auto& c : usage) {
        const Outcome r = run(c.arguments);
        EXPECT_EQ(r.code, 1) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(r.err.toStdString(), c.err) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }

    ASSERT_TRUE(QDir(dir.path()).mkdir("adir"));
    for (const char* command : {"info", "verify"}) {
        const Outcome r = run({command, "adir"});
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains("adir: is a directory, not a package")) << r.err.toStdString();
    }
}

TEST_F(KivapkgTest, InfoAndVerifyAsJson)
{
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("src"), Content::Mixed, 70000));
    ASSERT_EQ(run({"create", "p.cab", "--version", "1.2.3.4", "--oem", "--attribute", "Title=KIVA Tools",
                   "--file", "ToolPart=src,version=7"})
                  .code,
              0);
    const Outcome info = run({"info", "--json", "p.cab"});
    ASSERT_EQ(info.code, 0) << info.err.toStdString();
    QJsonParseError parseError;
    const QJsonObject object = QJsonDocument::fromJson(info.out.toUtf8(), &parseError).object();
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << info.out.toStdString();
    EXPECT_EQ(object["version"].toString(), "1.2.3.4");
    EXPECT_EQ(object["versionValue"].toInteger(), 0x01020304);
    EXPECT_EQ(object["flags"].toInteger(), 0x40000000);
    EXPECT_TRUE(object["oem"].toBool());
    EXPECT_EQ(object["tag"].toString(), "KIVA");
    EXPECT_EQ(object["bytes"].toInteger(), QFileInfo(path("p.cab")).size());
    EXPECT_EQ(object["attributes"].toArray().at(0).toObject()["value"].toString(), "KIVA Tools");
    const QJsonObject entry = object["entries"].toArray().at(0).toObject();
    EXPECT_EQ(entry["tag"].toString(), "ToolPart");
    EXPECT_EQ(entry["dataSize"].toInteger(), 70000);
    EXPECT_EQ(entry["chunks"].toInteger(), 2);
    EXPECT_EQ(entry["version"].toInteger(), 7);

    const Outcome verified = run({"verify", "--json", "p.cab"});
    ASSERT_EQ(verified.code, 0) << verified.err.toStdString();
    const QJsonObject report = QJsonDocument::fromJson(verified.out.toUtf8()).object();
    EXPECT_TRUE(report["ok"].toBool());
    EXPECT_EQ(report["bytes"].toInteger(), 70000);
    EXPECT_EQ(report["entries"].toArray().at(0).toObject()["chunks"].toInteger(), 2);

    // A damaged package: the JSON says where, the exit code says it is damaged.
    QByteArray bytes = RawPackage::readFile(path("p.cab"));
    bytes[200] = static_cast<char>(bytes[200] ^ 0x55);
    ASSERT_TRUE(RawPackage::writeFile(path("bad.cab"), bytes));
    const Outcome damaged = run({"verify", "--json", "bad.cab"});
    EXPECT_EQ(damaged.code, 2);
    const QJsonObject failure = QJsonDocument::fromJson(damaged.out.toUtf8()).object();
    EXPECT_FALSE(failure["ok"].toBool()) << damaged.out.toStdString();
    EXPECT_TRUE(failure["error"].toString().contains("entry 1 ('ToolPart'): chunk 0:")) << damaged.out.toStdString();
    EXPECT_EQ(failure["entries"].toArray().at(0).toObject()["chunk"].toInt(-1), 0);
    // Qt's own diagnostics stay out of the tool's report.
    EXPECT_FALSE(damaged.err.contains("qUncompress")) << damaged.err.toStdString();
    EXPECT_EQ(damaged.err.count('\n'), 1) << damaged.err.toStdString();

    const Outcome missing = run({"verify", "--json", "missing.cab"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_FALSE(QJsonDocument::fromJson(missing.out.toUtf8()).object()["ok"].toBool(true)) << missing.out.toStdString();
}

// A failed info or verify under --json still prints one document: the outcome for scripts, the
// sentence standard error shows, and the exit code.
TEST_F(KivapkgTest, FailuresAsJson)
{
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("src"), Content::Mixed, 70000));
    ASSERT_EQ(run({"create", "-q", "p.cab", "--version", "1.2.3.4", "--file", "ToolPart=src"}).code, 0);
    QByteArray bytes = RawPackage::readFile(path("p.cab"));
    bytes[200] = static_cast<char>(bytes[200] ^ 0x55);
    ASSERT_TRUE(RawPackage::writeFile(path("bad.cab"), bytes));
    ASSERT_TRUE(RawPackage::writeFile(path("empty.cab"), QByteArray()));
    ASSERT_TRUE(QDir(dir.path()).mkdir("adir"));

    const struct {
        QStringList arguments;
        const char* outcome;
        const char* reason;
    } cases[] = {
        {{"info", "missing.cab"}, "unreadable", "missing.cab: cannot open: "},
        {{"info", "adir"}, "unreadable", "adir: is a directory, not a package"},
        {{"info", "empty.cab"}, "not-a-package", "empty.cab: empty file"},
        {{"info", "--tag", "ABCD", "p.cab"}, "not-a-package", "p.cab: not a package of this tag"},
        {{"verify", "-q", "missing.cab"}, "unreadable", "missing.cab: cannot open: "},
        {{"verify", "-q", "empty.cab"}, "not-a-package", "empty.cab: empty file"},
        {{"verify", "-q", "bad.cab"}, "damaged", "bad.cab: entry 1 ('ToolPart'): chunk 0:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome r = run(c.arguments + QStringList{"--json"});
        ASSERT_EQ(r.code, 2) << r.err.toStdString();
        QJsonParseError parseError;
        const QJsonObject object = QJsonDocument::fromJson(r.out.toUtf8(), &parseError).object();
        ASSERT_EQ(parseError.error, QJsonParseError::NoError) << r.out.toStdString();
        EXPECT_EQ(object["schema"].toInt(), 1);
        EXPECT_EQ(object["outcome"].toString(), c.outcome);
        EXPECT_TRUE(object["reason"].toString().startsWith(c.reason)) << r.out.toStdString();
        EXPECT_EQ(r.err.toStdString(), ("kivapkg: " + object["reason"].toString() + "\n").toStdString());
        EXPECT_EQ(object["exitCode"].toInt(), 2);
        EXPECT_FALSE(object["ok"].toBool(true));
        EXPECT_EQ(object["error"].toString(), object["reason"].toString());
    }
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
    ASSERT_TRUE(RawPackage::writeFile(path("empty.cab"), QByteArray()));
    for (const char* command : {"info", "verify"}) {
        const Outcome shortened = run({command, "short.cab"});
        EXPECT_EQ(shortened.code, 2) << command;
        EXPECT_TRUE(shortened.err.contains("short.cab: not a package of this tag, or its length has changed"))
            << shortened.err.toStdString();
        const Outcome empty = run({command, "empty.cab"});
        EXPECT_EQ(empty.code, 2) << command;
        EXPECT_EQ(empty.err.toStdString(), "kivapkg: empty.cab: empty file\n") << command;
        EXPECT_EQ(run({command, "missing.cab"}).code, 2) << command;
    }
    EXPECT_EQ(run({"extract", "short.cab", "A", "x"}).code, 2);
    EXPECT_EQ(run({"extract", "empty.cab", "A", "x"}).err.toStdString(), "kivapkg: empty.cab: empty file\n");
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

TEST_F(KivapkgTest, VersionThatReadsAsNoVersionIsRefused)
{
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("src"), Content::Zeros, 10));
    const Outcome r = run({"create", "p.cab", "--version", "255.255.255.255", "--file", "T=src"});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(QFile::exists(path("p.cab")));
    EXPECT_EQ(run({"create", "p.cab", "--version", "255.255.255.254", "--file", "T=src"}).code, 0);
}

// Stream headers that cannot be true are damage, not an empty success.
TEST_F(KivapkgTest, ImpossibleStreamHeadersAreDamaged)
{
    const QByteArray chunk = RawPackage::chunk(0, "data");
    struct Case { const char* what; QByteArray stream; };
    const Case cases[] = {
        {"negative chunk count", RawPackage::streamHeader(-1, 24 + chunk.size(), 4) + chunk},
        {"chunks hold less than announced", RawPackage::streamHeader(1, 24 + chunk.size(), 5) + chunk},
        {"size 0 with a chunk", RawPackage::streamHeader(1, 24 + chunk.size(), 0) + chunk},
    };
    for (const Case& c : cases) {
        RawPackage::Builder b;
        const quint64 at = b.add(c.stream);
        b.toc = RawPackage::table(" <Version value=\"1\" flags=\"0\"/>\n"
                                  " <SourceFile tag=\"T\" offset=\"" + QByteArray::number(at) + "\" size=\"0\"/>\n");
        ASSERT_TRUE(RawPackage::writeFile(path("odd.cab"), b.bytes()));
        const Outcome verified = run({"verify", "odd.cab"});
        EXPECT_EQ(verified.code, 2) << c.what;
        EXPECT_FALSE(verified.out.contains("ok")) << c.what << verified.out.toStdString();
        EXPECT_EQ(run({"extract", "odd.cab", "T", "out.bin"}).code, 2) << c.what;
        EXPECT_FALSE(QFile::exists(path("out.bin"))) << c.what;
    }
}

TEST_F(KivapkgTest, RefusedTableOfContentsIsExplained)
{
    RawPackage::Builder b;
    b.toc = RawPackage::table(QByteArray(100000 * 3, 'x').replace("xxx", "<e>"));
    ASSERT_TRUE(RawPackage::writeFile(path("deep.cab"), b.bytes()));
    const Outcome info = run({"info", "deep.cab"});
    EXPECT_EQ(info.code, 2);
    EXPECT_TRUE(info.err.contains("deep.cab: table of contents unreadable: elements nested too deeply"))
        << info.err.toStdString();
}

// The peak resident memory of one kivapkg run, in bytes, with its output discarded; -1 when it
// could not be run or did not exit.
long long peakMemoryOf(const QStringList& arguments)
{
    std::vector<std::string> texts{KIVAPKG_PATH};
    for (const QString& argument : arguments)
        texts.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, KIVAPKG_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status))
        return -1;
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

// A table of contents just under the size limit costs at most a few times its size in memory:
// one of many small entries is refused before it is parsed, one with as many parts as allowed is
// read. Measured against a small package's run in the same build (the sanitizers add a share).
TEST_F(KivapkgTest, LargeTablesCostAFewTimesTheirSize)
{
    const QByteArray stream = RawPackage::stream({"data"});
    auto packageOf = [&](const QByteArray& body) {
        RawPackage::Builder b;
        b.add(stream);
        b.toc = RawPackage::table(" <Version value=\"1\" flags=\"0\"/>\n" + body);
        return b.bytes();
    };
    auto entry = [&](int i, int nameLength) {
        return " <SourceFile tag=\"T" + QByteArray::number(i) + "\" name=\"" + QByteArray(nameLength, 'n')
            + "\" offset=\"16\" size=\"" + QByteArray::number(stream.size()) + "\" version=\"0\" flags=\"0\"/>\n";
    };
    constexpr qsizetype kNearLimit = PackageFormat::kMaxTableLength - 4096;
    // As many small entries as fit (refused), and as many parts as allowed, spread over the
    // whole length (read).
    QByteArray many;
    for (int i = 0; many.size() + 100 < kNearLimit; ++i)
        many += entry(i, 1);
    const int allowedParts = PackageFormat::kMaxTableNodes - 5; // the document type, root, Version
    const QByteArray part = "<a/>" + QByteArray(static_cast<int>(kNearLimit / allowedParts) - 4, ' ');
    ASSERT_TRUE(RawPackage::writeFile(path("small.cab"), packageOf(entry(0, 1))));
    ASSERT_TRUE(RawPackage::writeFile(path("many.cab"), packageOf(many)));
    ASSERT_TRUE(RawPackage::writeFile(path("allowed.cab"), packageOf(part.repeated(allowedParts))));
    const Outcome refused = run({"info", "many.cab"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.err.contains("many.cab: table of contents unreadable: more elements and attributes"))
        << refused.err.toStdString();
    EXPECT_EQ(run({"info", "allowed.cab"}).code, 0);

    const long long baseline = peakMemoryOf({"info", path("small.cab")});
    ASSERT_GT(baseline, 0);
    for (const char* name : {"many.cab", "allowed.cab"}) {
        const long long peak = peakMemoryOf({"info", path(name)});
        ASSERT_GT(peak, 0) << name;
        EXPECT_LT(peak - baseline, 6 * PackageFormat::kMaxTableLength)
            << name << ": " << (peak >> 20) << " MiB at the peak, " << (baseline >> 20) << " MiB for a small package";
    }
}

} // namespace
