// The package's header and table of contents read from bytes, and the stream header checks.
#include "PackageFormat.h"
#include "RawPackage.h"
#include "StreamFormat.h"
#include "cQPackage.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

using PackageFormat::TableError;

// Reduces a parse to its verdict: the document and root that ParseTable fills are locals and are
// dropped on return. The expected name is fixed here, so a table with another root, such as
// "Other" below, comes back as WrongName.
TableError parse(const QByteArray& text)
{
    QDomDocument document;
    QDomElement root;
    return PackageFormat::ParseTable(text, QStringLiteral("KIVAUpdater"), document, root);
}

// `depth` elements inside each other, inside the root.
QByteArray nestedBody(int depth)
{
    // The start tags all come before the end tags, so an end tag directly follows a start tag in
    // one place, at the innermost element. The case that puts an empty element one level deeper
    // replaces that pair and relies on there being a single match.
    QByteArray body;
    for (int i = 0; i < depth; ++i)
        body += "<e>";
    for (int i = 0; i < depth; ++i)
        body += "</e>";
    return body;
}

QByteArray nested(int depth)
{
    // The root that RawPackage::table adds is a level of its own, so nested(kMaxTableDepth - 1)
    // sits exactly on the limit and nested(kMaxTableDepth) is one past it.
    return RawPackage::table(nestedBody(depth));
}

// `count` empty elements: as many parts of the table, besides the document type and the root.
QByteArray parts(int count)
{
    return QByteArray("<a/>").repeated(count);
}

// The header is written by the function whose bytes the reader parses: the tag, then the table's
// length and offset, big-endian; and it reads back as it was written.
TEST(PackageHeader, WrittenHeadersAreTheFormatsBytes)
{
    unsigned char bytes[PackageFormat::kHeaderSize];
    PackageFormat::WriteHeader("KIVA", {0x01020304, 0x1122334455667788ULL - 0x11223344}, bytes);
    const unsigned char expected[PackageFormat::kHeaderSize] = {'K', 'I', 'V', 'A', 0x01, 0x02, 0x03, 0x04,
                                                                0x11, 0x22, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44};
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes), 16), QByteArray(reinterpret_cast<const char*>(expected), 16));

    // 16 bytes of header and 40 of table make 56, the file size given to ParseHeader below, so the
    // table starts right after the header and ends with the file.
    PackageFormat::WriteHeader("KIVA", {40, 16}, bytes);
    PackageFormat::Header read;
    ASSERT_TRUE(PackageFormat::ParseHeader(QByteArrayView(reinterpret_cast<const char*>(bytes), 16), "KIVA", 56, read));
    EXPECT_EQ(read.tableLength, 40u);
    EXPECT_EQ(read.tableOffset, 16u);
}

