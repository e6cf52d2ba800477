// The standard commands a direct-access device answers beyond the ones the updater sends, as
// the kernel and independent SCSI clients send them: vital product data, sense data, mode pages,
// the 16-byte capacity, the unit's start, stop and eject states, self-tests and invalid fields.
#include "SimCommandTesting.h"

#include <cstdio>
#include <string>

namespace {

using namespace SimCommandTesting;
using Bytes = std::vector<std::uint8_t>;

// Extends the default opcode list with the five standard commands these tests add. The list is
// needed again whenever a test reconnects, because opcodes are registered for each connection.
std::vector<std::uint8_t> standardAndDriveOpcodes()
{
    auto opcodes = SimHost::allOpcodes();
    opcodes.insert(opcodes.end(), {kRequestSense, kModeSense6, kModeSense10, kSendDiagnostic, kServiceActionIn16});
    return opcodes;
}

// Each test starts with a connected drive of 1000 storage blocks, numbered 0 to 999. The capacity
// and range checks below rely on that size.
class SimStandardCommands : public ConnectedDrive
{
protected:
    SimStandardCommands() : ConnectedDrive(SimulatorFixture::smallDrive(1000, 4096), standardAndDriveOpcodes()) {}

    // Sends a command that moves no data; the answer's status, key, code and qualifier as one text.
    std::string outcome(const Bytes& cdb)
    {
        // No buffer is passed, so this suits only commands that move no data or have an allocation
        // length of zero.
        const HostAnswer answer = host.send(cdb);
        return describe(answer);
    }

