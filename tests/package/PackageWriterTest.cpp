/*
 * Writes packages with one cQPackage and checks them in two independent ways: a second cQPackage
 * reads the streams back, and PackageLayout or the raw bytes show what lies on disk. Sources are
 * generated, so the expected bytes at an offset can be computed again instead of being kept. A
 * package goes through Create, then attributes and streams, then Close(false), which writes the
 * table; a reader can open it only after that. The failure tests check that a refused or broken
 * call reports its error and, where writing goes on, that the package still finishes well.
 */
#include "FileIODevice.h"
#include "GeneratedIODevice.h"
#include "PackageLayout.h"
#include "RawPackage.h"
#include "cQCompressedStream.h"
#include "cQPackage.h"

#include <gtest/gtest.h>

#include "statusobject.h"

#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

using KivaTest::Content;
using KivaTest::GeneratedIODevice;
using TavexIODevice::BaseIODevice;
using TavexSDK::SmartPtr;

// Gives an opened source of the given size; with shortAt it stops delivering at that offset. It
// checks with EXPECT because GoogleTest's ASSERT macros cannot be used in a function that returns
// a value.
SmartPtr<BaseIODevice> openedSource(Content content, unsigned long long size,
                                    std::optional<unsigned long long> shortAt = std::nullopt)
{
    // The plain pointer is kept for shortReadAt, which is called on the generator type and not on
    // the base type the smart pointer holds. The smart pointer owns the device, so it must not be
    // deleted here.
    auto* device = new GeneratedIODevice(content, size);
    SmartPtr<BaseIODevice> source(device);
    if (shortAt)
        device->shortReadAt(*shortAt);
    EXPECT_TRUE(source->openDevice());
    return source;
}

// Reads a whole stream back through the reader and compares it with the generator, chunk by chunk.
void expectStreamHolds(cQPackage& package, const char* tag, Content content, quint64 size)
{
    cQCompressedStream stream;
    ASSERT_TRUE(package.OpenFileStream(tag, stream)) << tag;
    EXPECT_EQ(stream.GetSize(), size);
    QByteArray chunk;
    bool end = false;
    quint64 offset = 0;
    // ReadData returns false both at the end and on an error; the end flag, checked after the
    // loop, tells them apart.
    while (stream.ReadData(chunk, &end)) {
        // Stops at the first differing chunk, since the later ones would only repeat the failure.
        ASSERT_EQ(chunk, KivaTest::generated(content, offset, static_cast<std::size_t>(chunk.size())))
            << tag << " chunk at " << offset;
        offset += static_cast<quint64>(chunk.size());
    }
    EXPECT_TRUE(end) << tag << ": " << cQCompressedStream::ErrorText(stream.LastError());
    // Catches a stream that ends cleanly but too early. For a size of 0 the offset has to stay 0.
    EXPECT_EQ(offset, size);
}

class PackageWriterTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Only builds the path; nothing is created.
    std::string file(const char* name) const { return dir.filePath(name).toStdString(); }

    QTemporaryDir dir;
    // Writer and reader are separate objects with the same tag and root name, so what the reader
    // knows can only come from the file.
    cQPackage writer{cQPackage::MakeTag("KIVA"), "KIVAUpdater"};
    cQPackage reader{cQPackage::MakeTag("KIVA"), "KIVAUpdater"};
};

TEST_F(PackageWriterTest, HeaderAndTableOfAnEmptyPackage)
{
    const std::string path = file("empty.cab");
    // The version has its top bit set to show that it is kept as a signed number: 0x80000001 is
    // written to the table as -2147483647 and must read back as the same int.
    ASSERT_TRUE(writer.Create(path.c_str(), static_cast<int>(0x80000001u), cQPackage::kOemFlag));
    ASSERT_TRUE(writer.Close(false));

    const PackageLayout layout = PackageLayout::read(QString::fromStdString(path));
    EXPECT_EQ(layout.tag, QByteArray("KIVA"));
    // With no streams the table follows the 16-byte header directly, and it runs to the end of the
    // file.
    EXPECT_EQ(layout.tableOffset, 16u);
    EXPECT_EQ(layout.tableLength, static_cast<quint32>(layout.plain.size() - 16));
    EXPECT_TRUE(layout.table.startsWith("<!DOCTYPE KIVAUpdater>\n<KIVAUpdater>\n <Version ")) << layout.table.constData();
    EXPECT_TRUE(layout.table.endsWith("/>\n</KIVAUpdater>\n")) << layout.table.constData();
    EXPECT_TRUE(layout.table.contains("value=\"-2147483647\""));
    EXPECT_TRUE(layout.table.contains("flags=\"1073741824\""));

    ASSERT_TRUE(reader.Open(path.c_str()));
    EXPECT_EQ(reader.GetVersion(), static_cast<int>(0x80000001u));
    EXPECT_EQ(reader.GetFlags(), cQPackage::kOemFlag);
    EXPECT_TRUE(reader.GetEntries().isEmpty());
}

