// info and verify under --json: the document scripts read, for good packages and for failures.
#include "KivapkgFixture.h"

#include "GeneratedIODevice.h"
#include "RawPackage.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using KivaTest::Content;
using KivapkgTesting::KivapkgTest;
using KivapkgTesting::Outcome;

// Runs kivapkg on packages built in each test's own temporary folder and parses its standard
// output as one JSON document. The fields are checked together with the exit code and standard
// error, since the three have to tell the same story. Damaged input is made by changing one byte
// of a good package and writing the result under another name, so the good one stays usable.
TEST_F(KivapkgTest, InfoAndVerifyAsJson)
{
    // 70000 bytes are enough to need two chunks, which both the info and the verify document must
    // report.
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("src"), Content::Mixed, 70000));
    ASSERT_EQ(run({"create", "p.cab", "--version", "1.2.3.4", "--oem", "--attribute", "Title=KIVA Tools",
                   "--file", "ToolPart=src,version=7"})
                  .code,
              0);
    const Outcome info = run({"info", "--json", "p.cab"});
    ASSERT_EQ(info.code, 0) << info.err.toStdString();
    QJsonParseError parseError;
    const QJsonObject object = QJsonDocument::fromJson(info.out.toUtf8(), &parseError).object();
    // Output that does not parse gives an empty object whose fields all read as defaults, so this
    // stops the test before a row of misleading mismatches.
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
    // Here "bytes" counts the entry's data, 70000, whereas in the info document it is the size of
    // the package file.
    EXPECT_EQ(report["bytes"].toInteger(), 70000);
    EXPECT_EQ(report["entries"].toArray().at(0).toObject()["chunks"].toInteger(), 2);

    // A damaged package: the JSON says where, the exit code says it is damaged.
    QByteArray bytes = RawPackage::readFile(path("p.cab"));
    // XOR with a nonzero mask changes the byte whatever its value was. Offset 200 lies where
    // verify blames the first chunk of the only entry; a change to the package layout could move
    // the damage elsewhere and alter the expected message.
    bytes[200] = static_cast<char>(bytes[200] ^ 0x55);
    ASSERT_TRUE(RawPackage::writeFile(path("bad.cab"), bytes));
    const Outcome damaged = run({"verify", "--json", "bad.cab"});
    EXPECT_EQ(damaged.code, 2);
    const QJsonObject failure = QJsonDocument::fromJson(damaged.out.toUtf8()).object();
    EXPECT_FALSE(failure["ok"].toBool()) << damaged.out.toStdString();
    EXPECT_TRUE(failure["error"].toString().contains("entry 1 ('ToolPart'): chunk 0:")) << damaged.out.toStdString();
    // The default of -1 makes an absent "chunk" fail, since a plain toInt() would read it as 0,
    // the very value expected. Chunks count from 0, while the message above numbers this first
    // entry 1.
    EXPECT_EQ(failure["entries"].toArray().at(0).toObject()["chunk"].toInt(-1), 0);
    // Qt's own diagnostics stay out of the tool's report.
    EXPECT_FALSE(damaged.err.contains("qUncompress")) << damaged.err.toStdString();
    EXPECT_EQ(damaged.err.count('\n'), 1) << damaged.err.toStdString();

    const Outcome missing = run({"verify", "--json", "missing.cab"});
    EXPECT_EQ(missing.code, 2);
    // With true as the default, output that is missing or has no "ok" fails here too.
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

    // All of these failures share exit code 2, so "outcome" is what lets a script tell them apart.
    // The reasons are compared as prefixes because text such as the cause after "cannot open: "
    // can vary.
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
        // The option goes last, after the package name, so kivapkg has to accept options behind
        // its positional arguments.
        const Outcome r = run(c.arguments + QStringList{"--json"});
        ASSERT_EQ(r.code, 2) << r.err.toStdString();
        QJsonParseError parseError;
        const QJsonObject object = QJsonDocument::fromJson(r.out.toUtf8(), &parseError).object();
        ASSERT_EQ(parseError.error, QJsonParseError::NoError) << r.out.toStdString();
        EXPECT_EQ(object["schema"].toInt(), 1);
        EXPECT_EQ(object["outcome"].toString(), c.outcome);
        EXPECT_TRUE(object["reason"].toString().startsWith(c.reason)) << r.out.toStdString();
        // An exact comparison: standard error holds the prefix, the same reason and one newline,
        // so any extra diagnostic line fails the case, even with -q absent.
        EXPECT_EQ(r.err.toStdString(), ("kivapkg: " + object["reason"].toString() + "\n").toStdString());
        EXPECT_EQ(object["exitCode"].toInt(), 2);
        EXPECT_FALSE(object["ok"].toBool(true));
        EXPECT_EQ(object["error"].toString(), object["reason"].toString());
    }
}

} // namespace
