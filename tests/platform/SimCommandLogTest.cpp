// The simulator's command log: its lines read back as written, one JSON object for every kind of
// event, and numbers out of range taken for damage.
#include "SimHost.h"
#include "SimulatorFixture.h"

#include "PlatformResult.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using namespace KivaPlatform;
using namespace KivaPlatform::Protocol;
using KivaTest::SimHost;
using KivaTest::SimulatorFixture;

TEST(SimState, LogLinesReadBack)
{
    Sim::SimLogEntry entry;
    entry.kind = Sim::SimLogEntry::Kind::Command;
    entry.connection = 7;
    entry.cdb = {0xDA, 0, 0x01, 0x02, 0x03, 0x04, 0, 0x00, 0x80, 0};
    entry.cdbLength = 10;
    entry.direction = 2;
    entry.attribute = 2;
    entry.length = 65536;
    entry.transferred = 512;
    entry.status = 2;
    entry.sense[0] = 0xF0;
    entry.sense[2] = 3;
    entry.sense[12] = 0x0C;
    const auto back = Sim::SimLogEntry::fromJsonLine(entry.toJsonLine());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cdb, entry.cdb);
    EXPECT_EQ(back->sense, entry.sense);
    EXPECT_EQ(back->block(), 0x01020304u);
    EXPECT_EQ(back->count(), 128u);
    EXPECT_EQ(back->length, 65536u);
    EXPECT_EQ(back->transferred, 512u);
    EXPECT_EQ(back->describe(),
              "command conn 7 VENDOR WRITE [da 00 01 02 03 04 00 00 80 00] block 16909060 count 128 out 512/65536 -> "
              "CHECK CONDITION MEDIUM ERROR, WRITE ERROR");
    EXPECT_FALSE(Sim::SimLogEntry::fromJsonLine("not json"));
}

// Every kind of line is one compact JSON object with the entry's fields, whatever its detail
// holds (quotes, backslashes, control characters, bytes that are no UTF-8).
TEST(SimState, LogLinesAreJsonForEveryKind)
{
    using Kind = Sim::SimLogEntry::Kind;
    struct Case { Kind kind; std::string detail; QString detailRead; };
    const Case cases[] = {
        {Kind::Open, "", ""},
        {Kind::Register, "", ""},
        {Kind::Command, "", ""},
        {Kind::Close, "", ""},
        {Kind::Eject, "eject disk3s1: done", "eject disk3s1: done"},
        {Kind::Probe, "say \"hi\" \\ tab\tnew\nline\x01", "say \"hi\" \\ tab\tnew\nline\x01"},
        {Kind::Vanish, "bad \xff byte", QStringLiteral("bad \uFFFD byte")},
    };
    for (const Case& c : cases) {
        Sim::SimLogEntry entry;
        entry.kind = c.kind;
        entry.connection = 4294967295u;
        entry.result = -536870206;
        entry.detail = c.detail;
        entry.cdb[0] = 0x28;
        entry.cdbLength = 10;
        entry.length = 4294967295u;
        entry.record = {0x01, 0xFE};
        entry.opcodes = {0x2A};
        entry.key = 255;
        const QByteArray line = entry.toJsonLine();
        ASSERT_TRUE(line.endsWith('\n'));
        EXPECT_EQ(line.count('\n'), 1) << line.constData();
        QJsonParseError parsed;
        const QJsonDocument document = QJsonDocument::fromJson(line, &parsed);
        ASSERT_EQ(parsed.error, QJsonParseError::NoError) << line.constData();
        // Compact, keys sorted: what a JSON library writes for the same object.
        EXPECT_EQ(document.toJson(QJsonDocument::Compact) + '\n', line);
        const QJsonObject object = document.object();
        EXPECT_EQ(object["kind"].toString(), QString::fromLatin1(Sim::kindName(c.kind)));
        EXPECT_EQ(object["conn"].toInteger(), 4294967295);
        EXPECT_EQ(object["result"].toInteger(), -536870206);
        EXPECT_EQ(object["detail"].toString(), c.detailRead);
        EXPECT_EQ(object.contains("cdb"), c.kind == Kind::Command);
        EXPECT_EQ(object.contains("record"), c.kind == Kind::Register);
        const auto back = Sim::SimLogEntry::fromJsonLine(line);
        ASSERT_TRUE(back) << line.constData();
        EXPECT_EQ(back->kind, c.kind);
        EXPECT_EQ(back->connection, entry.connection);
    }
}

TEST(SimState, LogNumbersOutOfRangeAreDamage)
{
    Sim::SimLogEntry entry;
    entry.kind = Sim::SimLogEntry::Kind::Command;
    entry.cdbLength = 10;
    const QByteArray good = entry.toJsonLine();
    ASSERT_TRUE(Sim::SimLogEntry::fromJsonLine(good));
    struct Case { const char* field; QByteArray from; QByteArray to; };
    const Case cases[] = {
        {"conn", "\"conn\":0", "\"conn\":1.7e136"},
        {"conn", "\"conn\":0", "\"conn\":-1"},
        {"cdbLength", "\"cdbLength\":10", "\"cdbLength\":17"},
        {"length", "\"length\":0", "\"length\":4294967296"},
        {"status", "\"status\":0", "\"status\":256"},
        {"result", "\"result\":0", "\"result\":3000000000"},
        {"direction", "\"direction\":0", "\"direction\":\"in\""},
    };
    for (const Case& c : cases) {
        QByteArray line = good;
        ASSERT_TRUE(line.contains(c.from)) << c.from.constData() << " in " << good.constData();
        line.replace(c.from, c.to);
        std::string error;
        EXPECT_FALSE(Sim::SimLogEntry::fromJsonLine(line, &error)) << line.constData();
        EXPECT_EQ(error, std::string("damaged state: ") + c.field);
    }
}

} // namespace
