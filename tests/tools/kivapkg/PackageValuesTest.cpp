/*
 * Checks the text parsers that turn package values into typed fields: versions, 32-bit numbers,
 * four-character tags, name and value pairs, and file specs. The parsers return a bool and write
 * their results through reference arguments. The table-driven tests compare that bool for each row
 * and look at the parsed values only where success is expected. Accepted versions are also
 * formatted back, which must give the same text.
 */
#include "PackageValues.h"

#include <gtest/gtest.h>

namespace {

using namespace kivapkg;

TEST(PackageValues, Versions)
{
    struct Case { const char* text; bool ok; quint32 value; };
    const Case cases[] = {
        {"1.2.3.4", true, 0x01020304u}, {"0.0.0.0", true, 0},        {"255.255.255.254", true, 0xFFFFFFFEu},
        {"255.255.255.255", false, 0}, // reads back as -1, "no version"
        {"1.2.3", false, 0},            {"1.2.3.4.5", false, 0},     {"1.2.3.256", false, 0},
        {"1.2.-3.4", false, 0},         {"1..3.4", false, 0},        {"a.b.c.d", false, 0},
        {"1.2.3.4 ", false, 0},         {"+1.2.3.4", false, 0},      {"0x1.2.3.4", false, 0},
    };
    for (const Case& c : cases) {
        int version = 7;
        EXPECT_EQ(ParseVersion(c.text, version), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(static_cast<quint32>(version), c.value) << c.text;
            EXPECT_EQ(FormatVersion(version), QString(c.text));
        }
    }
}

TEST(PackageValues, Numbers)
{
    struct Case { const char* text; bool ok; int value; };
    // Hex may fill all 32 bits and is then read as signed: 0xFFFFFFFF gives -1, while 4294967296
    // needs a 33rd bit and fails.
    const Case cases[] = {
        {"0", true, 0},           {"42", true, 42},           {"-1", true, -1},
        {"0xFFFFFFFF", true, -1}, {"0x40000000", true, 0x40000000}, {"-2147483648", true, INT_MIN},
        {"4294967296", false, 0}, {"-2147483649", false, 0},  {"", false, 0},
        {"12abc", false, 0},      {" 1", false, 0},
    };
    for (const Case& c : cases) {
        int value = 7;
        EXPECT_EQ(ParseNumber32(c.text, value), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(PackageValues, Tags)
{
    int tag = 0;
    ASSERT_TRUE(ParseTag("KIVA", tag));
    // The first character is the highest byte: K is 0x4B and A is 0x41.
    EXPECT_EQ(static_cast<quint32>(tag), 0x4B495641u);
    for (const char* bad : {"KIV", "KIVAS", "KI A", "", "KIVé"})
        EXPECT_FALSE(ParseTag(QString::fromUtf8(bad), tag)) << bad;
}

TEST(PackageValues, Attributes)
{
    QString name, value;
    ASSERT_TRUE(ParseAttribute("OEMPkgTitle=KIVA Tools=2", name, value));
    // The split is at the first '=', so the value may contain more of them.
    EXPECT_EQ(name, "OEMPkgTitle");
    EXPECT_EQ(value, "KIVA Tools=2");
    ASSERT_TRUE(ParseAttribute("Empty=", name, value));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(ParseAttribute("=value", name, value));
    EXPECT_FALSE(ParseAttribute("novalue", name, value));
}

TEST(PackageValues, FileSpecs)
{
    struct Case { const char* text; bool ok; const char* tag; const char* path; int version; int flags; };
    // A comma alone does not end the path: "a,b.img,version=2" gives the path a,b.img and version
    // 2. A repeated option is an error.
    const Case cases[] = {
        {"ToolPart=tool.img", true, "ToolPart", "tool.img", 0, 0},
        {"ToolPart=dir/tool.img,version=3", true, "ToolPart", "dir/tool.img", 3, 0},
        {"T=a.img,flags=0x10,version=-1", true, "T", "a.img", -1, 16},
        {"T=a,b.img", true, "T", "a,b.img", 0, 0},
        {"T=a,b.img,version=2", true, "T", "a,b.img", 2, 0},
        {"T=x=y.img", true, "T", "x=y.img", 0, 0},
        {"T=a.img,version=2,version=3", false, "", "", 0, 0},
        {"T=a.img,version=two", false, "", "", 0, 0},
        {"T=,version=2", false, "", "", 0, 0},
        {"T=", false, "", "", 0, 0},
        {"=a.img", false, "", "", 0, 0},
        {"a.img", false, "", "", 0, 0},
    };
    for (const Case& c : cases) {
        FileSpec spec;
        QString error;
        EXPECT_EQ(ParseFileSpec(c.text, spec, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(spec.tag, QString(c.tag)) << c.text;
            EXPECT_EQ(spec.path, QString(c.path)) << c.text;
            EXPECT_EQ(spec.version, c.version) << c.text;
            EXPECT_EQ(spec.flags, c.flags) << c.text;
        } else {
            EXPECT_FALSE(error.isEmpty()) << c.text;
        }
    }
}

} // namespace
