/*
 * Opens packages assembled byte by byte with RawPackage::Builder and checks what cQPackage and the
 * streams opened through it make of them. The first group covers the header, the key and the table
 * of contents: what is refused, and which defaults stand in for missing values. The second group
 * goes on from a table entry through OpenFileStream to the chunks. Refusals are checked along with
 * the state they leave behind, since callers go on using the same package and stream objects
 * afterwards.
 */
#include "RawPackage.h"
#include "cQCompressedStream.h"
#include "cQPackage.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string>

namespace {

using RawPackage::Builder;

class PackageReaderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Writes the bytes to a fresh file and returns its path.
    std::string write(const QByteArray& bytes)
    {
        // A new name for each call keeps the file of the package that is still open from being
        // overwritten before Open closes it.
        const QString path = dir.filePath(QStringLiteral("p%1.cab").arg(++count));
        EXPECT_TRUE(RawPackage::writeFile(path, bytes));
        return path.toStdString();
    }

    bool open(const QByteArray& bytes) { return package.Open(write(bytes).c_str()); }

    QTemporaryDir dir;
    int count = 0;
    // Declared after the directory, so it is destroyed first and its file is closed before the
    // directory goes.
    cQPackage package{cQPackage::MakeTag("KIVA"), "KIVAUpdater"};
};

TEST_F(PackageReaderTest, OpensAWellFormedPackage)
{
    Builder b;
    // The numbers are decimal in the table: 16909060 is 0x01020304 and 1073741825 is 0x40000001.
    // The line break is written as a character reference because an XML parser turns a literal one
    // inside an attribute into a space.
    b.toc = RawPackage::table(" <Version value=\"16909060\" flags=\"1073741825\"/>\n"
                              " <Attribute_OEMPkgTitle value=\"Drive &amp; Co &#xa;tools\"/>\n"
                              " <SourceFile tag=\"ToolPart\" name=\"tool.img\" offset=\"16\" size=\"0\" "
                              "version=\"7\" flags=\"-2\"/>\n");
    ASSERT_TRUE(open(b.bytes()));
    EXPECT_TRUE(package.IsOpen());
    EXPECT_EQ(package.GetVersion(), 0x01020304);
    EXPECT_EQ(package.GetFlags(), 0x40000001);
    QString title;
    ASSERT_TRUE(package.GetAttribute("OEMPkgTitle", title));
    EXPECT_EQ(title, QStringLiteral("Drive & Co \ntools"));
    EXPECT_EQ(package.GetFileVersion("ToolPart"), 7);
    EXPECT_EQ(package.GetFileFlags("ToolPart"), -2);
    // The plain length serves for the key, since enciphering does not change the length.
    EXPECT_EQ(package.ComputeCryptKey(), RawPackage::keyFor(static_cast<quint64>(b.plain().size())));
}

TEST_F(PackageReaderTest, RefusesWhatIsNotItsPackage)
{
    struct Case { const char* what; QByteArray bytes; };
    // Replaces the table alone; the builder then makes a matching header and key, so the table
    // itself is what gets refused.
    const auto withToc = [](const QByteArray& toc) { Builder b; b.toc = toc; return b.bytes(); };
    const QByteArray good = Builder().bytes();
    Builder otherTag;
    otherTag.tag = "KIVB";
    Builder longTable;
    // The file is as long as before, so the key is right and the header readable, but the table
    // would end one byte past the file.
    longTable.tableLength = static_cast<quint32>(longTable.toc.size() + 1);
    Builder wrappingOffset; // table offset + table length wraps around to the file's length
    // The offset is 2^64 - 5 and the length is the file's size plus 5, so a 64-bit sum comes out
    // as exactly the file's size. A check that just added the two would accept it.
    wrappingOffset.tableOffset = ~0ull - 4;
    wrappingOffset.tableLength = static_cast<quint32>(wrappingOffset.plain().size() + 5);
    Builder emptyTable;
    emptyTable.toc.clear();

    // Dropping or adding one byte changes the key and so garbles the header; a plain file is
    // garbled by the deciphering itself. For the other document type, the helper writes its name
    // in both places and the replacements put the right root back, so one name is wrong at a time.
    const Case cases[] = {
        {"empty file", QByteArray()},
        {"15 bytes", good.left(15)},
        {"other tag", otherTag.bytes()},
        {"truncated by one byte", good.left(good.size() - 1)},
        {"one byte appended", good + 'x'},
        {"same length, table length off by one", longTable.bytes()},
        {"wrapping table offset", wrappingOffset.bytes()},
        {"empty table", emptyTable.bytes()},
        {"not well-formed", withToc("<!DOCTYPE KIVAUpdater>\n<KIVAUpdater>\n <Version value=\"1\"/>\n")},
        {"other document type", withToc(RawPackage::table(" <Version value=\"1\"/>\n", "Other")
                                            .replace("<Other>", "<KIVAUpdater>")
                                            .replace("</Other>", "</KIVAUpdater>"))},
        {"other root", withToc("<!DOCTYPE KIVAUpdater>\n<Other>\n <Version value=\"1\"/>\n</Other>\n")},
        {"no document type", withToc("<KIVAUpdater>\n <Version value=\"1\"/>\n</KIVAUpdater>\n")},
        {"plain, not enciphered", Builder().plain()},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(open(c.bytes)) << c.what;
        EXPECT_FALSE(package.IsOpen()) << c.what;
        // The version reads -1 after each refusal, so nothing of the rejected table can be seen.
        EXPECT_EQ(package.GetVersion(), -1) << c.what;
    }
    EXPECT_FALSE(package.Open(dir.filePath("missing.cab").toUtf8().constData()));
    EXPECT_EQ(package.LastError(), cQPackage::Error::FileOpenFailed);
}