    // Turns an answer into one comparable text. Key 5 with code 0x21 and qualifier 0 becomes
    // "CHECK 5/21/00".
    static std::string describe(const HostAnswer& answer)
    {
        // Checked before the status, which says nothing about the drive when the driver call
        // itself failed.
        if (answer.result != kSuccess)
            return "driver error " + std::to_string(answer.result);
        if (answer.status == kStatusGood)
            return "GOOD";
        char text[32];
        std::snprintf(text, sizeof text, "CHECK %X/%02X/%02X", answer.senseKey(), answer.asc(), answer.ascq());
        return text;
    }
};

// Commands that send data: the answer, the bytes moved and the data that came back.
TEST_F(SimStandardCommands, DataInAnswers)
{
    // Vendor padded to 8 characters, product padded to 16 and a serial number of 10 make 34 bytes.
    // The page length is then 4 + 34 = 38, counting the designator's own four-byte header.
    const std::string t10 = "Tavex   KIVA drive      KIVA100001";
    Bytes designator{0x00, 0x83, 0x00, std::uint8_t(4 + t10.size()), 0x02, 0x01, 0x00, std::uint8_t(t10.size())};
    designator.insert(designator.end(), t10.begin(), t10.end());
    Bytes serialPage{0x00, 0x80, 0x00, 10};
    serialPage.insert(serialPage.end(), {'K', 'I', 'V', 'A', '1', '0', '0', '0', '0', '1'});
    // Fixed-format sense data: the additional length of 10 counts the bytes after byte 7, giving 8
    // + 10 = 18 in total.
    const Bytes noSense = {0x70, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Page code 0x08 followed by its length: 0x12 is 18 more bytes, so the page takes 20.
    const Bytes caching = {0x08, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The first byte doesn't count itself: 3 remaining header bytes, an 8-byte block descriptor
    // and the 20-byte page give 31, for an answer of 32 bytes. In the descriptor, 0x03E8 is 1000
    // and 0x0200 is 512.
    Bytes sense6 = {3 + 8 + 20, 0, 0x00, 8, 0, 0, 0x03, 0xE8, 0, 0, 0x02, 0x00}; // 1000 blocks of 512
    sense6.insert(sense6.end(), caching.begin(), caching.end());
    // The 10-byte form has a two-byte length that leaves out only itself: 6 + 20 = 26, for 28
    // bytes in all. There is no block descriptor here.
    Bytes sense10 = {0, 6 + 20, 0, 0x00, 0, 0, 0, 0};
    sense10.insert(sense10.end(), caching.begin(), caching.end());
    // Asks which bits may be changed. The zeros after the page header mean that none may.
    Bytes changeable = {3 + 20, 0, 0, 0, 0x08, 0x12};
    changeable.resize(24, 0);
    Bytes capacity16(32, 0);
    // The capacity answer holds the last block's number, not the block count: 0x03E7 is 999 for
    // 1000 blocks.
    capacity16[6] = 0x03, capacity16[7] = 0xE7, capacity16[10] = 0x02; // last block 999, 512 bytes

    struct Case
    {
        const char* name;
        Bytes cdb;
        // The size of the host's buffer, which may be larger than the allocation length in the
        // command. The drive has to stop at the smaller allocation length.
        std::uint32_t buffer;
        Bytes expected; // the whole answer; its size is the bytes the drive moved
    };
    // Shortened answers are prefixes of the full ones: a cut changes no length field, so the
    // serial page cut to 6 bytes still announces 10. The header-only caching request can reuse the
    // all-pages answer because caching is the only page the drive has.
    const Case cases[] = {
        {"VPD page list", {0x12, 0x01, 0x00, 0, 255, 0}, 255, {0x00, 0x00, 0x00, 3, 0x00, 0x80, 0x83}},
        {"VPD serial number", {0x12, 0x01, 0x80, 0, 255, 0}, 255, serialPage},
        {"VPD serial number, allocation 6", {0x12, 0x01, 0x80, 0, 6, 0}, 255, Bytes(serialPage.begin(), serialPage.begin() + 6)},
        {"VPD device identification", {0x12, 0x01, 0x83, 0, 255, 0}, 255, designator},
        {"REQUEST SENSE with nothing to report", {0x03, 0, 0, 0, 18, 0}, 18, noSense},
        {"REQUEST SENSE, allocation 8", {0x03, 0, 0, 0, 8, 0}, 18, Bytes(noSense.begin(), noSense.begin() + 8)},
        {"MODE SENSE(6) all pages", {0x1A, 0, 0x3F, 0, 192, 0}, 192, sense6},
        {"MODE SENSE(6) all pages and subpages", {0x1A, 0, 0x3F, 0xFF, 192, 0}, 192, sense6},
        {"MODE SENSE(6) caching, header only", {0x1A, 0, 0x08, 0, 4, 0}, 192, Bytes(sense6.begin(), sense6.begin() + 4)},
        {"MODE SENSE(6) changeable caching, no block descriptor", {0x1A, 0x08, 0x48, 0, 255, 0}, 255, changeable},
        {"MODE SENSE(10) caching, no block descriptor", {0x5A, 0x08, 0x08, 0, 0, 0, 0, 0, 255, 0}, 255, sense10},
        {"READ CAPACITY(16)", {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 32, capacity16},
        {"READ CAPACITY(16), allocation 12", {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0}, 32,
         Bytes(capacity16.begin(), capacity16.begin() + 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with a marker value, so that a byte written beyond the answer shows up below.
        Bytes data(c.buffer, 0xEE);
        const HostAnswer answer = host.send(c.cdb, kDirectionFromDrive, data.data(), c.buffer);
        // Stops here on failure, since comparing data after a refused command would only add
        // misleading errors.
        ASSERT_EQ(describe(answer), "GOOD");
        EXPECT_EQ(answer.transferred, c.expected.size());
        EXPECT_EQ(Bytes(data.begin(), data.begin() + c.expected.size()), c.expected);
        EXPECT_EQ(sim.commands(0).back().transferred, c.expected.size());
        // A completely filled buffer has no spare byte to inspect, and indexing one would run past
        // its end.
        if (c.expected.size() < c.buffer)
            EXPECT_EQ(data[c.expected.size()], 0xEE) << "the drive wrote past what it answered";
    }
}

// Each row breaks one rule of a command and expects "invalid field in CDB", 5/24/00. Saved mode
// values are the exception, with a code of their own, 5/39/00. The last three rows are accepted
// and show that the checks don't refuse too much.
TEST_F(SimStandardCommands, RefusedFields)
{
    std::uint8_t buffer[512] = {};
    struct Case
    {
        const char* name;
        Bytes cdb;
        std::uint8_t direction;
        std::uint32_t length;
        const char* expected;
    };
    // Several rows hinge on single bits: 0x04 in the control byte is NACA, and the top three bits
    // of byte 1 select a protection mode or a self-test code. 0xA0 is therefore test code 5, while
    // 0xA4 also sets the default self-test bit, a combination that is refused.
    const Case cases[] = {
        {"INQUIRY with CmdDt", {0x12, 0x02, 0, 0, 36, 0}, kDirectionFromDrive, 36, "CHECK 5/24/00"},
        {"INQUIRY of a page without EVPD", {0x12, 0, 0x80, 0, 36, 0}, kDirectionFromDrive, 36, "CHECK 5/24/00"},
        {"INQUIRY of a page the drive lacks", {0x12, 0x01, 0xB0, 0, 64, 0}, kDirectionFromDrive, 64, "CHECK 5/24/00"},
        {"INQUIRY with NACA", {0x12, 0, 0, 0, 36, 0x04}, kDirectionFromDrive, 36, "CHECK 5/24/00"},
        {"TEST UNIT READY with NACA", {0x00, 0, 0, 0, 0, 0x04}, kDirectionNone, 0, "CHECK 5/24/00"},
        {"READ(10) with RDPROTECT", {0x28, 0x20, 0, 0, 0, 0, 0, 0, 1, 0}, kDirectionFromDrive, 512, "CHECK 5/24/00"},
        {"WRITE(10) with WRPROTECT", {0x2A, 0x60, 0, 0, 0, 0, 0, 0, 1, 0}, kDirectionToDrive, 512, "CHECK 5/24/00"},
        {"READ(10) with NACA", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0x04}, kDirectionFromDrive, 512, "CHECK 5/24/00"},
        {"REQUEST SENSE in descriptor format", {0x03, 0x01, 0, 0, 18, 0}, kDirectionFromDrive, 18, "CHECK 5/24/00"},
        {"MODE SENSE of a page the drive lacks", {0x1A, 0, 0x1C, 0, 64, 0}, kDirectionFromDrive, 64, "CHECK 5/24/00"},
        {"MODE SENSE of a subpage", {0x1A, 0, 0x08, 0x01, 64, 0}, kDirectionFromDrive, 64, "CHECK 5/24/00"},
        {"MODE SENSE of saved values", {0x5A, 0, 0xC8, 0, 0, 0, 0, 0, 64, 0}, kDirectionFromDrive, 64, "CHECK 5/39/00"},
        {"READ CAPACITY(16) of another service action", {0x9E, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0},
         kDirectionFromDrive, 32, "CHECK 5/24/00"},
        {"READ CAPACITY(16) with an address but no PMI", {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 32, 0, 0},
         kDirectionFromDrive, 32, "CHECK 5/24/00"},
        {"READ CAPACITY(10) with an address but no PMI", {0x25, 0, 0, 0, 0, 5, 0, 0, 0, 0}, kDirectionFromDrive, 8,
         "CHECK 5/24/00"},
        {"READ CAPACITY(16) as a 10-byte CDB", {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}, kDirectionFromDrive, 32,
         "CHECK 5/24/00"},
        {"START STOP UNIT with a power condition", {0x1B, 0, 0, 0, 0x30, 0}, kDirectionNone, 0, "CHECK 5/24/00"},
        {"PREVENT ALLOW for a medium changer", {0x1E, 0, 0, 0, 0x02, 0}, kDirectionNone, 0, "CHECK 5/24/00"},
        {"SEND DIAGNOSTIC with a parameter list", {0x1D, 0x10, 0, 0, 8, 0}, kDirectionToDrive, 8, "CHECK 5/24/00"},
        {"SEND DIAGNOSTIC self-test with a test code", {0x1D, 0xA4, 0, 0, 0, 0}, kDirectionNone, 0, "CHECK 5/24/00"},
        {"SEND DIAGNOSTIC background test", {0x1D, 0x20, 0, 0, 0, 0}, kDirectionNone, 0, "CHECK 5/24/00"},
        {"SEND DIAGNOSTIC default self-test", {0x1D, 0x04, 0, 0, 0, 0}, kDirectionNone, 0, "GOOD"},
        {"SEND DIAGNOSTIC foreground short test", {0x1D, 0xA0, 0, 0, 0, 0}, kDirectionNone, 0, "GOOD"},
        {"a vendor command ignores the control byte", {0xD3, 0, 0, 0, 0, 0x04}, kDirectionFromDrive, 2, "GOOD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(host.send(c.cdb, c.direction, c.length ? buffer : nullptr, c.length)), c.expected);
    }
}

// Stop, start, eject and load, with removal prevented and allowed; the state outlasts the
// connection, as the drive keeps it.
TEST_F(SimStandardCommands, UnitStates)
{
    const Bytes testUnitReady{0x00, 0, 0, 0, 0, 0};
    // Byte 4 carries two flags: bit 0 starts the unit, bit 1 loads or ejects. Stop is 0, start 1,
    // eject 2 and load 3.
    const Bytes stop{0x1B, 0, 0, 0, 0x00, 0}, start{0x1B, 0, 0, 0, 0x01, 0};
    const Bytes eject{0x1B, 0, 0, 0, 0x02, 0}, load{0x1B, 0, 0, 0, 0x03, 0};
    const Bytes prevent{0x1E, 0, 0, 0, 0x01, 0}, allow{0x1E, 0, 0, 0, 0x00, 0};
    std::uint8_t block[512];
    auto read = [&] { return describe(host.send(SimHost::rw10(0x28, 0, 1), kDirectionFromDrive, block, 512)); };
    // Fetches the sense data with REQUEST SENSE, which uses up whatever the last failed command
    // left. Two calls in a row can therefore draw on different sources.
    auto senseNow = [&] {
        std::uint8_t sense[18] = {};
        host.send({0x03, 0, 0, 0, 18, 0}, kDirectionFromDrive, sense, 18);
        char text[16];
        std::snprintf(text, sizeof text, "%X/%02X/%02X", sense[2] & 0x0F, sense[12], sense[13]);
        return std::string(text);
    };

    // A stopped unit answers 2/04/02, not ready until a start command arrives, both to a readiness
    // test and to a read.
    EXPECT_EQ(outcome(stop), "GOOD");
    EXPECT_EQ(outcome(testUnitReady), "CHECK 2/04/02");
    EXPECT_EQ(read(), "CHECK 2/04/02");
    // The allocation length is zero, so the command needs no buffer and can go through the helper
    // for commands without data.
    EXPECT_EQ(outcome({0x1A, 0, 0x3F, 0, 0, 0}), "GOOD") << "mode pages are answered while stopped";
    host.disconnect();
    // The new connection must register the extended opcode list again before the added commands
    // can be sent.
    ASSERT_EQ(host.connect(0, standardAndDriveOpcodes()), kSuccess);
    EXPECT_EQ(outcome(testUnitReady), "CHECK 2/04/02") << "the stop outlasts the connection";
    EXPECT_EQ(outcome(start), "GOOD");
    EXPECT_EQ(outcome(testUnitReady), "GOOD");
    EXPECT_EQ(read(), "GOOD");

    // Prevention has to be set before the eject to be tested. The refusal, 5/53/02, must leave the
    // unit usable, and the same eject succeeds once removal is allowed.
    EXPECT_EQ(outcome(prevent), "GOOD");
    EXPECT_EQ(outcome(eject), "CHECK 5/53/02");
    EXPECT_EQ(outcome(testUnitReady), "GOOD") << "a refused eject leaves the medium in";
    EXPECT_EQ(outcome(allow), "GOOD");
    EXPECT_EQ(outcome(eject), "GOOD");
    EXPECT_EQ(outcome(testUnitReady), "CHECK 2/3A/00");
    EXPECT_EQ(read(), "CHECK 2/3A/00");
    // The order matters: the first request takes the failed read's sense, so the second can only
    // report the unit's current state. Both give the same text, for different reasons.
    EXPECT_EQ(senseNow(), "2/3A/00") << "the sense of the failed read";
    EXPECT_EQ(senseNow(), "2/3A/00") << "the unit's own state: no medium";
    EXPECT_EQ(outcome(start), "CHECK 2/3A/00") << "starting without loading finds no medium";
    EXPECT_EQ(outcome(load), "GOOD");
    EXPECT_EQ(outcome(testUnitReady), "GOOD");
    // With the medium loaded and the last command good, neither a pending failure nor a unit state
    // is left to report.
    EXPECT_EQ(senseNow(), "0/00/00");

    const auto log = sim.commands(0);
    EXPECT_EQ(log.back().opcode(), kRequestSense) << "every command reaches the drive's log";
}

// The sense data of a failed command is handed out once by REQUEST SENSE, and only until the
// next command.
TEST_F(SimStandardCommands, RequestSenseReportsTheFailedCommandOnce)
{
    std::uint8_t block[1024];
    std::uint8_t sense[18] = {};
    // Two blocks from 999 would also need block 1000, one past the end, so the whole read is
    // refused.
    EXPECT_EQ(describe(host.send(SimHost::rw10(0x28, 999, 2), kDirectionFromDrive, block, 1024)), "CHECK 5/21/00");
    EXPECT_EQ(describe(host.send({0x03, 0, 0, 0, 18, 0}, kDirectionFromDrive, sense, 18)), "GOOD");
    EXPECT_EQ(sense[2], kSenseIllegalRequest);
    EXPECT_EQ(sense[12], kAscLbaOutOfRange);
    EXPECT_EQ(describe(host.send({0x03, 0, 0, 0, 18, 0}, kDirectionFromDrive, sense, 18)), "GOOD");
    // Nothing was sent between the two requests, so the first one alone must have cleared the
    // stored sense.
    EXPECT_EQ(sense[2], kSenseNoSense) << "handed out once";

    EXPECT_EQ(describe(host.send(SimHost::rw10(0x28, 999, 2), kDirectionFromDrive, block, 1024)), "CHECK 5/21/00");
    // The same failure is followed by a successful command instead of a request, to show that this
    // clears the sense as well.
    EXPECT_EQ(outcome({0x00, 0, 0, 0, 0, 0}), "GOOD");
    EXPECT_EQ(describe(host.send({0x03, 0, 0, 0, 18, 0}, kDirectionFromDrive, sense, 18)), "GOOD");
    EXPECT_EQ(sense[12], 0x00) << "a good command in between clears it";
}

// The vendor behaviour stays: a failed vendor write's sense carries the bad block, and a stopped
// unit refuses the vendor area too.
TEST_F(SimStandardCommands, VendorCommandsFollowTheUnitState)
{
    std::uint8_t data[2];
    ASSERT_EQ(outcome(SimHost::guarded(kEnableRaw, 0x17, kEnableRawMask)), "GOOD");
    ASSERT_EQ(outcome({0x1B, 0, 0, 0, 0x00, 0}), "GOOD");
    std::uint8_t block[512];
    EXPECT_EQ(describe(host.send(SimHost::rw10(kVendorRead, 0, 1), kDirectionFromDrive, block, 512)), "CHECK 2/04/02");
    // This vendor query reads no blocks, so it still works while the unit is stopped.
    EXPECT_EQ(describe(host.send({kQueryVolumeInfo, 0, 0, 0, 0, 0}, kDirectionFromDrive, data, 2)), "GOOD");
    ASSERT_EQ(outcome({0x1B, 0, 0, 0, 0x01, 0}), "GOOD");
    // Vendor access isn't enabled again here: it survives the stop and start.
    EXPECT_EQ(describe(host.send(SimHost::rw10(kVendorRead, 0, 1), kDirectionFromDrive, block, 512)), "GOOD");
}

} // namespace
