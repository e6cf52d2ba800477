// Sizes beyond 2 and 4 GiB. These take minutes and gigabytes of disk, so they run only when
// KIVA_HUGE_TESTS=1 is set (ctest -L huge selects them).
#include "GeneratedIODevice.h"
#include "RawPackage.h"
#include "cQCompressedStream.h"
#include "cQPackage.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

using KivaTest::Content;
using KivaTest::GeneratedIODevice;
using TavexIODevice::BaseIODevice;
using TavexSDK::SmartPtr;

bool hugeTestsAsked()
{
    // The value must be exactly "1"; an unset variable or another value skips the tests.
    return qgetenv("KIVA_HUGE_TESTS") == "1";
}

// A source above 4 GiB: its recorded size and data size need 64 bits.
TEST(PackageHuge, SourceAboveFourGiB)
{
    if (!hugeTestsAsked())
        GTEST_SKIP() << "set KIVA_HUGE_TESTS=1 to run";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // This is 4831838211 bytes. Cut to 32 bits it would read 536870915, so a truncated size is
    // plainly wrong and not off by a little. The extra 3 bytes make the last chunk a short one.
    const quint64 size = (4ull << 30) + (512ull << 20) + 3;
    const QByteArray path = dir.filePath("huge.cab").toUtf8();
    {
        // The inner scope closes and destroys the writer before the reader opens the same path.
        cQPackage writer(cQPackage::MakeTag("KIVA"), "KIVAUpdater");
        ASSERT_TRUE(writer.Create(path.constData(), 1, 0));
        // The source is generated and not stored, and zeros compress to a tiny fraction, so the
        // package stays far smaller than its source.
        SmartPtr<BaseIODevice> source(new GeneratedIODevice(Content::Zeros, size));
        ASSERT_TRUE(source->openDevice());
        ASSERT_TRUE(writer.AddStream("zeros", source, "Z", 0, 0));
        ASSERT_TRUE(writer.Close(false));
    }
    cQPackage reader(cQPackage::MakeTag("KIVA"), "KIVAUpdater");
    ASSERT_TRUE(reader.Open(path.constData()));
    const QList<cQPackage::Entry> entries = reader.GetEntries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(static_cast<quint64>(entries[0].size), size);
    cQCompressedStream stream;
    ASSERT_TRUE(reader.OpenFileStream("Z", stream));
    EXPECT_EQ(stream.GetSize(), size);
    const QByteArray zeros(65536, '\0');
    QByteArray chunk;
    bool end = false;
    quint64 total = 0;
    while (stream.ReadData(chunk, &end)) {
        // Comparing with a prefix of the zeros also suits the short last chunk. ASSERT_TRUE on the
        // comparison avoids printing 64 KiB of bytes on a failure.
        ASSERT_TRUE(chunk == zeros.left(chunk.size())) << "chunk at " << total;
        total += static_cast<quint64>(chunk.size());
    }
    // The loop ends on an error as well as at the end, so the flag has to be checked before the
    // total means anything.
    EXPECT_TRUE(end);
    EXPECT_EQ(total, size);
}

// The enciphering pass covers every byte of a file above 4 GiB, not only the first 2 or 4 GiB.
TEST(PackageHuge, CipherPassBeyondFourGiB)
{
    if (!hugeTestsAsked())
        GTEST_SKIP() << "set KIVA_HUGE_TESTS=1 to run";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("big.cab");
    const qint64 size = (4ll << 30) + 1003;
    cQPackage writer(cQPackage::MakeTag("KIVA"), "KIVAUpdater");
    ASSERT_TRUE(writer.Create(path.toUtf8().constData(), 1, 0));
    {
        // The file grows through a second handle while the writer has it open. This must come
        // before the key is computed, because the key follows from the length at that moment.
        QFile grow(path);
        ASSERT_TRUE(grow.open(QIODevice::ReadWrite));
        ASSERT_TRUE(grow.resize(size)); // sparse zeros after the 16-byte header
    }
    const quint32 key = RawPackage::keyFor(static_cast<quint64>(size));
    ASSERT_EQ(writer.ComputeCryptKey(), key);
    ASSERT_TRUE(writer.EncryptPackage(static_cast<long>(key)));
    // Discarding at the close finishes no table, so the enciphered bytes stay as the pass left
    // them.
    ASSERT_TRUE(writer.Close(true));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_EQ(file.size(), size);
    // No table was written, so the header is still the tag followed by a zero length and a zero
    // offset.
    const QByteArray header = QByteArray("KIVA") + QByteArray(12, '\0');
    EXPECT_EQ(file.read(16), RawPackage::xorWithKey(header, key));
    // Ten bytes from 2^31 - 5 and from 2^32 - 5 take five on each side of the boundary, where a
    // 32-bit counter would wrap. At size - 7 just 7 bytes are left, hence the minimum below.
    for (qint64 at : {qint64(16), (1ll << 31) - 5, (1ll << 32) - 5, size - 7}) {
        ASSERT_TRUE(file.seek(at));
        EXPECT_EQ(file.read(10), RawPackage::xorWithKey(QByteArray(static_cast<int>(std::min<qint64>(10, size - at)), '\0'), key,
                                                        static_cast<quint64>(at)))
            << "at " << at;
    }
}

} // namespace