// Sizes around the chunk size, an empty source and data that does not compress: the reader gets
// back every byte, chunks hold 65,536 bytes but the last, and the recorded size is the larger of
// the source length and the stored length.
TEST_F(PackageWriterTest, RoundTripsAndChunking)
{
    struct Case { const char* tag; Content content; quint64 size; };
    // 65,537 bytes must give a second chunk of one byte, and 200,000 bytes give three full chunks
    // and one of 3,392.
    const Case cases[] = {
        {"Empty", Content::Mixed, 0},
        {"OneByte", Content::Random, 1},
        {"OneChunk", Content::Mixed, 65536},
        {"OneChunkAndAByte", Content::Mixed, 65537},
        {"ThreeChunks", Content::Zeros, 3 * 65536},
        {"Incompressible", Content::Random, 200000},
        {"Mixed", Content::Mixed, 3 * (1 << 20) + 12345},
    };
    const std::string path = file("roundtrip.cab");
    ASSERT_TRUE(writer.Create(path.c_str(), 1, 0));
    for (const Case& c : cases)
        ASSERT_TRUE(writer.AddStream(c.tag, openedSource(c.content, c.size), c.tag, 3, 4)) << c.tag;
    ASSERT_TRUE(writer.Close(false));

    const PackageLayout layout = PackageLayout::read(QString::fromStdString(path));
    // Nothing may follow the table.
    EXPECT_EQ(layout.tableOffset + layout.tableLength, static_cast<quint64>(layout.plain.size()));
    ASSERT_TRUE(reader.Open(path.c_str()));
    // The first stream starts right behind the 16-byte header. From then on the expected offset
    // moves by the length found by walking each stream, so gaps and overlaps both fail.
    quint64 expectedOffset = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        expectStreamHolds(reader, c.tag, c.content, c.size);
        EXPECT_EQ(reader.GetFileVersion(c.tag), 3);
        EXPECT_EQ(reader.GetFileFlags(c.tag), 4);

        const QDomElement entry = layout.entry(c.tag);
        const quint64 offset = entry.attribute("offset").toULongLong();
        EXPECT_EQ(offset, expectedOffset) << "streams follow each other";
        const PackageLayout::Stream stream = layout.stream(offset);
        // Works out the chunk lengths from the source size alone: 65,537 gives 65,536 and 1, and 0
        // gives an empty list.
        QList<quint32> lengths;
        for (quint64 left = c.size; left > 0; left -= std::min<quint64>(left, 65536))
            lengths.append(static_cast<quint32>(std::min<quint64>(left, 65536)));
        EXPECT_EQ(stream.chunkLengths, lengths);
        EXPECT_EQ(stream.dataSize, c.size);
        // An empty stream's header is its tag and twenty zero bytes, so the stored length is
        // compared only for streams with data.
        if (c.size == 0) {
            EXPECT_EQ(stream.headerBytes, QByteArray("QCST") + QByteArray(20, '\0'));
        } else {
            EXPECT_EQ(stream.storedLength, stream.walkedLength);
        }
        // Zeros compress well, so "ThreeChunks" records its source length of 196,608; random data
        // grows when stored and records the stored length.
        EXPECT_EQ(entry.attribute("size").toULongLong(), std::max(c.size, stream.walkedLength));
        expectedOffset = offset + stream.walkedLength;
    }
    EXPECT_EQ(layout.tableOffset, expectedOffset);
    // Makes sure that the case where the stored length is the larger one really occurs in this
    // list.
    const QDomElement incompressible = layout.entry("Incompressible");
    EXPECT_GT(incompressible.attribute("size").toULongLong(), 200000u);
}

