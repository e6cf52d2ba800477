// kivapkg's commands: a round trip through create, info, verify and extract, its command line,
// its JSON, and the versions it refuses.
#include "KivapkgFixture.h"

namespace {

using namespace KivapkgTesting;

// Every kind of source goes in with create and comes back byte for byte with extract.
TEST_F(KivapkgTest, CreateInfoVerifyExtractRoundTrip)
{
    // Each tag serves as the source's file name and as the entry's tag, so it must stay valid as
    // both. The sizes sit around the 65536-byte chunk: 0 has no data, 65536 fills one chunk
    // exactly, 65537 spills one byte into a second, and 12 << 20 is 12582912 bytes, or 192 full
    // chunks.
    struct Source { const char* tag; Content content; quint64 size; };
    const Source sources[] = {
        {"Empty", Content::Mixed, 0},
        {"OneByte", Content::Random, 1},
        {"OneChunk", Content::Mixed, 65536},
        {"OneChunkAndAByte", Content::Random, 65537},
        {"Incompressible", Content::Random, 300000},
        {"Large", Content::Mixed, 12ull << 20},
    };
    // The package name must stay at index 1, since the thread loop at the end replaces it there to
    // make further packages from the same arguments.
    QStringList arguments = {"create", "out.cab", "--version", "1.2.3.4", "--oem",
                             "--attribute", "OEMPkgTitle=KIVA Tools", "--attribute", "Count=3"};
    for (const Source& s : sources) {
        ASSERT_TRUE(KivaTest::writeGeneratedFile(path(s.tag), s.content, s.size));
        // QString::arg fills both places marked %1, so the tag OneByte gives
        // "OneByte=OneByte,version=7,flags=0x10". Every entry gets the same version and flags,
        // which the info lines below look for.
        arguments << "--file" << QStringLiteral("%1=%1,version=7,flags=0x10").arg(s.tag);
    }
    const Outcome created = run(arguments);
    ASSERT_EQ(created.code, 0) << created.err.toStdString();
    // Only Large is big enough to be reported. Its 12 MiB in the message are the 12 << 20 bytes of
    // the table.
    EXPECT_TRUE(created.err.contains("compressing Large: 100% (12 of 12 MiB)")) << created.err.toStdString();
    EXPECT_FALSE(created.err.contains("compressing OneChunk:")) << "small sources show no progress";
    // Not a terminal: plain lines, one per tenth of the way, with the rate; no carriage return.
    EXPECT_FALSE(created.err.contains('\r')) << created.err.toStdString();
    // Half of 12 MiB is 6 MiB. The rate and the time left depend on the machine, so only their
    // shape is matched, and the closing newline in the pattern shows that the line ends there.
    EXPECT_TRUE(created.err.contains(QRegularExpression("compressing Large: 50% \\(6 of 12 MiB\\)  [0-9.]+ MB/s  \\d+:\\d\\d left\n")))
        << created.err.toStdString();
    // One line per tenth gives eleven, not ten, because both ends of the way from 0% to 100%
    // count.
    EXPECT_EQ(created.err.count("compressing Large:"), 11) << created.err.toStdString();

    // Info reads the package back from disk, so these lines check what create stored and not just
    // what it was told.
    const Outcome info = run({"info", "out.cab"});
    ASSERT_EQ(info.code, 0) << info.err.toStdString();
    for (const char* line : {"Version    1.2.3.4 (0x01020304)", "Flags      0x40000000 (OEM)",
                             "  OEMPkgTitle = KIVA Tools", "Entries    6", "    name           OneChunkAndAByte",
                             "    chunks         2", "    data size      65537", "    version        7 (0x00000007)",
                             "    flags          16 (0x00000010)", "    offset         16"})
        EXPECT_TRUE(info.out.contains(line)) << line << "\n" << info.out.toStdString();

    // With -q the summary still goes to standard output, while standard error has to stay empty. A
    // script can therefore treat text there as a problem.
    const Outcome verified = run({"verify", "-q", "out.cab"});
    ASSERT_EQ(verified.code, 0) << verified.err.toStdString();
    EXPECT_TRUE(verified.out.contains("6 entries")) << verified.out.toStdString();
    EXPECT_TRUE(verified.err.isEmpty()) << verified.err.toStdString();

    // Entries are extracted one at a time by tag, to a name ending in .out so that the source
    // stays there for comparison. The size is checked against the table as well, because two files
    // cut short alike would still compare equal.
    for (const Source& s : sources) {
        const QString output = path(QStringLiteral("%1.out").arg(s.tag));
        const Outcome extracted = run({"extract", "out.cab", s.tag, output});
        ASSERT_EQ(extracted.code, 0) << s.tag << extracted.err.toStdString();
        EXPECT_TRUE(RawPackage::readFile(output) == RawPackage::readFile(path(s.tag))) << s.tag;
        EXPECT_EQ(QFileInfo(output).size(), static_cast<qint64>(s.size)) << s.tag;
    }

    // The same inputs give the same bytes, on any number of threads.
    for (const char* threads : {"1", "2", "5"}) {
        // The copy differs from the first command only in the package name and the thread count,
        // so a difference in the bytes can only come from how the work was spread or from
        // something that changes between runs.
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
    // Both entries name the same empty file, yet the exact comparison of standard error allows one
    // warning only, for ToolPart. An empty Notes entry passes silently, so the tag decides and not
    // the file.
    ASSERT_TRUE(RawPackage::writeFile(path("empty.img"), QByteArray()));
    const Outcome r = run({"create", "p.cab", "--version", "1.0.0.0", "--file", "ToolPart=empty.img", "--file", "Notes=empty.img"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.err.toStdString(), "kivapkg: warning: the ToolPart source empty.img is empty (0 bytes): the tool "
                                   "partition would be written with nothing\n")
        << "other entries may be empty";
    const Outcome info = run({"info", "p.cab"});
    EXPECT_EQ(info.code, 0) << info.err.toStdString();
    // The empty entry is really in the package with a size of zero; it was not dropped along with
    // the warning.
    EXPECT_TRUE(info.out.contains("    data size      0")) << info.out.toStdString();
}

TEST_F(KivapkgTest, ExtractToStandardOutput)
{
    // 70000 bytes are one chunk of 65536 and a second of 4464, so the output has to be joined
    // across a chunk boundary.
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("src"), Content::Mixed, 70000));
    ASSERT_EQ(run({"create", "p.cab", "--version", "0.0.0.1", "--file", "T=src"}).code, 0);
    const Outcome extracted = run({"extract", "p.cab", "T", "-"});
    ASSERT_EQ(extracted.code, 0);
    // Outcome holds its output as text, and decoding arbitrary bytes into text can change them.
    // The tool is therefore started a second time through QProcess, whose output is compared as
    // raw bytes.
    QProcess process;
    // The package is given by a relative name, so the process has to start in the test's directory
    // to find it.
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral(KIVAPKG_PATH), {"extract", "p.cab", "T", "-"});
    ASSERT_TRUE(process.waitForFinished());
    EXPECT_TRUE(process.readAllStandardOutput() == RawPackage::readFile(path("src")));
}

