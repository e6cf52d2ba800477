// The names the drives' side and the host's side print for opcodes, status and sense.
#include "ScsiNames.h"

#include "DriverProtocol.h"
#include "SimLogEntry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace KivaPlatform::Scsi;
namespace Protocol = KivaPlatform::Protocol;

struct NameCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits.
    const char* label;
    // A function rather than a finished string: the lookup then runs inside the test body, not
    // while the suite is being registered.
    std::function<std::string()> name;
    const char* expected;
};

class ScsiNames : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(ScsiNames, ReadsAsExpected)
{
    EXPECT_EQ(GetParam().name(), GetParam().expected);
}

// Known codes give their name, and codes without one fall back to two upper-case hex digits, so a
// log line still shows the value. An unknown additional sense code prints both of its bytes, since
// neither identifies it alone.
INSTANTIATE_TEST_SUITE_P(
    Table, ScsiNames,
    ::testing::Values(
        NameCase{"Read10", [] { return opcodeName(0x28); }, "READ(10)"},
        NameCase{"EnableRaw", [] { return opcodeName(Protocol::kEnableRaw); }, "ENABLE RAW"},
        NameCase{"UnknownOpcode", [] { return opcodeName(0x99); }, "0x99"},
        NameCase{"Busy", [] { return statusName(0x08); }, "BUSY"},
        NameCase{"UnknownStatus", [] { return statusName(0x7F); }, "0x7F"},
        NameCase{"MediumError", [] { return senseKeyName(0x3); }, "MEDIUM ERROR"},
        NameCase{"UnitAttention", [] { return senseKeyName(0x6); }, "UNIT ATTENTION"},
        NameCase{"SenseKeyOutOfRange", [] { return senseKeyName(0x1F); }, "0x1F"},
        NameCase{"WriteError", [] { return ascName(0x0C, 0x00); }, "WRITE ERROR"},
        NameCase{"UnknownAsc", [] { return ascName(0x5D, 0x01); }, "asc 0x5D ascq 0x01"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST(ScsiStatusText, NamesKeyAndCodeOfARefusal)
{
    // Fixed-format sense data: the key is in byte 2, the additional code and its qualifier in
    // bytes 12 and 13. Byte 7 counts the bytes that follow it, 18 - 8 = 10.
    unsigned char sense[18] = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00};
    EXPECT_EQ(describeStatus(0x02, sense),
              "CHECK CONDITION, MEDIUM ERROR, UNRECOVERED READ ERROR (asc 0x11 ascq 0x00)");
    // The same sense bytes are passed with a good status, and the text must leave them out: sense
    // only counts when the status reports a check condition.
    EXPECT_EQ(describeStatus(0x00, sense), "GOOD");
    const SenseFields fields = parseSense(sense);
    EXPECT_EQ(fields.key, 0x03);
    EXPECT_EQ(fields.asc, 0x11);
}

// The simulator's log lines come from the same table.
TEST(ScsiStatusText, SimulatorLogUsesTheSameNames)
{
    KivaPlatform::Sim::SimLogEntry entry;
    entry.cdb[0] = Protocol::kEnableRaw;
    entry.cdbLength = 10;
    entry.status = Protocol::kStatusCheckCondition;
    // The entry is filled in by hand at the same offsets as in the sense buffer above, so
    // describe() is tested without running a simulated drive.
    entry.sense[2] = Protocol::kSenseIllegalRequest;
    entry.sense[12] = Protocol::kAscInvalidFieldInCdb;
    const std::string line = entry.describe();
    // The expected name comes from opcodeName itself, which ties the log to the shared table
    // instead of to a copy of the wording.
    EXPECT_NE(line.find(opcodeName(Protocol::kEnableRaw)), std::string::npos) << line;
    EXPECT_NE(line.find("ILLEGAL REQUEST, INVALID FIELD IN CDB"), std::string::npos) << line;
}

} // namespace
