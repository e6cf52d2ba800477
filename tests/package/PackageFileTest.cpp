/*
 * Reads an enciphered file through cQPackageFile and expects the plain bytes, whichever QIODevice
 * call asks for them. The fixture writes 300 known bytes XORed with a fixed key, and the tests
 * then seek and read at different offsets and step widths. Because the key's phase follows the
 * file offset, reads that start off a four-byte boundary or go through the device's buffering are
 * the interesting ones.
 */
#include "RawPackage.h"
#include "cQPackageFile.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

class PackageFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        plain.resize(300);
        for (int i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<char>((i * 131) ^ (i >> 3));
        path = dir.filePath("enciphered.bin");
        ASSERT_TRUE(RawPackage::writeFile(path, RawPackage::xorWithKey(plain, kKey)));
    }

    // A package file on the enciphered bytes, deciphering with the key they were made with.
    std::unique_ptr<cQPackageFile> openFile()
    {
        auto file = std::make_unique<cQPackageFile>(path.toUtf8().constData());
        // EXPECT is used because ASSERT would need a function returning void.
        EXPECT_TRUE(file->open(QIODevice::ReadOnly));
        // The key has to be set before the first read; until then the file delivers its bytes as
        // stored.
        file->SetKey(kKey);
        return file;
    }

    // Its four bytes all differ, so a key applied one, two or three bytes out of phase shows up as
    // wrong text.
    static constexpr quint32 kKey = 0x9E3779B9u;
    QTemporaryDir dir;
    QByteArray plain;
    QString path;
};

// Every length at every start offset modulo 4 (and beyond): what arrives is the plain text.
TEST_F(PackageFileTest, ReadsOfEveryLengthAtEveryOffsetDecipherIdentically)
{
    auto file = openFile();
    for (qint64 start = 0; start < 8; ++start) {
        for (qint64 length = 0; start + length <= plain.size(); ++length) {
            ASSERT_TRUE(file->seek(start));
            ASSERT_EQ(file->read(length), plain.mid(start, length))
                << "start " << start << " length " << length;
        }
    }
}

TEST_F(PackageFileTest, ManySmallReadsEqualOneRead)
{
    auto file = openFile();
    for (qint64 start = 0; start < 4; ++start) {
        ASSERT_TRUE(file->seek(start));
        QByteArray pieces;
        // The step runs 1, 2, up to 7 and then starts again at 1, so the reads begin at changing
        // phases of the four-byte key.
        for (qint64 step = 1; !file->atEnd(); step = step % 7 + 1)
            pieces += file->read(step);
        EXPECT_EQ(pieces, plain.mid(start)) << "start " << start;
    }
}

// Reads that go through the device's other entry points still see deciphered bytes at the right
// offsets.
TEST_F(PackageFileTest, PeekGetCharReadLineAndReadAllDecipher)
{
    auto file = openFile();
    ASSERT_TRUE(file->seek(5));
    // Peeking must not move the position: the read that follows takes bytes 5 to 7, getChar takes
    // byte 8, and readLine starts at byte 9. The peeked bytes must not be deciphered a second time
    // either.
    EXPECT_EQ(file->peek(9), plain.mid(5, 9));
    EXPECT_EQ(file->read(3), plain.mid(5, 3));
    char c = 0;
    ASSERT_TRUE(file->getChar(&c));
    EXPECT_EQ(c, plain[8]);

    const qsizetype newline = plain.indexOf('\n', 9);
    const QByteArray line = file->readLine();
    EXPECT_EQ(line, newline < 0 ? plain.mid(9) : plain.mid(9, newline - 9 + 1));

    ASSERT_TRUE(file->seek(1));
    EXPECT_EQ(file->readAll(), plain.mid(1));
}

TEST_F(PackageFileTest, KeyZeroDeliversTheBytesAsStored)
{
    cQPackageFile file(path.toUtf8().constData());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.GetKey(), 0u);
    EXPECT_EQ(file.readAll(), RawPackage::xorWithKey(plain, kKey));
}

} // namespace
