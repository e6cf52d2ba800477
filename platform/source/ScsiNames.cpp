/*
 * Turns SCSI opcodes, status bytes and sense data into text for messages. Constant tables pair
 * values with names, and a value without an entry is shown in hexadecimal, so there is text for
 * unknown bytes too. describeStatus joins the parts: it names the status and, for a check
 * condition, decodes the sense data and adds its names and numbers.
 */
#include "ScsiNames.h"

#include "DriverProtocol.h"

#include <cstdio>

namespace KivaPlatform::Scsi {

namespace {

std::string hexByte(std::uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

struct Name
{
    std::uint8_t value;
    const char* name;
};

constexpr Name kOpcodes[] = {
    {Protocol::kTestUnitReady, "TEST UNIT READY"},
    {Protocol::kInquiry, "INQUIRY"},
    {Protocol::kStartStopUnit, "START STOP UNIT"},
    {Protocol::kPreventAllowMediumRemoval, "PREVENT ALLOW MEDIUM REMOVAL"},
    {Protocol::kReadCapacity10, "READ CAPACITY(10)"},
    {Protocol::kRead10, "READ(10)"},
    {Protocol::kWrite10, "WRITE(10)"},
    {Protocol::kSwapCartridge, "SWAP CARTRIDGE"},
    {Protocol::kQueryVolumeInfo, "QUERY VOLUME INFO"},
    {Protocol::kVendorCapacity, "VENDOR CAPACITY"},
    {Protocol::kVendorRead, "VENDOR READ"},
    {Protocol::kVendorWrite, "VENDOR WRITE"},
    {Protocol::kEnableRaw, "ENABLE RAW"},
    {Protocol::kRequestSense, "REQUEST SENSE"},
    {Protocol::kModeSense6, "MODE SENSE(6)"},
    {Protocol::kSendDiagnostic, "SEND DIAGNOSTIC"},
    {Protocol::kModeSense10, "MODE SENSE(10)"},
    {Protocol::kServiceActionIn16, "SERVICE ACTION IN(16)"},
};

constexpr Name kStatuses[] = {
    {0x00, "GOOD"},
    {0x02, "CHECK CONDITION"},
    {0x04, "CONDITION MET"},
    {0x08, "BUSY"},
    {0x18, "RESERVATION CONFLICT"},
    {0x28, "TASK SET FULL"},
    {0x30, "ACA ACTIVE"},
    {0x40, "TASK ABORTED"},
};

// Indexed by the key itself, so the order carries the meaning and all 16 places must stay filled:
// key 2 is "NOT READY", key 5 "ILLEGAL REQUEST".
constexpr const char* kSenseKeys[16] = {
    "NO SENSE", "RECOVERED ERROR", "NOT READY", "MEDIUM ERROR", "HARDWARE ERROR",
    "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT", "BLANK CHECK", "VENDOR SPECIFIC",
    "COPY ABORTED", "ABORTED COMMAND", "RESERVED", "VOLUME OVERFLOW", "MISCOMPARE", "COMPLETED",
};

constexpr Name kAdditionalSense[] = {
    {Protocol::kAscNotReady, "LOGICAL UNIT NOT READY"},
    {Protocol::kAscWriteError, "WRITE ERROR"},
    {Protocol::kAscUnrecoveredReadError, "UNRECOVERED READ ERROR"},
    {Protocol::kAscInvalidOpcode, "INVALID COMMAND OPERATION CODE"},
    {Protocol::kAscLbaOutOfRange, "LOGICAL BLOCK ADDRESS OUT OF RANGE"},
    {Protocol::kAscInvalidFieldInCdb, "INVALID FIELD IN CDB"},
    {Protocol::kAscInternalTargetFailure, "INTERNAL TARGET FAILURE"},
    {Protocol::kAscSavingParametersNotSupported, "SAVING PARAMETERS NOT SUPPORTED"},
    {Protocol::kAscMediumNotPresent, "MEDIUM NOT PRESENT"},
    {Protocol::kAscMediumRemovalPrevented, "MEDIUM REMOVAL PREVENTED"},
};

// The first match wins, so a value repeated in a table would hide the later entry. N comes from
// the array, and a new entry needs no count changed.
template <std::size_t N>
std::string lookUp(const Name (&table)[N], std::uint8_t value)
{
    for (const auto& entry : table) {
        if (entry.value == value)
            return entry.name;
    }
    return hexByte(value);
}

} // namespace

SenseFields parseSense(const unsigned char sense[18])
{
    SenseFields fields;
    // Fixed-format layout: the low four bits of byte 2 are the key and the high bits are flags, so
    // 0x65 gives key 5. The parameter is only a pointer, so the caller must supply at least 14
    // readable bytes.
    fields.key = sense[2] & 0x0F;
    fields.asc = sense[12];
    fields.ascq = sense[13];
    return fields;
}

std::string opcodeName(std::uint8_t opcode)
{
    return lookUp(kOpcodes, opcode);
}

std::string statusName(std::uint8_t status)
{
    return lookUp(kStatuses, status);
}

std::string senseKeyName(std::uint8_t key)
{
    // parseSense yields at most 15; the test covers callers that pass a whole byte.
    return key < 16 ? kSenseKeys[key] : hexByte(key);
}

std::string ascName(std::uint8_t asc, std::uint8_t ascq)
{
    // Matches on asc alone, so different ascq values under one asc share a name. The ascq appears
    // only in the fallback text.
    for (const auto& entry : kAdditionalSense) {
        if (entry.value == asc)
            return entry.name;
    }
    return "asc " + hexByte(asc) + " ascq " + hexByte(ascq);
}

std::string describeStatus(std::uint8_t status, const unsigned char sense[18])
{
    std::string text = statusName(status);
    // Sense data is read for this status only. Key 6 with both codes zero gives "CHECK CONDITION,
    // UNIT ATTENTION (asc 0x00 ascq 0x00)": the additional name is dropped, the numbers stay.
    if (status == Protocol::kStatusCheckCondition) {
        const SenseFields fields = parseSense(sense);
        text += ", " + senseKeyName(fields.key);
        if (fields.asc || fields.ascq)
            text += ", " + ascName(fields.asc, fields.ascq);
        text += " (asc " + hexByte(fields.asc) + " ascq " + hexByte(fields.ascq) + ")";
    }
    return text;
}

} // namespace KivaPlatform::Scsi