// Chunks compressed side by side are written in order: the package's bytes are the same for any
// thread count, and read back to the sources.
TEST_F(PackageWriterTest, ThreadCountDoesNotChangeTheBytes)
{
    struct Source { const char* tag; Content content; quint64 size; };
    // The first source has 81 chunks, enough to keep eight threads busy at once; the small ones
    // have fewer chunks than threads.
    const Source sources[] = {
        {"Mixed", Content::Mixed, 5 * (1 << 20) + 12345},
        {"OneByte", Content::Random, 1},
        {"Incompressible", Content::Random, 300000},
        {"Empty", Content::Zeros, 0},
    };
    QByteArray first;
    // One thread has to come first, because its package is what the others are compared with.
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        const std::string path = file(("threads" + std::to_string(threads) + ".cab").c_str());
        cQPackage package(cQPackage::MakeTag("KIVA"), "KIVAUpdater");
        package.SetThreads(threads);
        EXPECT_EQ(package.GetThreads(), threads);
        ASSERT_TRUE(package.Create(path.c_str(), 1, 0));
        for (const Source& s : sources)
            ASSERT_TRUE(package.AddStream(s.tag, openedSource(s.content, s.size), s.tag, 0, 0)) << s.tag;
        ASSERT_TRUE(package.Close(false));
        const QByteArray bytes = RawPackage::readFile(QString::fromStdString(path));
        // Only this package is read back. The others must equal it byte for byte, so reading them
        // would prove nothing more.
        if (threads == 1) {
            first = bytes;
            ASSERT_TRUE(reader.Open(path.c_str()));
            for (const Source& s : sources)
                expectStreamHolds(reader, s.tag, s.content, s.size);
            reader.Close(true);
        } else {
            // Comparing inside EXPECT_TRUE keeps a failure from printing both packages, which hold
            // several hundred thousand bytes or more.
            EXPECT_TRUE(bytes == first) << "package differs from the one written on 1 thread";
        }
    }
}

// A source that stops delivering in the middle fails the stream with every thread count.
TEST_F(PackageWriterTest, ShortSourceFailsOnSeveralThreads)
{
    const std::string path = file("short.cab");
    writer.SetThreads(2);
    ASSERT_TRUE(writer.Create(path.c_str(), 1, 0));
    // The source promises 2 MiB and stops after 1 MiB, so chunks are already under way on both
    // threads when the read fails.
    EXPECT_FALSE(writer.AddStream("S", openedSource(Content::Mixed, 2 << 20, 1 << 20), "S", 0, 0));
    EXPECT_EQ(writer.LastError(), cQPackage::Error::SourceReadFailed);
    // The failed stream must not stop the writer: the next one is added to the same package and
    // read back below.
    ASSERT_TRUE(writer.AddStream("T", openedSource(Content::Zeros, 100000), "T", 0, 0));
    ASSERT_TRUE(writer.Close(false));
    ASSERT_TRUE(reader.Open(path.c_str()));
    // A version of -1 means that the table has no entry with this tag.
    EXPECT_EQ(reader.GetFileVersion("S"), -1);
    expectStreamHolds(reader, "T", Content::Zeros, 100000);
}

TEST_F(PackageWriterTest, TableKeepsTheOrderOfTheCalls)
{
    const std::string path = file("order.cab");
    ASSERT_TRUE(writer.Create(path.c_str(), 7, 0));
    // XML parsers may turn a raw line break or tab in an attribute value into a space, so these
    // must be written as character references to come back unchanged, as checked below.
    ASSERT_TRUE(writer.SetAttribute("Title", QStringLiteral("first <&> \"quoted\"\n\ttabbed é")));
    ASSERT_TRUE(writer.AddStream("a.bin", openedSource(Content::Zeros, 10), "A", 0, 0));
    // Setting a name again adds a second element instead of replacing the first. The reader
    // returns the first one, so the later value does not show.
    ASSERT_TRUE(writer.SetAttribute("Title", QStringLiteral("second")));
    ASSERT_TRUE(writer.SetAttribute("Count", -42));
    ASSERT_TRUE(writer.AddStream("b.bin", openedSource(Content::Zeros, 10), "B", 0, 0));
    ASSERT_TRUE(writer.Close(false));

    const PackageLayout layout = PackageLayout::read(QString::fromStdString(path));
    QStringList order;
    // Lists the root's children in file order and adds the tag where an element has one, so that
    // the two streams can be told apart.
    for (QDomElement e = layout.document.documentElement().firstChildElement(); !e.isNull();
         e = e.nextSiblingElement())
        order << e.tagName() + (e.hasAttribute("tag") ? ":" + e.attribute("tag") : QString());
    EXPECT_EQ(order, QStringList({"Version", "Attribute_Title", "SourceFile:A", "Attribute_Title",
                                  "Attribute_Count", "SourceFile:B"}));
    // Skips the DOCTYPE and the root's opening line, then expects six elements, each on its own
    // line and indented by exactly one space. A raw line break in the title would split its
    // element and fail here.
    for (const QByteArray& line : layout.table.split('\n').mid(2, 6))
        EXPECT_TRUE(line.startsWith(" <") && !line.startsWith("  ")) << line.constData();

    ASSERT_TRUE(reader.Open(path.c_str()));
    QString title;
    ASSERT_TRUE(reader.GetAttribute("Title", title));
    EXPECT_EQ(title, QStringLiteral("first <&> \"quoted\"\n\ttabbed é"));
    int count = 0;
    ASSERT_TRUE(reader.GetAttribute("Count", count));
    EXPECT_EQ(count, -42);
}