TEST_F(PackageReaderTest, TableEndsAtItsFirstNulByte)
{
    Builder b;
    // The header's table length covers the NUL and the garbage behind it, so the table still ends
    // at the end of the file. Parsed as a whole, this text would not be well-formed.
    b.toc = RawPackage::table(" <Version value=\"42\" flags=\"3\"/>\n") + QByteArray(1, '\0') + "<garbage";
    ASSERT_TRUE(open(b.bytes()));
    EXPECT_EQ(package.GetVersion(), 42);
    EXPECT_EQ(package.GetFlags(), 3);
}

TEST_F(PackageReaderTest, MissingOrMalformedValuesGiveTheDefaults)
{
    struct Case { const char* what; QByteArray body; int version; int flags; };
    // A missing value and an unreadable one give different results: without the attribute the
    // version is -1, but "1.2" and 4294967296, which does not fit 32 bits, give 0. Flags are 0 in
    // both situations. The first Version element decides alone, so the flags of 9 in the second
    // one do not fill the gap in the first.
    const Case cases[] = {
        {"no Version", " <Attribute_A value=\"1\"/>\n", -1, 0},
        {"Version without attributes", " <Version/>\n", -1, 0},
        {"not numbers", " <Version value=\"1.2\" flags=\"x\"/>\n", 0, 0},
        {"negative", " <Version value=\"-5\" flags=\"-1\"/>\n", -5, -1},
        {"beyond 32 bits", " <Version value=\"4294967296\" flags=\"1\"/>\n", 0, 1},
        {"second Version ignored", " <Version value=\"1\"/>\n <Version value=\"2\" flags=\"9\"/>\n", 1, 0},
        {"other elements ignored", " <Extra value=\"3\"/>\n <Version value=\"8\" flags=\"4\" more=\"x\"/>\n", 8, 4},
    };
    for (const Case& c : cases) {
        Builder b;
        b.toc = RawPackage::table(c.body);
        ASSERT_TRUE(open(b.bytes())) << c.what;
        EXPECT_EQ(package.GetVersion(), c.version) << c.what;
        EXPECT_EQ(package.GetFlags(), c.flags) << c.what;
    }
}

TEST_F(PackageReaderTest, AttributesFindTheFirstElementOfTheirName)
{
    Builder b;
    b.toc = RawPackage::table(" <Version value=\"1\" flags=\"0\"/>\n"
                              " <Attribute_Count value=\"12\"/>\n"
                              " <Attribute_Count value=\"99\"/>\n"
                              " <Attribute_Word value=\"twelve\"/>\n"
                              " <Attribute_Empty/>\n");
    ASSERT_TRUE(open(b.bytes()));
    // An unlikely starting value shows that the call really stores its result.
    int number = -7;
    EXPECT_TRUE(package.GetAttribute("Count", number));
    EXPECT_EQ(number, 12);
    // The attribute exists, so the call succeeds; text that is no number is delivered as 0. A
    // caller cannot tell it from a real zero by the return value.
    EXPECT_TRUE(package.GetAttribute("Word", number));
    EXPECT_EQ(number, 0);
    QString text = "untouched";
    // An element without a value still counts as found and gives an empty text.
    EXPECT_TRUE(package.GetAttribute("Empty", text));
    EXPECT_EQ(text, QString());
    text = "untouched";
    // Names are matched with their case, and a failed lookup leaves the caller's variable as it
    // was.
    EXPECT_FALSE(package.GetAttribute("count", text));
    EXPECT_EQ(text, QStringLiteral("untouched"));
    const QList<QPair<QString, QString>> all = package.GetAttributes();
    // The list leaves out Version but keeps repeated names, so it has four pairs and the second
    // Count stands at index 1.
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[1], qMakePair(QStringLiteral("Count"), QStringLiteral("99")));
}