TEST_F(KivapkgTest, UsageErrorsExitWithOne)
{
    // The source exists, so a case that names it cannot fail for want of the file and has to be
    // refused for its arguments.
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
        // All cases share one directory, so a package left by one of them would also fail the
        // cases after it. The first failure reported is the one to look at.
        EXPECT_FALSE(QFile::exists(path("p.cab"))) << arguments.join(' ').toStdString();
    }
    // Help that was asked for is a success and goes to standard output, unlike the usage errors
    // above.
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
    // This finds option lines in help text: two spaces, an optional short form such as "-q, ",
    // then the long name as the second capture. The multiline option makes ^ match at the start of
    // each line and not just at the start of the text.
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
            // A synopsis may show the short form instead of the long one. For "--quiet", mid(1, 2)
            // gives "-q", and finding either is enough.
            EXPECT_TRUE(synopsis.contains(name) || synopsis.contains(name.mid(1, 2)))
                << command << ": " << name.toStdString() << " missing from " << synopsis.toStdString();
            EXPECT_TRUE(general.out.contains(name)) << name.toStdString();
        }
    }

    // Usage errors in the voice of kivasim and kivaupdate, pointing to the command's help.
    const struct {
        // The whole of standard error is compared, so a change of wording in the tool has to be
        // made here too. Once a command is known the hint names that command's help; with an
        // unknown command, or an option in front of it, the hint falls back to the general help.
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
    // A directory is a well-formed argument that turns out to be no package, so the exit code is
    // 2, for failure, and not 1, for wrong usage.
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
    // Parsing the complete output also fails on stray text before or after the document, so this
    // check keeps progress and messages out of standard output.
    const QJsonObject object = QJsonDocument::fromJson(info.out.toUtf8(), &parseError).object();
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << info.out.toStdString();
    EXPECT_EQ(object["version"].toString(), "1.2.3.4");
    EXPECT_EQ(object["versionValue"].toInteger(), 0x01020304);
    EXPECT_EQ(object["flags"].toInteger(), 0x40000000);
    EXPECT_TRUE(object["oem"].toBool());
    EXPECT_EQ(object["tag"].toString(), "KIVA");
    // Here bytes is the size of the package file. In the verify report below, the same key holds
    // the 70000 bytes of unpacked data.
    EXPECT_EQ(object["bytes"].toInteger(), QFileInfo(path("p.cab")).size());
    EXPECT_EQ(object["attributes"].toArray().at(0).toObject()["value"].toString(), "KIVA Tools");
    const QJsonObject entry = object["entries"].toArray().at(0).toObject();
    EXPECT_EQ(entry["tag"].toString(), "ToolPart");
    EXPECT_EQ(entry["dataSize"].toInteger(), 70000);
    // 70000 bytes need two chunks: 65536 and the remaining 4464.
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
    // Flipping bits with XOR changes the byte whatever its value was. Offset 200 has to lie inside
    // the first chunk's stored data for the error below to name chunk 0; if the layout in front of
    // the data grows, this offset has to move.
    bytes[200] = static_cast<char>(bytes[200] ^ 0x55);
    ASSERT_TRUE(RawPackage::writeFile(path("bad.cab"), bytes));
    const Outcome damaged = run({"verify", "--json", "bad.cab"});
    EXPECT_EQ(damaged.code, 2);
    const QJsonObject failure = QJsonDocument::fromJson(damaged.out.toUtf8()).object();
    EXPECT_FALSE(failure["ok"].toBool()) << damaged.out.toStdString();
    // The sentence counts entries from 1 and chunks from 0, so the first chunk of the only entry
    // is "entry 1" and "chunk 0".
    EXPECT_TRUE(failure["error"].toString().contains("entry 1 ('ToolPart'): chunk 0:")) << damaged.out.toStdString();
    // The default of -1 keeps a missing key from passing as chunk 0.
    EXPECT_EQ(failure["entries"].toArray().at(0).toObject()["chunk"].toInt(-1), 0);
    // Qt's own diagnostics stay out of the tool's report.
    EXPECT_FALSE(damaged.err.contains("qUncompress")) << damaged.err.toStdString();
    EXPECT_EQ(damaged.err.count('\n'), 1) << damaged.err.toStdString();

    const Outcome missing = run({"verify", "--json", "missing.cab"});
    EXPECT_EQ(missing.code, 2);
    // The default is true, so a report without the "ok" key fails here instead of passing as
    // false.
    EXPECT_FALSE(QJsonDocument::fromJson(missing.out.toUtf8()).object()["ok"].toBool(true)) << missing.out.toStdString();
}