// Names and values that XML cannot carry would give a package that no reader opens; they are
// refused and the package stays usable.
TEST_F(PackageWriterTest, TextTheTableCannotCarryIsRefused)
{
    const std::string path = file("text.cab");
    ASSERT_TRUE(writer.Create(path.c_str(), 1, 0));
    // A space, a markup character, a colon and a quote: each would break or change the element
    // name that is formed from the attribute's name.
    for (const char* name : {"two words", "a<b", "x:y", "quote\""}) {
        EXPECT_FALSE(writer.SetAttribute(name, QStringLiteral("v"))) << name;
        EXPECT_EQ(writer.LastError(), cQPackage::Error::InvalidText) << name;
    }
    // XML 1.0 has no way to write the bell character, not even as a reference. The same goes for
    // the unpaired surrogate on the next line.
    EXPECT_FALSE(writer.SetAttribute("Bell", QStringLiteral("ring\aring")));
    EXPECT_FALSE(writer.SetAttribute("Lone", QString(QChar(0xD800))));
    // A stream's name and its tag are checked separately, so each gets a control character in
    // turn.
    EXPECT_FALSE(writer.AddStream("bad\x01name", openedSource(Content::Zeros, 5), "T", 0, 0));
    EXPECT_FALSE(writer.AddStream("name", openedSource(Content::Zeros, 5), "tab\x02", 0, 0));
    // Dots, hyphens, digits and accented letters are allowed inside XML names, so the check must
    // not be narrowed to plain ASCII letters.
    EXPECT_TRUE(writer.SetAttribute("Dotted.Name-2", QStringLiteral("ok")));
    EXPECT_TRUE(writer.SetAttribute("Titre_é", QStringLiteral("ok")));
    ASSERT_TRUE(writer.Close(false));
    ASSERT_TRUE(reader.Open(path.c_str()));
    QString value;
    EXPECT_TRUE(reader.GetAttribute("Dotted.Name-2", value));
    EXPECT_TRUE(reader.GetAttribute("Titre_é", value));
    EXPECT_TRUE(reader.GetEntries().isEmpty());

    // The root name becomes an element too, and it is checked by Create, before there is a package
    // to add to.
    cQPackage badName(cQPackage::MakeTag("KIVA"), "Two Words");
    EXPECT_FALSE(badName.Create(file("badname.cab").c_str(), 1, 0));
    EXPECT_EQ(badName.LastError(), cQPackage::Error::InvalidText);
}

TEST_F(PackageWriterTest, AddFileRecordsTheFilesNameUnderTheCallersTag)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath("sub/dir"));
    const QString source = dir.filePath("sub/dir/tool image.img");
    ASSERT_TRUE(KivaTest::writeGeneratedFile(source, Content::Mixed, 100000));
    const std::string path = file("file.cab");
    ASSERT_TRUE(writer.Create(path.c_str(), 1, 0));
    // The table gets the last part of the path as the name, with its space, while the tag is the
    // caller's. The folders above it are not recorded.
    ASSERT_TRUE(writer.AddFile(source.toUtf8().constData(), "ToolPart", 9, 1));
    // A missing file is an error of this call only; the package is then closed normally and holds
    // the one good entry.
    EXPECT_FALSE(writer.AddFile(dir.filePath("missing.img").toUtf8().constData(), "Missing", 0, 0));
    EXPECT_EQ(writer.LastError(), cQPackage::Error::SourceUnusable);
    ASSERT_TRUE(writer.Close(false));

    ASSERT_TRUE(reader.Open(path.c_str()));
    const QList<cQPackage::Entry> entries = reader.GetEntries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].tag, QStringLiteral("ToolPart"));
    EXPECT_EQ(entries[0].name, QStringLiteral("tool image.img"));
    EXPECT_EQ(entries[0].version, 9);
    expectStreamHolds(reader, "ToolPart", Content::Mixed, 100000);
}

