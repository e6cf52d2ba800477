/*
 * Checks how the cipher key follows from a file's length and how the key is XORed over data at a
 * given file offset. Fixed values pin down the key, and the byte-by-byte implementation in
 * RawPackage serves as the reference for the faster pass. Since the key bytes repeat every four
 * offsets, a result depends on where the data stands in the file, so the offset varies along with
 * the length.
 */
#include "PackageCipher.h"
#include "RawPackage.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstring>

namespace {

TEST(PackageCipher, KeyIsTheMixOfTheLengthsLow32Bits)
{
    struct Case { quint64 length; quint32 key; };
    const Case cases[] = {
        {0, 0x00000000u},
        {1, 0x514E28B7u},
        {16, 0x552553BCu},
        {1000, 0x66692658u},
        {0xFFFFFFFFull, 0x81F16F39u},
        {0x1000003E8ull, 0x66692658u}, // 4 GiB + 1000: only the low 32 bits count
    };
    // The library and the test helper are both held to the same constants, since other tests use
    // the helper's key as their reference.
    for (const Case& c : cases) {
        EXPECT_EQ(PackageCipher::KeyForLength(c.length), c.key) << "length " << c.length;
        EXPECT_EQ(RawPackage::keyFor(c.length), c.key) << "length " << c.length;
    }
}

TEST(PackageCipher, KeyBytesAreTakenMostSignificantFirst)
{
    // The index is a file offset taken modulo 4: offset 7 picks byte 3, and 0x100000001 picks byte
    // 1, which also shows that the offset is not cut to a smaller range.
    EXPECT_EQ(PackageCipher::KeyByte(0x11223344u, 0), 0x11);
    EXPECT_EQ(PackageCipher::KeyByte(0x11223344u, 1), 0x22);
    EXPECT_EQ(PackageCipher::KeyByte(0x11223344u, 2), 0x33);
    EXPECT_EQ(PackageCipher::KeyByte(0x11223344u, 7), 0x44);
    EXPECT_EQ(PackageCipher::KeyByte(0x11223344u, 0x100000001ull), 0x22);
}

// Every start offset modulo 8, every length up to a few words, buffers at every alignment, and
// offsets beyond 4 GiB: the word-wise pass must match the byte-by-byte definition.
TEST(PackageCipher, ApplyMatchesTheByteWiseDefinition)
{
    const quint32 key = 0xA1B2C3D4u;
    QByteArray plain(64, '\0');
    for (int i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(i * 37 + 11);

    // The last base is the final byte below 32 GiB, so its runs cross that boundary, and being 3
    // modulo 4 it also shifts the phase of the key.
    for (quint64 base : {0ull, 0x100000000ull, 0x7FFFFFFFFull}) {
        for (int start = 0; start < 8; ++start) {
            for (int alignment = 0; alignment < 8; ++alignment) {
                for (int length = 0; length <= 40; ++length) {
                    // The data is placed behind `alignment` filler bytes, so the pointer handed to
                    // Apply is shifted while the file offset stays independent of it.
                    QByteArray buffer(alignment + length, '\0');
                    std::memcpy(buffer.data() + alignment, plain.constData(), length);
                    PackageCipher::Apply(key, base + start, buffer.data() + alignment, length);
                    const QByteArray expected = RawPackage::xorWithKey(plain.left(length), key, base + start);
                    ASSERT_EQ(buffer.mid(alignment), expected)
                        << "offset " << base + start << " alignment " << alignment << " length " << length;
                }
            }
        }
    }
}

TEST(PackageCipher, ApplyTwiceRestoresAndKeyZeroChangesNothing)
{
    QByteArray data("the quick brown fox jumps over the lazy dog");
    const QByteArray original = data;
    // XOR with a zero key leaves each byte as it is. With another key the same call both enciphers
    // and deciphers, provided the offset is the same both times.
    PackageCipher::Apply(0, 3, data.data(), data.size());
    EXPECT_EQ(data, original);
    PackageCipher::Apply(0xDEADBEEFu, 3, data.data(), data.size());
    EXPECT_NE(data, original);
    PackageCipher::Apply(0xDEADBEEFu, 3, data.data(), data.size());
    EXPECT_EQ(data, original);
}

} // namespace