TEST_F(PackageReaderTest, EntriesAreFoundByExactTagInDocumentOrder)
{
    Builder b;
    b.toc = RawPackage::table(" <Version value=\"1\" flags=\"0\"/>\n"
                              " <SourceFile tag=\"ToolPart\" version=\"1\" flags=\"10\"/>\n"
                              " <SourceFile tag=\"ToolPart\" version=\"2\" flags=\"20\"/>\n"
                              " <SourceFile tag=\"toolpart\" version=\"3\" flags=\"30\"/>\n"
                              " <SourceFile tag=\"NoNumbers\"/>\n");
    ASSERT_TRUE(open(b.bytes()));
    // With repeated tags the first entry wins, and tags that differ in case are separate entries.
    EXPECT_EQ(package.GetFileVersion("ToolPart"), 1);
    EXPECT_EQ(package.GetFileFlags("ToolPart"), 10);
    EXPECT_EQ(package.GetFileVersion("toolpart"), 3);
    EXPECT_EQ(package.GetFileVersion("TOOLPART"), -1);
    EXPECT_EQ(package.GetFileFlags("TOOLPART"), 0);
    // An entry without numbers gives the same -1 and 0 as a tag that does not exist, so these
    // getters cannot be used to test whether an entry is there.
    EXPECT_EQ(package.GetFileVersion("NoNumbers"), -1);
    EXPECT_EQ(package.GetFileFlags("NoNumbers"), 0);
    // The full list also holds the repeated tag that lookups never reach.
    EXPECT_EQ(package.GetEntries().size(), 4);
}

TEST_F(PackageReaderTest, ClosedPackageGivesDefaults)
{
    QString text = "untouched";
    int number = 5;
    cQCompressedStream stream;
    // The package was never opened here; closing it is still a success.
    EXPECT_TRUE(package.Close(false));
    EXPECT_EQ(package.GetVersion(), -1);
    EXPECT_EQ(package.GetFlags(), 0);
    EXPECT_FALSE(package.GetAttribute("OEMPkgTitle", text));
    EXPECT_FALSE(package.GetAttribute("OEMPkgTitle", number));
    EXPECT_EQ(package.GetFileVersion("ToolPart"), -1);
    EXPECT_EQ(package.GetFileFlags("ToolPart"), 0);
    EXPECT_FALSE(package.OpenFileStream("ToolPart", stream));
    EXPECT_EQ(package.ComputeCryptKey(), 0u);
    EXPECT_TRUE(package.GetEntries().isEmpty());
}

TEST_F(PackageReaderTest, OpenClosesThePreviousPackageEvenWhenItFails)
{
    ASSERT_TRUE(open(Builder().bytes()));
    EXPECT_EQ(package.GetVersion(), 0x01020304);
    // Ten bytes are less than a header. The earlier package is gone all the same, so a caller must
    // not count on it after a failed Open.
    EXPECT_FALSE(open(Builder().bytes().left(10)));
    EXPECT_FALSE(package.IsOpen());
    EXPECT_EQ(package.GetVersion(), -1);
}

TEST_F(PackageReaderTest, CloseOfAReadPackageWritesNothing)
{
    const QByteArray bytes = Builder().bytes();
    const std::string path = write(bytes);
    ASSERT_TRUE(package.Open(path.c_str()));
    EXPECT_TRUE(package.Close(false));
    EXPECT_FALSE(package.IsOpen());
    // The file must still be enciphered and identical byte for byte, since closing a package that
    // was only read has no table to write.
    EXPECT_EQ(RawPackage::readFile(QString::fromStdString(path)), bytes);
}

