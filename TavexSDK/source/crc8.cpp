/*
 * Computes the CRC table at compile time, then folds each byte into the running value with one
 * lookup.
 */
#include "crc8.h"

namespace {

constexpr unsigned char kReflectedPolynomial = 0x8C;

constexpr std::array<unsigned char, 256> makeTable()
{
    std::array<unsigned char, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        // For i = 1 the eight steps give 0x8C, 0x46, 0x23, 0x9D, 0xC2, 0x61, 0xBC and 0x5E.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ kReflectedPolynomial : crc >> 1;
        table[i] = static_cast<unsigned char>(crc);
    }
    return table;
}

} // namespace

namespace TavexSDK {
constexpr std::array<unsigned char, 256> ArrayCrc8 = makeTable();
static_assert(ArrayCrc8[1] == 0x5E && ArrayCrc8[2] == 0xBC && ArrayCrc8[3] == 0xE2 && ArrayCrc8[0x80] == 0x8C);
} // namespace TavexSDK

extern "C" unsigned char CRC8(unsigned char crc, unsigned char byte)
{
    // The XOR of two bytes stays within 0 to 255, so the index needs no check.
    return TavexSDK::ArrayCrc8[crc ^ byte];
}

extern "C" unsigned char evalCRC(const unsigned char* data, unsigned char length)
{
    unsigned char crc = 0;
    for (unsigned i = 0; i < length; ++i)
        crc = CRC8(crc, data[i]);
    return crc;
}