TEST_F(PackageWriterTest, SourceThatIsNotOpenFailsBeforeWriting)
{
    const std::string path = file("closed.cab");
    ASSERT_TRUE(writer.Create(path.c_str(), 1, 0));
    // The device is left unopened on purpose.
    SmartPtr<BaseIODevice> closed(new GeneratedIODevice(Content::Zeros, 100));
    EXPECT_FALSE(writer.AddStream("x", closed, "X", 0, 0));
    EXPECT_EQ(writer.LastError(), cQPackage::Error::SourceUnusable);
    // Still just the header: the source was refused before any stream header went out.
    EXPECT_EQ(QFileInfo(QString::fromStdString(path)).size(), 16);
    EXPECT_FALSE(writer.AddStream("x", SmartPtr<BaseIODevice>(), "X", 0, 0));
}

// A source that ends early leaves chunks in the file past the end offset; the entry is not
// recorded, later streams overwrite them, and the finished package is cut at its table's end.
TEST_F(PackageWriterTest, FailedStreamLeavesNoTrace)
{
    const std::string path = file("failed.cab");
    ASSERT_TRUE(writer.Create(path.c_str(), 1, 0));
    // Four full chunks, 262,144 bytes, fit before the source stops at 300,000. Random data does
    // not shrink, so the file must already be larger than 250,000 bytes when the call fails.
    EXPECT_FALSE(writer.AddStream("big", openedSource(Content::Random, 400000, 300000), "Big", 0, 0));
    EXPECT_EQ(writer.LastError(), cQPackage::Error::SourceReadFailed);
    EXPECT_GT(QFileInfo(QString::fromStdString(path)).size(), 250000);
    ASSERT_TRUE(writer.AddStream("small", openedSource(Content::Mixed, 1000), "Small", 0, 0));
    ASSERT_TRUE(writer.Close(false));

    const PackageLayout layout = PackageLayout::read(QString::fromStdString(path));
    // The small stream and the table need far less than 5,000 bytes; without the cut at the end,
    // the failed stream's chunks would still be there.
    EXPECT_LT(layout.plain.size(), 5000);
    ASSERT_TRUE(reader.Open(path.c_str()));
    ASSERT_EQ(reader.GetEntries().size(), 1);
    EXPECT_EQ(reader.GetFileVersion("Big"), -1);
    expectStreamHolds(reader, "Small", Content::Mixed, 1000);
}

// Once the last chunk is written, swaps the package's descriptor for a read-only one on the same
// file, so that the stream's final header rewrite (and nothing before it) fails.
class RefuseWritesAtTheEnd : public TavexSDK::statusObject
{
public:
    explicit RefuseWritesAtTheEnd(std::string path) : mPath(std::move(path)) {}

    void reportProgress(unsigned long long done, unsigned long long total) override
    {
        // Waits for the last report, when done has reached the total. A report of 0 of 0 is no
        // sign of a written chunk.
        if (done != total || done == 0)
            return;
        // On Linux this folder has one link for each descriptor the process has open, which finds
        // the package's descriptor without help from the writer.
        for (const auto& link : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            // A link that cannot be read gives an empty path and is passed over.
            if (std::filesystem::read_symlink(link.path(), error) != mPath)
                continue;
            const int readOnly = ::open(mPath.c_str(), O_RDONLY | O_CLOEXEC);
            // dup2 puts the read-only file under the old descriptor's number, so the writer goes
            // on using that number and its next write is refused by the system.
            swapped = readOnly >= 0 && ::dup2(readOnly, std::stoi(link.path().filename().string())) >= 0;
            ::close(readOnly);
            return;
        }
    }

    // Lets the test tell a failed swap from a writer that ignored the write error.
    bool swapped = false;

private:
    std::string mPath;
};

TEST_F(PackageWriterTest, FailedFinalHeaderRewriteFailsTheStream)
{
    // The links in /proc show resolved paths, so a temporary folder reached through a symbolic
    // link would never match without canonical().
    const std::string path = std::filesystem::canonical(dir.path().toStdString()).string() + "/header.cab";
    ASSERT_TRUE(writer.Create(path.c_str(), 1, 0));
    RefuseWritesAtTheEnd refuse(path);
    writer.SetStatusObject(&refuse);
    EXPECT_FALSE(writer.AddStream("data", openedSource(Content::Mixed, 100000), "Data", 0, 0));
    // The status object is destroyed before the fixture's writer, so it is detached first, ahead
    // of the assertion below that could leave the test early.
    writer.SetStatusObject(nullptr);
    ASSERT_TRUE(refuse.swapped);
    EXPECT_EQ(writer.LastError(), cQPackage::Error::StreamFailed);
    EXPECT_FALSE(writer.LastFileError().isEmpty());
    // Discards the package, since its descriptor can no longer take a table.
    writer.Close(true);
}

