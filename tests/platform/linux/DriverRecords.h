// The host's side of the driver records, as a test writes them.
#pragma once

#include "DriverProtocol.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace KivaPlatformTest {

namespace P = KivaPlatform::Protocol;

// Builds a registration: a two-byte count with the low byte first, the key, then the opcodes XORed
// with the key. The mask goes over the whole record last, so unused slots hold the mask and not
// the key. With key 0x2B, opcode 0x12 becomes 0x39 before masking.
inline std::array<std::uint8_t, P::kRegistrationSize> registrationRecord(const std::vector<std::uint8_t>& opcodes,
                                                                          std::uint8_t key = 0x2B)
{
    std::array<std::uint8_t, P::kRegistrationSize> record{};
    record[0] = static_cast<std::uint8_t>(opcodes.size() & 0xFF);
    record[1] = static_cast<std::uint8_t>(opcodes.size() >> 8);
    record[2] = key;
    // Surplus opcodes are dropped here, but the count above still gives the full number, so a test
    // can send a list that is too long.
    for (std::size_t i = 0; i < opcodes.size() && i < P::kMaxRegisteredOpcodes; ++i)
        record[3 + i] = opcodes[i] ^ key;
    for (auto& byte : record)
        byte ^= P::kRegistrationMask;
    return record;
}

// The opcodes of the cartridge command set, in the order its objects register them.
inline const std::vector<std::uint8_t> kAllOpcodes = {0x2A, 0x28, 0x25, 0x1E, 0x1B, 0x00, 0x12,
                                                      0xD5, 0xDA, 0xD8, 0xDE, 0xD3, 0xD2};
// The first seven of kAllOpcodes, without the vendor commands.
inline const std::vector<std::uint8_t> kGenericOpcodes = {0x2A, 0x28, 0x25, 0x1E, 0x1B, 0x00, 0x12};

// The record stores the address of the buffer and not its contents, so the buffer has to outlive
// the command. The CDB is copied without a length check, and the caller keeps it within the
// record.
inline std::array<std::uint8_t, P::kCommandRecordSize> commandRecord(const std::vector<std::uint8_t>& cdb,
                                                                     std::uint8_t direction, void* buffer,
                                                                     std::uint32_t length, std::uint8_t attribute = 2)
{
    std::array<std::uint8_t, P::kCommandRecordSize> record{};
    if (!cdb.empty())
        std::memcpy(record.data() + P::kCommandCdbOffset, cdb.data(), cdb.size());
    record[P::kCommandCdbLengthOffset] = static_cast<std::uint8_t>(cdb.size());
    record[P::kCommandDirectionOffset] = direction;
    record[P::kCommandAttributeOffset] = attribute;
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(buffer);
    // The address is widened to 64 bits first, so the field has one size on every host. Copying
    // avoids any alignment demand.
    std::memcpy(record.data() + P::kCommandAddressOffset, &address, sizeof address);
    std::memcpy(record.data() + P::kCommandLengthOffset, &length, sizeof length);
    return record;
}

} // namespace KivaPlatformTest
