// Readable names of SCSI opcodes, status bytes, sense keys and additional sense codes, and the
// fields of sense data: the one table the drives' side and the host's side both print from.
#pragma once

#include <cstdint>
#include <string>

namespace KivaPlatform::Scsi {

struct SenseFields
{
    std::uint8_t key = 0;  // sense key
    std::uint8_t asc = 0;  // additional sense code
    std::uint8_t ascq = 0; // its qualifier
};

// The fields of 18 bytes of fixed-format sense data.
SenseFields parseSense(const unsigned char sense[18]);

// "READ(10)", "CHECK CONDITION", "MEDIUM ERROR", "WRITE ERROR"...; a value without a name comes
// back as "0x.." hexadecimal (an additional sense code as "asc 0x.. ascq 0x..").
std::string opcodeName(std::uint8_t opcode);
std::string statusName(std::uint8_t status);
std::string senseKeyName(std::uint8_t key);
std::string ascName(std::uint8_t asc, std::uint8_t ascq);

// One line for a command's outcome: "GOOD", or for a refusal such as
// "CHECK CONDITION, MEDIUM ERROR, WRITE ERROR (asc 0x0C ascq 0x00)".
std::string describeStatus(std::uint8_t status, const unsigned char sense[18]);

} // namespace KivaPlatform::Scsi