TEST(TableOfContents, ShapesTheWriterNeverMakesAreRefused)
{
    QByteArray manyAttributes = " <Version";
    for (int i = 0; i < 65; ++i)
        manyAttributes += " a" + QByteArray::number(i) + "=\"1\"";
    manyAttributes += "/>\n";
    QByteArray sixtyFour = " <Version";
    for (int i = 0; i < 64; ++i)
        sixtyFour += " a" + QByteArray::number(i) + "=\"1\"";
    sixtyFour += "/>\n";

    struct Case { const char* what; QByteArray text; TableError error; };
    // The limits are tried from both sides. For parts, kMaxTableNodes - 2 empty elements plus the
    // document type and the root reach the limit exactly, so one reference more is too many. In
    // the attribute case the elements alone, b included, would still fit; its attributes c and d
    // carry it over. The largest table has a body of kMaxTableLength spaces, so the markup around
    // it passes the limit.
    const Case cases[] = {
        {"the writer's shape", RawPackage::table(" <Version value=\"1\" flags=\"0\"/>\n"), TableError::None},
        {"markup characters inside values, comments, CDATA and instructions",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE KIVAUpdater>\n<!-- <a><b><c><d><e><f><g><h><i> -->\n"
         "<KIVAUpdater><Attribute_X value=\"a>b[c]'\"/><Attribute_Y value='\"&lt;'/>"
         "<![CDATA[<a><b><c><d><e><f><g><h><i>]]><?pi <a><b>?></KIVAUpdater>\n",
         TableError::None},
        {"nested as deep as allowed", nested(PackageFormat::kMaxTableDepth - 1), TableError::None},
        {"nested one deeper", nested(PackageFormat::kMaxTableDepth), TableError::TooDeep},
        {"an empty element one deeper",
         RawPackage::table(nestedBody(PackageFormat::kMaxTableDepth - 1).replace("<e></e>", "<e><x/></e>")),
         TableError::TooDeep},
        {"internal subset",
         "<!DOCTYPE KIVAUpdater [<!ENTITY a \"aaaa\">]>\n<KIVAUpdater><Version value=\"&a;\"/></KIVAUpdater>",
         TableError::InternalSubset},
        {"64 attributes", RawPackage::table(sixtyFour), TableError::None},
        {"65 attributes", RawPackage::table(manyAttributes), TableError::TooManyAttributes},
        {"not closed", "<!DOCTYPE KIVAUpdater>\n<KIVAUpdater>", TableError::NotWellFormed},
        {"other root", RawPackage::table("", "Other"), TableError::WrongName},
        {"as many parts as allowed", RawPackage::table(parts(PackageFormat::kMaxTableNodes - 2)), TableError::None},
        {"one part more", RawPackage::table(parts(PackageFormat::kMaxTableNodes - 1)), TableError::TooManyNodes},
        {"a reference in text is a part",
         RawPackage::table(parts(PackageFormat::kMaxTableNodes - 2) + "&amp;"), TableError::TooManyNodes},
        {"attributes are parts",
         RawPackage::table(parts(PackageFormat::kMaxTableNodes - 3) + "<b c=\"1\" d=\"2\"/>"), TableError::TooManyNodes},
        {"larger than 16 MiB",
         RawPackage::table(QByteArray(PackageFormat::kMaxTableLength, ' ')), TableError::TooLarge},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.text), c.error) << c.what << ": " << PackageFormat::TableErrorText(parse(c.text));
}

// A megabyte of nesting is refused at the first element past the limit, not parsed.
TEST(TableOfContents, DeepNestingIsRefusedInOnePass)
{
    QByteArray deep = "<!DOCTYPE KIVAUpdater>\n<KIVAUpdater>";
    // 1 << 20 bytes at three a tag is about 349,500 elements, none of them closed. Reading on to
    // the end would find the missing end tags; TooDeep instead of NotWellFormed shows that the
    // depth is judged first.
    while (deep.size() < (1 << 20))
        deep += "<e>";
    EXPECT_EQ(parse(deep), TableError::TooDeep);
}

// gtest builds a new fixture for each test, so directory and package start fresh. Within a test,
// open() rewrites the same file and reopens the same package object, so LastError() must describe
// the latest attempt.
class PackageOpen : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    bool open(const QByteArray& bytes)
    {
        const QString path = dir.filePath(QStringLiteral("p.cab"));
        // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and this
        // method returns bool.
        EXPECT_TRUE(RawPackage::writeFile(path, bytes));
        return package.Open(path.toUtf8().constData());
    }
    QTemporaryDir dir;
    cQPackage package{cQPackage::MakeTag("KIVA"), "KIVAUpdater"};
};

// The table must end exactly at the end of the file: bytes after it (enciphered for the whole
// length, so the header itself reads right) make the file no package.
TEST_F(PackageOpen, BytesAfterTheTableAreRefused)
{
    RawPackage::Builder b;
    const QByteArray table = b.toc;
    // Lengthens what is written by five bytes while tableLength below is set to the real table's
    // size, so the header describes the table correctly and the surplus lies behind it.
    b.toc += "extra";
    b.tableLength = static_cast<quint32>(table.size());
    EXPECT_FALSE(open(b.bytes()));
    EXPECT_EQ(package.LastError(), cQPackage::Error::NotAPackage);
    // With the table restored, tableLength still has the value set above and the same builder
    // opens, which pins the refusal on the five bytes.
    b.toc = table;
    EXPECT_TRUE(open(b.bytes()));
}