// Streams reached through a package: every byte the stream reads is deciphered underneath.
class PackageStreamTest : public PackageReaderTest
{
protected:
    // Opens a package holding `streamBytes` under the tag "S", with the given size attribute
    // ("" for the stored length, or a literal value).
    bool openWith(const QByteArray& streamBytes, const QByteArray& size = QByteArray())
    {
        Builder b;
        // The stream is added first because the table has to name its offset.
        const quint64 offset = b.add(streamBytes);
        // Without a size argument the entry records the true stored length; a test passes one to
        // make the table and the stream disagree.
        const QByteArray sizeText = size.isNull() ? QByteArray::number(streamBytes.size()) : size;
        b.toc = RawPackage::table(" <Version value=\"1\" flags=\"0\"/>\n <SourceFile tag=\"S\" offset=\""
                                  + QByteArray::number(offset) + "\" size=\"" + sizeText + "\"/>\n");
        return open(b.bytes());
    }

    // Reads every chunk; false at the first error, with the error left in the stream.
    bool readAll(cQCompressedStream& stream, QByteArray& out)
    {
        QByteArray chunk;
        bool end = false;
        while (stream.ReadData(chunk, &end))
            out += chunk;
        // The flag is set just at a proper end, so damage in the middle of the stream returns
        // false.
        return end;
    }

    // As a member of the derived fixture it is destroyed before the package and the directory of
    // the base.
    cQCompressedStream stream;
};

TEST_F(PackageStreamTest, ReadsEveryChunkInOrder)
{
    const QList<QByteArray> pieces = {QByteArray(65536, 'a'), QByteArray("tail"), QByteArray(1, '\0')};
    ASSERT_TRUE(openWith(RawPackage::stream(pieces)));
    ASSERT_TRUE(package.OpenFileStream("S", stream));
    // 65536 + 4 + 1 = 65541, known from the header before any chunk is read.
    EXPECT_EQ(stream.GetSize(), 65536u + 4 + 1);
    QByteArray out;
    ASSERT_TRUE(readAll(stream, out));
    EXPECT_EQ(out, pieces[0] + pieces[1] + pieces[2]);

    QByteArray chunk;
    bool end = false;
    // Reading again after the end reports the end again and not an error, and Rewind then makes
    // the first chunk available once more.
    EXPECT_FALSE(stream.ReadData(chunk, &end));
    EXPECT_TRUE(end);
    ASSERT_TRUE(stream.Rewind());
    ASSERT_TRUE(stream.ReadData(chunk, &end));
    EXPECT_EQ(chunk, pieces[0]);
}

TEST_F(PackageStreamTest, EmptyStreamEndsAtOnce)
{
    // The stream is a bare header with zero counts, and the recorded 24 bytes are just that
    // header.
    ASSERT_TRUE(openWith(RawPackage::streamHeader(0, 0, 0), "24"));
    ASSERT_TRUE(package.OpenFileStream("S", stream));
    EXPECT_EQ(stream.GetSize(), 0u);
    QByteArray chunk;
    bool end = false;
    EXPECT_FALSE(stream.ReadData(chunk, &end));
    EXPECT_TRUE(end);
    // The end flag is optional; a null pointer is accepted here too.
    EXPECT_FALSE(stream.ReadData(chunk, nullptr));
}

TEST_F(PackageStreamTest, EntriesThatCannotBeOpenedLeaveTheStreamUntouched)
{
    Builder b;
    const quint64 offset = b.add(RawPackage::stream({"data"}));
    const QByteArray at = QByteArray::number(offset);
    b.toc = RawPackage::table(" <Version value=\"1\"/>\n"
                              " <SourceFile tag=\"Good\" offset=\"" + at + "\" size=\"0\"/>\n"
                              " <SourceFile tag=\"NoOffset\" size=\"100\"/>\n"
                              " <SourceFile tag=\"NoSize\" offset=\"" + at + "\"/>\n"
                              " <SourceFile tag=\"MinusOne\" offset=\"-1\" size=\"100\"/>\n"
                              " <SourceFile tag=\"SizeMinusOne\" offset=\"" + at + "\" size=\"-1\"/>\n");
    ASSERT_TRUE(open(b.bytes()));
    ASSERT_TRUE(package.OpenFileStream("Good", stream));
    // These entries are refused from the table alone, before the stream is touched: an offset or
    // size that is missing or -1 marks an entry without usable data. The stream opened on "Good"
    // therefore stays attached and still delivers its first chunk afterwards.
    for (const char* tag : {"NoOffset", "NoSize", "MinusOne", "SizeMinusOne", "Missing"}) {
        EXPECT_FALSE(package.OpenFileStream(tag, stream)) << tag;
        EXPECT_TRUE(stream.IsOpen()) << tag;
    }
    QByteArray chunk;
    ASSERT_TRUE(stream.ReadData(chunk, nullptr));
    EXPECT_EQ(chunk, QByteArray("data"));
}

