// The XOR pass of the package cipher, done 64 bits at a time over the bulk of the buffer.
#include "PackageCipher.h"

#include <cstring>

namespace PackageCipher {

void Apply(quint32 key, quint64 offset, char* data, qint64 length)
{
    if (key == 0 || length <= 0)
        return;

    // The key byte of data[i] depends only on (offset + i) mod 4, so one 8-byte pattern built for
    // the buffer's first byte serves every word that starts at a multiple of 8 inside the buffer.
    unsigned char pattern[8];
    for (int i = 0; i < 8; ++i)
        pattern[i] = KeyByte(key, offset + static_cast<quint64>(i));
    quint64 word;
    std::memcpy(&word, pattern, sizeof word);

    qint64 i = 0;
    for (; i + 8 <= length; i += 8) {
        quint64 chunk;
        std::memcpy(&chunk, data + i, sizeof chunk);
        chunk ^= word;
        std::memcpy(data + i, &chunk, sizeof chunk);
    }
    for (; i < length; ++i)
        data[i] = static_cast<char>(static_cast<unsigned char>(data[i]) ^ pattern[i % 8]);
}

} // namespace PackageCipher
