// Values the host and the drive driver share: the user client, its records, the guarded vendor
// commands. Wire-protocol values, not secrets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KivaPlatform::Protocol {

inline constexpr const char* kDriverClass = "com_Tavex_ScsiType00";
inline constexpr const char* kMediaClass = "IOMedia";
inline constexpr std::uint32_t kConnectionType = 0;

enum Selector : std::uint32_t {
    kSelectorRegister = 0,
    kSelectorRelease = 1,
    kSelectorExecute = 2,
};

// Registration record (selector 0): count (16-bit little-endian), key byte, up to 32 opcodes
// each XORed with the key, the rest zero; then every byte XORed with the mask.
inline constexpr std::size_t kRegistrationSize = 35;
inline constexpr std::size_t kMaxRegisteredOpcodes = 32;
inline constexpr std::uint8_t kRegistrationMask = 0x5A;
// The key byte is drawn as (random % 64) * 2 + 1: always odd, 1 to 127.
inline constexpr std::uint8_t registrationKey(long randomValue)
{
    return static_cast<std::uint8_t>((randomValue % 64) * 2 + 1);
}

// Command record (selector 2), host byte order. The buffer address is 8 bytes wide so that any
// address of a 64-bit process fits.
inline constexpr std::size_t kCommandCdbOffset = 0;   // 16 bytes, unused ones zero
inline constexpr std::size_t kCommandCdbLengthOffset = 16;
inline constexpr std::size_t kCommandDirectionOffset = 17;
inline constexpr std::size_t kCommandAttributeOffset = 18;
inline constexpr std::size_t kCommandAddressOffset = 20; // 8 bytes
inline constexpr std::size_t kCommandLengthOffset = 28;  // 4 bytes
inline constexpr std::size_t kCommandRecordSize = 32;

enum Direction : std::uint8_t {
    kDirectionNone = 0,
    kDirectionFromDrive = 1,
    kDirectionToDrive = 2,
};

// Result record of selector 2: status byte at 0, 18 bytes of sense data at 4, and at 24 the
// number of bytes the drive moved (4 bytes, host byte order; zero where the driver does not say).
inline constexpr std::size_t kResultSize = 36;
inline constexpr std::size_t kResultStatusOffset = 0;
inline constexpr std::size_t kResultSenseOffset = 4;
inline constexpr std::size_t kSenseSize = 18;
inline constexpr std::size_t kResultTransferredOffset = 24;

// Guarded vendor commands: byte 2 is the guard, byte 3 is byte 1 XOR the command's mask,
// byte 4 the CRC-8 of bytes 0 to 3.
inline constexpr std::uint8_t kGuardByte = 0xA5;
inline constexpr std::uint8_t kEnableRawMask = 0x3C;
inline constexpr std::uint8_t kSwapCartridgeMask = 0xC3;

// Operation codes the drives answer.
enum Opcode : std::uint8_t {
    kTestUnitReady = 0x00,
    kInquiry = 0x12,
    kStartStopUnit = 0x1B,
    kPreventAllowMediumRemoval = 0x1E,
    kReadCapacity10 = 0x25,
    kRead10 = 0x28,
    kWrite10 = 0x2A,
    kSwapCartridge = 0xD2,
    kQueryVolumeInfo = 0xD3,
    kVendorCapacity = 0xD5,
    kVendorRead = 0xD8,
    kVendorWrite = 0xDA,
    kEnableRaw = 0xDE,
};

// Standard commands the drives answer besides the ones the updater sends.
enum StandardOpcode : std::uint8_t {
    kRequestSense = 0x03,
    kModeSense6 = 0x1A,
    kSendDiagnostic = 0x1D,
    kModeSense10 = 0x5A,
    kServiceActionIn16 = 0x9E, // READ CAPACITY(16) with service action kReadCapacity16
};
inline constexpr std::uint8_t kReadCapacity16 = 0x10;

enum Status : std::uint8_t {
    kStatusGood = 0x00,
    kStatusCheckCondition = 0x02,
};

enum SenseKey : std::uint8_t {
    kSenseNoSense = 0x0,
    kSenseNotReady = 0x2,
    kSenseMediumError = 0x3,
    kSenseHardwareError = 0x4,
    kSenseIllegalRequest = 0x5,
};

// Additional sense codes used by the drives.
inline constexpr std::uint8_t kAscInvalidOpcode = 0x20;
inline constexpr std::uint8_t kAscLbaOutOfRange = 0x21;
inline constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;
inline constexpr std::uint8_t kAscNotReady = 0x04;
inline constexpr std::uint8_t kAscWriteError = 0x0C;
inline constexpr std::uint8_t kAscUnrecoveredReadError = 0x11;
inline constexpr std::uint8_t kAscInternalTargetFailure = 0x44;
inline constexpr std::uint8_t kAscSavingParametersNotSupported = 0x39;
inline constexpr std::uint8_t kAscMediumNotPresent = 0x3A;
inline constexpr std::uint8_t kAscMediumRemovalPrevented = 0x53; // with qualifier 0x02
inline constexpr std::uint8_t kAscqInitializingCommandRequired = 0x02; // with kAscNotReady
inline constexpr std::uint8_t kAscqMediumRemovalPrevented = 0x02;

// The partition descriptor in block 1 of the vendor area: first and last block (32-bit
// little-endian) at 0 and 4, the signature at 508.
inline constexpr std::uint32_t kDescriptorBlock = 1;
inline constexpr std::size_t kDescriptorFirstOffset = 0;
inline constexpr std::size_t kDescriptorLastOffset = 4;
inline constexpr std::size_t kDescriptorSignatureOffset = 508;
inline constexpr std::uint32_t kDescriptorSignature = 0xA66A0000;

} // namespace KivaPlatform::Protocol
