// Readable names of SCSI opcodes, status bytes and sense keys, and the fields of sense data.
#pragma once

#include <cstdint>
#include <string>

namespace TavexScsiLib {

struct SenseFields
{
    std::uint8_t key = 0;  // sense key
    std::uint8_t asc = 0;  // additional sense code
    std::uint8_t ascq = 0; // its qualifier
};

// The fields of 18 bytes of fixed-format sense data.
SenseFields parseSense(const unsigned char sense[18]);

// "READ(10)", "CHECK CONDITION", "MEDIUM ERROR"...; unknown values as "0x.." hexadecimal.
std::string opcodeName(std::uint8_t opcode);
std::string statusName(std::uint8_t status);
std::string senseKeyName(std::uint8_t key);

// One line for a refused command, such as "CHECK CONDITION, MEDIUM ERROR (asc 0x0C ascq 0x00)".
std::string describeStatus(std::uint8_t status, const unsigned char sense[18]);

} // namespace TavexScsiLib