TEST_F(PackageWriterTest, DiscardLeavesTheProvisionalFile)
{
    const std::string path = file("discarded.cab");
    ASSERT_TRUE(writer.Create(path.c_str(), 1, 0));
    ASSERT_TRUE(writer.AddStream("x", openedSource(Content::Zeros, 100), "X", 0, 0));
    ASSERT_TRUE(writer.Close(true));
    const QByteArray bytes = RawPackage::readFile(QString::fromStdString(path));
    // The header holds its tag and twelve zero bytes until Close(false) fills in where the table
    // is. That is why the reader refuses this file, although its stream is complete.
    EXPECT_EQ(bytes.left(16), QByteArray("KIVA") + QByteArray(12, '\0'));
    EXPECT_EQ(bytes.mid(16, 4), QByteArray("QCST"));
    EXPECT_FALSE(reader.Open(path.c_str()));
}

TEST_F(PackageWriterTest, WritingCallsNeedAPackageBeingWritten)
{
    // Nothing has been created yet, so each writing call must fail, while Close has nothing to do
    // and succeeds.
    EXPECT_FALSE(writer.SetAttribute("A", QStringLiteral("v")));
    EXPECT_FALSE(writer.AddStream("x", openedSource(Content::Zeros, 1), "X", 0, 0));
    EXPECT_FALSE(writer.AddFile("/nonexistent", "X", 0, 0));
    EXPECT_FALSE(writer.EncryptPackage(0x1234));
    EXPECT_TRUE(writer.Close(false));

    EXPECT_FALSE(writer.Create(dir.filePath("no/such/dir/p.cab").toUtf8().constData(), 1, 0));
    EXPECT_EQ(writer.LastError(), cQPackage::Error::FileOpenFailed);
    EXPECT_FALSE(writer.IsOpen());

    // A package opened for reading is not written to.
    const std::string path = file("read.cab");
    ASSERT_TRUE(writer.Create(path.c_str(), 1, 0));
    ASSERT_TRUE(writer.Close(false));
    // The bytes are kept to show that neither the refused calls nor the reader's Close(false)
    // touch the file: closing a package that was opened for reading must not write a table.
    const QByteArray before = RawPackage::readFile(QString::fromStdString(path));
    ASSERT_TRUE(reader.Open(path.c_str()));
    EXPECT_FALSE(reader.AddStream("x", openedSource(Content::Zeros, 1), "X", 0, 0));
    EXPECT_FALSE(reader.EncryptPackage(0x1234));
    EXPECT_TRUE(reader.Close(false));
    EXPECT_EQ(RawPackage::readFile(QString::fromStdString(path)), before);
}

TEST_F(PackageWriterTest, CreateAbandonsThePackageBeingWritten)
{
    const std::string first = file("first.cab");
    const std::string second = file("second.cab");
    ASSERT_TRUE(writer.Create(first.c_str(), 1, 0));
    // The first package is dropped without its table, as if discarded, so it cannot be opened.
    // Close then finishes only the second.
    ASSERT_TRUE(writer.Create(second.c_str(), 2, 0));
    ASSERT_TRUE(writer.Close(false));
    EXPECT_FALSE(reader.Open(first.c_str()));
    ASSERT_TRUE(reader.Open(second.c_str()));
    EXPECT_EQ(reader.GetVersion(), 2);
}

// The writer is streamed: a few hundred MiB go through one chunk at a time.
TEST_F(PackageWriterTest, RoundTripOfAFewHundredMiB)
{
    // 256 MiB make 4,096 full chunks. Source and comparison are both generated piece by piece, so
    // the test never holds the whole stream either.
    const quint64 size = 256ull << 20;
    const std::string path = file("large.cab");
    ASSERT_TRUE(writer.Create(path.c_str(), 1, 0));
    ASSERT_TRUE(writer.AddStream("large.img", openedSource(Content::Mixed, size), "ToolPart", 0, 0));
    ASSERT_TRUE(writer.Close(false));
    ASSERT_TRUE(reader.Open(path.c_str()));
    expectStreamHolds(reader, "ToolPart", Content::Mixed, size);
}

} // namespace