// A failed info or verify under --json still prints one document: the outcome for scripts, the
// sentence standard error shows, and the exit code.
TEST_F(KivapkgTest, FailuresAsJson)
{
    // One setup serves all the cases: a good package, a copy damaged in its first chunk, an empty
    // file and a directory. The name missing.cab is deliberately never created.
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("src"), Content::Mixed, 70000));
    ASSERT_EQ(run({"create", "-q", "p.cab", "--version", "1.2.3.4", "--file", "ToolPart=src"}).code, 0);
    QByteArray bytes = RawPackage::readFile(path("p.cab"));
    bytes[200] = static_cast<char>(bytes[200] ^ 0x55);
    ASSERT_TRUE(RawPackage::writeFile(path("bad.cab"), bytes));
    ASSERT_TRUE(RawPackage::writeFile(path("empty.cab"), QByteArray()));
    ASSERT_TRUE(QDir(dir.path()).mkdir("adir"));

    // The outcome separates a path that cannot be read, a file that is not such a package, and a
    // package whose data is damaged. All three share exit code 2, so only the JSON tells them
    // apart.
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
        // The option is added after the package name, which also shows that options may follow the
        // other words.
        const Outcome r = run(c.arguments + QStringList{"--json"});
        ASSERT_EQ(r.code, 2) << r.err.toStdString();
        QJsonParseError parseError;
        const QJsonObject object = QJsonDocument::fromJson(r.out.toUtf8(), &parseError).object();
        ASSERT_EQ(parseError.error, QJsonParseError::NoError) << r.out.toStdString();
        EXPECT_EQ(object["schema"].toInt(), 1);
        EXPECT_EQ(object["outcome"].toString(), c.outcome);
        // Only the start is compared, because "cannot open: " and the chunk error go on with
        // details that the table leaves out.
        EXPECT_TRUE(object["reason"].toString().startsWith(c.reason)) << r.out.toStdString();
        // Standard error has to hold this one sentence and nothing else, which is why the verify
        // cases pass -q.
        EXPECT_EQ(r.err.toStdString(), ("kivapkg: " + object["reason"].toString() + "\n").toStdString());
        EXPECT_EQ(object["exitCode"].toInt(), 2);
        EXPECT_FALSE(object["ok"].toBool(true));
        EXPECT_EQ(object["error"].toString(), object["reason"].toString());
    }
}

TEST_F(KivapkgTest, VersionThatReadsAsNoVersionIsRefused)
{
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("src"), Content::Zeros, 10));
    const Outcome r = run({"create", "p.cab", "--version", "255.255.255.255", "--file", "T=src"});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(QFile::exists(path("p.cab")));
    EXPECT_EQ(run({"create", "p.cab", "--version", "255.255.255.254", "--file", "T=src"}).code, 0);
}

} // namespace
