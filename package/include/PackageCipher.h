// The package cipher: a repeating 4-byte XOR key derived from the package file's length.
//
// Both the reader and the writer include this header, so the key they compute for a given file
// length is always the same.
#pragma once

#include <QtGlobal>

namespace PackageCipher {

// Mixing constants of the key function (the 32-bit finalizer of MurmurHash3). They fix the file
// format: changing them makes every existing package unreadable.
inline constexpr quint32 kMixMultiplier1 = 0x85EBCA6Bu;
inline constexpr quint32 kMixMultiplier2 = 0xC2B2AE35u;

// The key for a package whose file is `length` bytes long: only the low 32 bits of the length
// enter it. A key of 0 (a length that is a multiple of 4 GiB) leaves the file as stored.
constexpr quint32 KeyForLength(quint64 length)
{
    quint32 h = static_cast<quint32>(length);
    h ^= h >> 16;
    h *= kMixMultiplier1;
    h ^= h >> 13;
    h *= kMixMultiplier2;
    h ^= h >> 16;
    return h;
}

// The key byte applied to the byte at file offset `offset`: the key's bytes are taken most
// significant first, byte 0 for offsets that are multiples of 4.
constexpr quint8 KeyByte(quint32 key, quint64 offset)
{
    return static_cast<quint8>(key >> (24 - 8 * (offset % 4)));
}

// XORs `length` bytes at `data`, which sit at file offset `offset`, with the key. Enciphering and
// deciphering are the same operation; the buffer may have any alignment.
void Apply(quint32 key, quint64 offset, char* data, qint64 length);

} // namespace PackageCipher