TEST_F(PackageStreamTest, RecordedSizeBoundsTheStoredLength)
{
    const QByteArray bytes = RawPackage::stream({"some data"});
    const QByteArray stored = QByteArray::number(bytes.size());
    struct Case { QByteArray size; bool opens; };
    // A recorded size of 0 sets no limit. Otherwise the stored length in the stream's header may
    // reach the recorded size but not exceed it, so one byte less is refused.
    const Case cases[] = {
        {"0", true}, {stored, true}, {QByteArray::number(bytes.size() - 1), false}, {"1", false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(openWith(bytes, c.size));
        EXPECT_EQ(package.OpenFileStream("S", stream), c.opens) << c.size.constData();
        if (!c.opens) {
            // Here the entry itself was usable and the stream's header was the problem, so the
            // stream ends up detached, unlike with entries refused from the table.
            EXPECT_FALSE(stream.IsOpen());
            EXPECT_EQ(stream.LastError(), cQCompressedStream::Error::TooLong);
        }
    }
}

// Damaged streams: each case is refused with the end flag clear, before anything is allocated
// from the damaged numbers, and the stream stays on the chunk that failed.
TEST_F(PackageStreamTest, DamagedChunksAreRefused)
{
    using E = cQCompressedStream::Error;
    const QByteArray data(1000, 'z');
    const QByteArray good = RawPackage::chunk(0, data);
    // Behind the 12-byte chunk header stands what qCompress gives: a 4-byte big-endian length
    // followed by the zlib data.
    const QByteArray payload = good.mid(12);
    // The stored length is made to fit the given bytes, so the damage inside the chunk is found
    // and not a wrong total.
    const auto withChunk = [](const QByteArray& chunkBytes, qint32 chunks = 1) {
        return RawPackage::streamHeader(chunks, 24 + static_cast<quint64>(chunkBytes.size()), 1000) + chunkBytes;
    };
    const auto header = [&](qint32 index, quint32 payloadLength, quint32 length) {
        return RawPackage::chunkHeader(index, payloadLength, length);
    };
    QByteArray corrupt = payload;
    // Byte 8 lies behind the 4-byte length and the 2-byte zlib header, inside the compressed data.
    // The prefix stays right, so the fault comes to light when the data is decompressed.
    corrupt[8] = static_cast<char>(corrupt[8] ^ 0x55);
    QByteArray prefixTooBig = payload;
    // The prefix matches the huge length in the chunk header, so comparing the two finds nothing
    // wrong and the limit on chunk size has to refuse it.
    prefixTooBig.replace(0, 4, RawPackage::be32(0xFFFFFFF0u));

    struct Case { const char* what; QByteArray stream; E error; };
    // The cases also fix the order of the checks. With 65537 in the header and 1000 in the prefix
    // the answer is ChunkTooLarge, so the size limit comes before the comparison of the two. A
    // stored length of 24 + 12 leaves no room for a payload. A 3-byte payload cannot even hold the
    // 4-byte prefix, and 5000 surplus bytes are more than 1000 bytes of data could need.
    const Case cases[] = {
        {"index out of sequence", withChunk(header(1, payload.size(), 1000) + payload), E::ChunkOutOfSequence},
        {"payload past the stored length",
         RawPackage::streamHeader(1, 24 + good.size() - 1, 1000) + good, E::ChunkPastEnd},
        {"no byte after the chunk header", RawPackage::streamHeader(1, 24 + 12, 1000) + good, E::ChunkPastEnd},
        {"payload past the end of the file (stored length unbounded)",
         RawPackage::streamHeader(1, ~0ull / 2, 1000) + header(0, 0x7FFFFFF0u, 1000) + payload, E::ChunkPastEnd},
        {"prefix disagrees with the header", withChunk(header(0, payload.size(), 999) + payload), E::BadLengthPrefix},
        {"huge length in header and prefix", withChunk(header(0, payload.size(), 0xFFFFFFF0u) + prefixTooBig),
         E::ChunkTooLarge},
        {"more than 64 KiB announced", withChunk(header(0, payload.size(), 65537) + payload), E::ChunkTooLarge},
        {"1 GiB announced", withChunk(header(0, payload.size(), 1u << 30) + payload), E::ChunkTooLarge},
        {"payload shorter than its prefix", withChunk(header(0, 3, 1000) + payload.left(3)), E::BadLengthPrefix},
        {"payload far larger than its data could compress to",
         withChunk(header(0, payload.size() + 5000, 1000) + payload + QByteArray(5000, 'x')), E::BadLengthPrefix},
        {"payload does not decompress", withChunk(header(0, payload.size(), 1000) + corrupt), E::LengthMismatch},
    };
    for (const Case& c : cases) {
        // A recorded size of 0 switches off the limit from the table, so the stream opens and the
        // damage is met in ReadData.
        ASSERT_TRUE(openWith(c.stream, "0")) << c.what;
        ASSERT_TRUE(package.OpenFileStream("S", stream)) << c.what;
        QByteArray chunk;
        bool end = true;
        EXPECT_FALSE(stream.ReadData(chunk, &end)) << c.what;
        EXPECT_FALSE(end) << c.what;
        EXPECT_EQ(stream.LastError(), c.error) << c.what << ": " << cQCompressedStream::ErrorText(stream.LastError());
        // No chunk has been delivered, so the last chunk is still -1, and the second attempt below
        // fails on the same chunk instead of moving past it.
        EXPECT_EQ(stream.GetLastChunk(), -1) << c.what;
        end = true;
        EXPECT_FALSE(stream.ReadData(chunk, &end)) << c.what;
        EXPECT_FALSE(end) << c.what;
    }
}

TEST_F(PackageStreamTest, AGoodChunkAfterADamagedOneIsNotReached)
{
    QByteArray second = RawPackage::chunk(1, "second");
    // Byte 11 is the lowest byte of the big-endian uncompressed length, so the header now says 7
    // for "second" while the payload's prefix still says 6.
    second[11] = static_cast<char>(second[11] + 1); // uncompressed length off by one
    const QByteArray chunks = RawPackage::chunk(0, "first") + second;
    // The announced size is 5 + 6 = 11 bytes, so the totals are right and the second chunk alone
    // is at fault.
    ASSERT_TRUE(openWith(RawPackage::streamHeader(2, 24 + chunks.size(), 11) + chunks));
    ASSERT_TRUE(package.OpenFileStream("S", stream));
    QByteArray chunk;
    bool end = false;
    ASSERT_TRUE(stream.ReadData(chunk, &end));
    EXPECT_EQ(chunk, QByteArray("first"));
    EXPECT_FALSE(stream.ReadData(chunk, &end));
    EXPECT_FALSE(end);
    // The last good chunk stays the current one, and Rewind can still take the stream back to the
    // start after the error.
    EXPECT_EQ(stream.GetLastChunk(), 0);
    ASSERT_TRUE(stream.Rewind());
    ASSERT_TRUE(stream.ReadData(chunk, &end));
    EXPECT_EQ(chunk, QByteArray("first"));
}

// The end of the chunks is only the end when they held what the header announced.
TEST_F(PackageStreamTest, ChunksMustAddUpToTheAnnouncedSize)
{
    const QByteArray chunk = RawPackage::chunk(0, "data");
    // The chunk holds 4 bytes, so 3 is one too few and 5 one too many. Both are within what a
    // single chunk can carry, so the header passes its own check.
    for (quint64 announced : {3ull, 5ull}) {
        ASSERT_TRUE(openWith(RawPackage::streamHeader(1, 24 + chunk.size(), announced) + chunk));
        ASSERT_TRUE(package.OpenFileStream("S", stream));
        QByteArray data;
        bool end = true;
        // The chunk is delivered even when it already exceeds the announced size; the mismatch is
        // reported by the next call, in place of the end. A reader must therefore see the end flag
        // before relying on the data as complete.
        ASSERT_TRUE(stream.ReadData(data, &end));
        EXPECT_FALSE(stream.ReadData(data, &end)) << announced;
        EXPECT_FALSE(end) << announced;
        EXPECT_EQ(stream.LastError(), cQCompressedStream::Error::SizeMismatch) << announced;
    }
}

TEST_F(PackageStreamTest, StreamHeaderMustBeThere)
{
    // The header is whole and its counts agree with each other, so the changed last letter of the
    // magic is the reason for the refusal.
    ASSERT_TRUE(openWith(RawPackage::streamHeader(0, 24, 0, "QCSX")));
    EXPECT_FALSE(package.OpenFileStream("S", stream));
    EXPECT_EQ(stream.LastError(), cQCompressedStream::Error::BadMagic);
}

} // namespace