// An empty file is told apart from a package whose length changed.
TEST_F(PackageOpen, EmptyFileIsNamedAsSuch)
{
    // One byte cannot hold a header. Dropping the last byte leaves the header whole, but the table
    // it describes then runs past the end of the file. Both count as NotAPackage; zero bytes have
    // an error of their own.
    const QByteArray whole = RawPackage::Builder().bytes();
    const struct {
        QByteArray bytes;
        cQPackage::Error error;
    } cases[] = {
        {QByteArray(), cQPackage::Error::EmptyFile},
        {whole.left(1), cQPackage::Error::NotAPackage},
        {whole.left(whole.size() - 1), cQPackage::Error::NotAPackage},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(open(c.bytes)) << c.bytes.size() << " bytes";
        EXPECT_EQ(package.LastError(), c.error) << c.bytes.size() << " bytes";
    }
}

TEST_F(PackageOpen, TableRefusalsAreNamed)
{
    RawPackage::Builder b;
    b.toc = nested(100);
    EXPECT_FALSE(open(b.bytes()));
    EXPECT_EQ(package.LastError(), cQPackage::Error::BadTable);
    EXPECT_EQ(package.LastTableError(), TableError::TooDeep);
}

TEST(StreamHeader, CountsThatCannotCarryTheSizeAreDamage)
{
    using E = cQCompressedStream::Error;
    struct Case { const char* what; qint32 chunks; quint64 dataSize; E error; };
    // A chunk carries 1 to 65536 bytes, so dataSize must lie between chunks and chunks * 65536:
    // three chunks may hold 3 bytes, two may not hold 131073. Zero chunks go with zero bytes. The
    // count is signed, and 0x80000000 becomes -2147483648.
    const Case cases[] = {
        {"empty stream", 0, 0, E::None},
        {"one full chunk", 1, 65536, E::None},
        {"one byte per chunk", 3, 3, E::None},
        {"negative count", -1, 4, E::BadHeader},
        {"count of 2^31", static_cast<qint32>(0x80000000u), 4, E::BadHeader},
        {"chunks but no data", 1, 0, E::BadHeader},
        {"data but no chunks", 0, 1, E::BadHeader},
        {"more than 64 KiB per chunk", 2, 2 * 65536 + 1, E::BadHeader},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = RawPackage::streamHeader(c.chunks, 1000, c.dataSize);
        StreamFormat::StreamHeader header;
        EXPECT_EQ(StreamFormat::ParseStreamHeader(reinterpret_cast<const unsigned char*>(bytes.constData()), 0, header),
                  c.error)
            << c.what;
    }
}

// The writer's headers are the bytes the format lays down and read back as written, with values
// at the edges of their fields.
TEST(StreamHeader, WrittenHeadersAreTheFormatsBytes)
{
    const StreamFormat::StreamHeader header{0x7FFFFFFF, 0xFEDCBA9876543210ull, 0x0123456789ABCDEFull};
    unsigned char bytes[cQCompressedStream::kHeaderSize];
    StreamFormat::WriteStreamHeader(header, bytes);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes),
              RawPackage::streamHeader(header.chunkCount, header.storedLength, header.dataSize));
    // The same buffer is used again, so a field that WriteStreamHeader left unwritten would still
    // hold the earlier header's value and fail the comparison.
    StreamFormat::WriteStreamHeader({}, bytes);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes), RawPackage::streamHeader(0, 0, 0));

    // Values at the edges: a negative index has to keep its sign, one length fills 32 bits, and
    // the other, 65536, is one more than 16 bits can hold.
    const StreamFormat::ChunkHeader chunk{-2, 0xFFFFFFFFu, 65536};
    unsigned char chunkBytes[cQCompressedStream::kChunkHeaderSize];
    StreamFormat::WriteChunkHeader(chunk, chunkBytes);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(chunkBytes), sizeof chunkBytes),
              RawPackage::chunkHeader(chunk.index, chunk.payloadLength, chunk.uncompressedLength));
    const StreamFormat::ChunkHeader read = StreamFormat::ParseChunkHeader(chunkBytes);
    EXPECT_EQ(read.index, chunk.index);
    EXPECT_EQ(read.payloadLength, chunk.payloadLength);
    EXPECT_EQ(read.uncompressedLength, chunk.uncompressedLength);

    unsigned char prefix[StreamFormat::kLengthPrefixSize];
    StreamFormat::WriteLengthPrefix(0x01020304u, prefix);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(prefix), sizeof prefix), RawPackage::be32(0x01020304u));
}

} // namespace
