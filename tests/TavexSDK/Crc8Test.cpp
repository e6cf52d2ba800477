/*
 * Checks an 8-bit CRC in its three forms, whole buffer, single step and lookup table, against
 * fixed values and against each other. The CRC starts at 0.
 */
#include "crc8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The length is passed as an unsigned char, so the text must not exceed 255 bytes.
unsigned char crcOf(const std::string& text)
{
    return evalCRC(reinterpret_cast<const unsigned char*>(text.data()),
                   static_cast<unsigned char>(text.size()));
}

TEST(Crc8, CheckValues)
{
    EXPECT_EQ(crcOf("123456789"), 0xA1);
    EXPECT_EQ(crcOf("abc"), 0x42);
    EXPECT_EQ(crcOf(""), 0x00);
    const unsigned char one = 0x01;
    EXPECT_EQ(evalCRC(&one, 1), 0x5E);
}

TEST(Crc8, TableIsTheSingleByteCrc)
{
    EXPECT_EQ(TavexSDK::ArrayCrc8[0x00], 0x00);
    EXPECT_EQ(TavexSDK::ArrayCrc8[0x01], 0x5E);
    EXPECT_EQ(TavexSDK::ArrayCrc8[0x02], 0xBC);
    EXPECT_EQ(TavexSDK::ArrayCrc8[0x03], 0xE2);
    EXPECT_EQ(TavexSDK::ArrayCrc8[0x80], 0x8C);
    // Starting from 0, the first table index is the byte itself, so each one-byte CRC must equal
    // its table entry.
    for (unsigned byte = 0; byte < 256; ++byte) {
        const auto b = static_cast<unsigned char>(byte);
        EXPECT_EQ(evalCRC(&b, 1), TavexSDK::ArrayCrc8[byte]) << "byte " << byte;
    }
}

TEST(Crc8, StepByStepEqualsWholeMessage)
{
    const std::string text = "123456789";
    unsigned char crc = 0;
    for (char c : text)
        crc = CRC8(crc, static_cast<unsigned char>(c));
    EXPECT_EQ(crc, crcOf(text));
}

// After the message the CRC equals the appended byte; their XOR is 0, and table entry 0 is 0.
TEST(Crc8, MessageWithItsCrcAppendedGivesZero)
{
    for (const std::string text : {"123456789", "abc", "\xDE\x17\xA5\x2B"}) {
        std::vector<unsigned char> message(text.begin(), text.end());
        message.push_back(crcOf(text));
        EXPECT_EQ(evalCRC(message.data(), static_cast<unsigned char>(message.size())), 0) << text;
    }
}

TEST(Crc8, AcceptsTheLongestLength)
{
    std::vector<unsigned char> data(127);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    // Recomputed from the table alone, independently of evalCRC.
    unsigned char expected = 0;
    for (unsigned char b : data)
        expected = TavexSDK::ArrayCrc8[expected ^ b];
    EXPECT_EQ(evalCRC(data.data(), 127), expected);
}

} // namespace
