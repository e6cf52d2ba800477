// Dallas/Maxim 1-Wire CRC-8 (reflected polynomial 0x8C, initial value 0, no final XOR).
#pragma once

#include <array>

namespace TavexSDK {
// Entry i is the CRC of the single byte i, starting from 0.
extern const std::array<unsigned char, 256> ArrayCrc8;
} // namespace TavexSDK

extern "C" {
// One step of the CRC: the running value crc followed by byte.
unsigned char CRC8(unsigned char crc, unsigned char byte);
// The CRC of length bytes at data (any length the type holds; callers pass 4).
unsigned char evalCRC(const unsigned char* data, unsigned char length);
}
