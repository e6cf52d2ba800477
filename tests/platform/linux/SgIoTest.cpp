/*
 * Exercises the functions that turn registration and command byte records into SG_IO requests and
 * turn finished requests back into result records. No device is opened: helpers build a record in
 * memory, the code under test decodes it, and the outcome is compared with fixed values. The tests
 * follow a command's path, from the opcode list a connection registers, through decoding and
 * checking a command and filling the kernel header, to reading back status and sense. The last
 * group covers cutting a long transfer into pieces. Most tests are tables whose cases carry a name
 * for the failure message.
 */
#include "DriverRecords.h"

#include "PlatformResult.h"
#include "SgIo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace KivaPlatform;
using namespace KivaPlatformTest;

TEST(Registration, AcceptsTheCommandSetsLists)
{
    // The lists include one with a single opcode and an empty one, so registering nothing is valid
    // too. The keys are odd, as an accepted record needs; the next test has an even one refused.
    for (const auto& opcodes : {kAllOpcodes, kGenericOpcodes, std::vector<std::uint8_t>{0xD2}, std::vector<std::uint8_t>{}}) {
        for (const std::uint8_t key : {1, 0x2B, 127, 0xFF}) {
            const auto record = registrationRecord(opcodes, key);
            // The leftover 0x99 shows that decoding replaces the vector's content. With the empty
            // list, a decoder that merely appended or returned early would leave it behind.
            std::vector<std::uint8_t> decoded{0x99};
            // The key is converted to int so that a failure prints a number instead of a
            // character.
            ASSERT_EQ(decodeRegistration(record.data(), record.size(), decoded), kSuccess) << "key " << int(key);
            EXPECT_EQ(decoded, opcodes);
        }
    }
}

TEST(Registration, RefusesMalformedRecords)
{
    // Changes one byte of an otherwise valid record, so that a refusal can come only from that
    // byte. Records are stored masked, so the plain value is masked before it goes in: a count of
    // 33 is written as 33 ^ kRegistrationMask and decodes to 33 again.
    auto withByte = [](std::size_t index, std::uint8_t plainValue) {
        auto record = registrationRecord(kGenericOpcodes);
        record[index] = plainValue ^ P::kRegistrationMask;
        return record;
    };
    // Every record here has the right size and wrong content. Bytes 0 and 1 hold the opcode count,
    // low byte first, so a 1 in byte 1 alone already means more than 256 opcodes.
    const struct
    {
        const char* what;
        std::array<std::uint8_t, P::kRegistrationSize> record;
    } cases[] = {
        {"count above 32", withByte(0, 33)},
        {"count high byte", withByte(1, 1)},
        {"even key", registrationRecord(kGenericOpcodes, 0x2A)},
        {"a byte after the last opcode", withByte(3 + kGenericOpcodes.size() + 2, 0x01)},
        {"an opcode the drives do not answer (WRITE BUFFER)", registrationRecord({0x12, 0x3B})},
        {"an opcode the drives do not answer (FORMAT UNIT)", registrationRecord({0x04})},
        {"scrambled with another mask", [] {
             auto record = registrationRecord(kGenericOpcodes);
             // One XOR removes the proper mask and applies 0x33 in its place: b ^ mask ^ mask ^
             // 0x33 is b ^ 0x33. The content stays well formed, so only the choice of mask is
             // wrong.
             for (auto& byte : record)
                 byte ^= P::kRegistrationMask ^ 0x33;
             return record;
         }()},
    };
    for (const auto& c : cases) {
        // A refused record must leave the output as it was, so the marker has to survive the call.
        std::vector<std::uint8_t> opcodes{0x99};
        EXPECT_EQ(decodeRegistration(c.record.data(), c.record.size(), opcodes), kErrorRefused) << c.what;
        EXPECT_EQ(opcodes, std::vector<std::uint8_t>{0x99}) << c.what;
    }

    // A wrong size or a null pointer is the caller's mistake and gives kErrorBadArgument, while a
    // full-sized record with bad content gives kErrorRefused.
    const auto record = registrationRecord(kGenericOpcodes);
    std::vector<std::uint8_t> opcodes;
    EXPECT_EQ(decodeRegistration(record.data(), record.size() - 1, opcodes), kErrorBadArgument);
    EXPECT_EQ(decodeRegistration(nullptr, record.size(), opcodes), kErrorBadArgument);
}

TEST(CommandRecord, DecodesTheFieldsAtTheirOffsets)
{
    std::uint8_t buffer[36];
    // The CDB asks for 36 bytes, the same as the buffer's size, and the last argument is the
    // attribute checked below. The differing values 6, 2 and 36 would show a field read from a
    // neighbour's offset.
    const auto record = commandRecord({0x12, 0, 0, 0, 36, 0}, P::kDirectionFromDrive, buffer, sizeof buffer, 2);
    const auto command = decodeCommandRecord(record.data(), record.size());
    ASSERT_TRUE(command);
    EXPECT_EQ(command->cdb[0], 0x12);
    EXPECT_EQ(command->cdb[4], 36);
    EXPECT_EQ(command->cdbLength, 6);
    EXPECT_EQ(command->direction, P::kDirectionFromDrive);
    EXPECT_EQ(command->attribute, 2);
    // The record carries the buffer's address as an integer, so it is compared with the pointer
    // converted the same way.
    EXPECT_EQ(command->address, reinterpret_cast<std::uintptr_t>(buffer));
    EXPECT_EQ(command->length, 36u);
    // With a length of 28 the record counts as too short and yields no command at all, even though
    // the bytes behind the pointer are complete.
    EXPECT_FALSE(decodeCommandRecord(record.data(), 28));
}

TEST(CommandRecord, ChecksThatTheDataPhaseAddsUp)
{
    std::uint8_t buffer[512];
    // The rule behind the table: without a data phase the buffer must be null and the length zero;
    // with one, in either direction, both must be present. A CDB of 16 bytes is still accepted, an
    // empty one is not, and a direction value of 3 is refused.
    const struct
    {
        const char* what;
        std::vector<std::uint8_t> cdb;
        std::uint8_t direction;
        void* buffer;
        std::uint32_t length;
        int expected;
    } cases[] = {
        {"no data", {0x00, 0, 0, 0, 0, 0}, P::kDirectionNone, nullptr, 0, kSuccess},
        {"read", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, P::kDirectionFromDrive, buffer, 512, kSuccess},
        {"write", {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, P::kDirectionToDrive, buffer, 512, kSuccess},
        {"sixteen-byte CDB", std::vector<std::uint8_t>(16, 0x12), P::kDirectionNone, nullptr, 0, kSuccess},
        {"empty CDB", {}, P::kDirectionNone, nullptr, 0, kErrorBadArgument},
        {"no data phase but a buffer", {0x00, 0, 0, 0, 0, 0}, P::kDirectionNone, buffer, 0, kErrorBadArgument},
        {"no data phase but a length", {0x00, 0, 0, 0, 0, 0}, P::kDirectionNone, nullptr, 512, kErrorBadArgument},
        {"read without buffer", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, P::kDirectionFromDrive, nullptr, 512, kErrorBadArgument},
        {"write of nothing", {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, P::kDirectionToDrive, buffer, 0, kErrorBadArgument},
        {"unknown direction", {0x00, 0, 0, 0, 0, 0}, 3, nullptr, 0, kErrorBadArgument},
    };
    for (const auto& c : cases) {
        const auto record = commandRecord(c.cdb, c.direction, c.buffer, c.length);
        // Decoding only takes the fields apart and succeeds even for the empty CDB, which is why
        // the result is dereferenced unchecked. Judging the fields is left to checkCommand.
        EXPECT_EQ(checkCommand(*decodeCommandRecord(record.data(), record.size())), c.expected) << c.what;
    }
    auto record = commandRecord({0x00, 0, 0, 0, 0, 0}, P::kDirectionNone, nullptr, 0);
    // The length byte is overwritten in the finished record, which gives a command that claims 17
    // bytes, one more than the longest CDB accepted above.
    record[P::kCommandCdbLengthOffset] = 17;
    EXPECT_EQ(checkCommand(*decodeCommandRecord(record.data(), record.size())), kErrorBadArgument);
}

TEST(SgIoRequest, CarriesTheCommand)
{
    std::uint8_t buffer[512];
    // Pairs each direction of the record format with the constant the kernel header expects.
    const struct
    {
        std::uint8_t direction;
        int expected;
    } directions[] = {
        {P::kDirectionNone, SG_DXFER_NONE},
        {P::kDirectionFromDrive, SG_DXFER_FROM_DEV},
        {P::kDirectionToDrive, SG_DXFER_TO_DEV},
    };
    for (const auto& d : directions) {
        const bool data = d.direction != P::kDirectionNone;
        // The same READ(10) CDB serves all three directions, since the header's direction must
        // come from the record's field and not from the opcode. Without a data phase the buffer is
        // null and the length 0, as checkCommand demands.
        const auto record = commandRecord({0x28, 0, 0, 0, 0, 7, 0, 0, 1, 0}, d.direction, data ? buffer : nullptr,
                                          data ? 512 : 0);
        SgIoRequest request;
        // The SG_IO timeout is in milliseconds, so 60000 is one minute.
        buildSgIoRequest(*decodeCommandRecord(record.data(), record.size()), 60000, request);
        const sg_io_hdr& header = request.header;
        EXPECT_EQ(header.interface_id, 'S');
        EXPECT_EQ(header.dxfer_direction, d.expected);
        EXPECT_EQ(header.cmd_len, 10);
        // The header points into the request's own CDB array, and its sense pointer into the
        // request's own sense array. A request must therefore stay in place while the header is in
        // use: a plain copy would still point into the first one. The assertion is fatal because
        // the next lines read through the pointer.
        ASSERT_EQ(header.cmdp, request.cdb.data());
        EXPECT_EQ(header.cmdp[0], 0x28);
        EXPECT_EQ(header.cmdp[5], 7);
        EXPECT_EQ(header.dxferp, data ? buffer : nullptr);
        EXPECT_EQ(header.dxfer_len, data ? 512u : 0u);
        EXPECT_EQ(header.sbp, request.sense.data());
        // The request may offer more room for sense than the result record holds, but never less.
        EXPECT_GE(header.mx_sb_len, P::kSenseSize);
        EXPECT_EQ(header.timeout, 60000u);
    }
}

TEST(SgIoResult, StatusAndSenseOrATransportFailure)
{
    // A command the drive answered is kSuccess whatever its status, and the caller reads the
    // status from the record. Errors stand for a command that got no answer: host status 0x01 and
    // 0x04 mean the device is gone, 0x03 and 0x08 an I/O error. Driver status 0x08 comes with
    // sense and is no failure, whereas 0x06 is one.
    const struct
    {
        const char* what;
        unsigned char status;
        unsigned short host;
        unsigned short driver;
        unsigned char senseWritten;
        int expected;
    } cases[] = {
        {"good", 0x00, 0, 0, 0, kSuccess},
        {"check condition with sense", 0x02, 0, 0x08, 18, kSuccess},
        {"check condition, long sense cut at 18 bytes", 0x02, 0, 0x08, 32, kSuccess},
        {"check condition, short sense", 0x02, 0, 0x08, 8, kSuccess},
        {"busy is a status too", 0x08, 0, 0, 0, kSuccess},
        {"device gone", 0x00, 0x01, 0, 0, kErrorNoDevice},
        {"bad target", 0x00, 0x04, 0, 0, kErrorNoDevice},
        {"timed out", 0x00, 0x03, 0, 0, kErrorIO},
        {"reset", 0x00, 0x08, 0, 0, kErrorIO},
        {"driver timeout", 0x00, 0, 0x06, 0, kErrorIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SgIoRequest request;
        // Each sense byte gets a value of its own, 0x70, 0x71 and so on, so a shifted copy would
        // show.
        for (std::size_t i = 0; i < request.sense.size(); ++i)
            request.sense[i] = static_cast<std::uint8_t>(0x70 + i);
        request.header.status = c.status;
        request.header.host_status = c.host;
        request.header.driver_status = c.driver;
        request.header.sb_len_wr = c.senseWritten;
        std::array<std::uint8_t, P::kResultSize> result;
        // The fill tells bytes that were written as zero from bytes that were not written at all.
        result.fill(0xEE);
        ASSERT_EQ(decodeSgIoResult(request, result.data()), c.expected);
        if (c.expected != kSuccess) {
            EXPECT_EQ(result[0], 0xEE); // left alone
            continue;
        }
        EXPECT_EQ(result[P::kResultStatusOffset], c.status);
        // The header says how many sense bytes are valid, and the record has room for 18. With 32
        // written, 18 are copied; with 8 written, bytes 8 to 17 must be zero although the
        // request's array holds the pattern there too.
        const std::size_t copied = std::min<std::size_t>(c.senseWritten, P::kSenseSize);
        for (std::size_t i = 0; i < P::kSenseSize; ++i)
            EXPECT_EQ(result[P::kResultSenseOffset + i], i < copied ? 0x70 + i : 0) << "sense byte " << i;
        // The rest of the record must be cleared as well, so that nothing left in the caller's
        // buffer passes for part of the answer.
        for (std::size_t i = P::kResultSenseOffset + P::kSenseSize; i < P::kResultSize; ++i)
            EXPECT_EQ(result[i], 0) << "byte " << i;
    }
}

// A residual count: a block transfer that did not move all its blocks failed, even with GOOD;
// other commands may answer with less than the room they were given.
TEST(SgIoResult, ABlockTransferCutShortFails)
{
    // The residual is the number of requested bytes that did not move. A bad status outranks it:
    // the refused write moved nothing, yet counts as answered, because its status already tells
    // the caller what happened.
    const struct
    {
        const char* what;
        std::uint8_t opcode;
        unsigned char status;
        int resid;
        int expected;
    } cases[] = {
        {"READ(10) whole", P::kRead10, 0x00, 0, kSuccess},
        {"READ(10) one block short", P::kRead10, 0x00, 512, kErrorShortTransfer},
        {"WRITE(10) one byte short", P::kWrite10, 0x00, 1, kErrorShortTransfer},
        {"vendor read short", P::kVendorRead, 0x00, 4096, kErrorShortTransfer},
        {"vendor write short", P::kVendorWrite, 0x00, 512, kErrorShortTransfer},
        {"a refused write says so by its status", P::kVendorWrite, 0x02, 512, kSuccess},
        {"INQUIRY answers less than its room", P::kInquiry, 0x00, 200, kSuccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SgIoRequest request;
        // Only opcode, status and residual are set; the header's other fields keep their initial
        // values, so the verdict rests on these three.
        request.cdb[0] = c.opcode;
        request.header.status = c.status;
        request.header.resid = c.resid;
        std::array<std::uint8_t, P::kResultSize> result;
        result.fill(0xEE);
        EXPECT_EQ(decodeSgIoResult(request, result.data()), c.expected);
        // On a short transfer the record is left unwritten, as with the other failures, so a
        // caller cannot read a GOOD status out of it.
        EXPECT_EQ(result[P::kResultStatusOffset], c.expected == kSuccess ? c.status : 0xEE);
    }
}

// Address, count, buffer offset and length of each piece.
struct Piece
{
    std::uint32_t address;
    std::uint32_t count;
    std::uint64_t offset;
    std::uint32_t length;
    // The defaulted comparison goes member by member, which lets whole vectors of pieces be
    // compared in one expectation.
    bool operator==(const Piece&) const = default;
};

// Runs a CDB through the record format and splitTransfer, then reads each piece's CDB back into
// numbers. The buffer address 0x10000 is made up, as splitting only has to calculate with it. The
// direction is from the drive even for write opcodes, so the expected cuts do not depend on it.
std::vector<Piece> piecesOf(const std::vector<std::uint8_t>& cdb, std::uint32_t length, std::uint32_t limit)
{
    const auto record = commandRecord(cdb, P::kDirectionFromDrive, reinterpret_cast<void*>(0x10000), length);
    const auto command = decodeCommandRecord(record.data(), record.size());
    std::vector<Piece> pieces;
    for (const auto& piece : splitTransfer(*command, limit)) {
        EXPECT_EQ(piece.cdb[0], cdb[0]);
        EXPECT_EQ(piece.cdbLength, command->cdbLength);
        // In a 10-byte CDB, bytes 2 to 5 hold the block address and bytes 7 and 8 the count, high
        // byte first: 01 00 FF F8 is 0x0100FFF8. For a 6-byte CDB these numbers mean nothing, and
        // such cases look only at how many pieces there are.
        pieces.push_back({(std::uint32_t(piece.cdb[2]) << 24) | (std::uint32_t(piece.cdb[3]) << 16) |
                              (std::uint32_t(piece.cdb[4]) << 8) | piece.cdb[5],
                          (std::uint32_t(piece.cdb[7]) << 8) | piece.cdb[8], piece.address - 0x10000, piece.length});
    }
    return pieces;
}

// The block size is not passed in but follows from length and count: 10240 bytes for 20 blocks
// make 512. A limit of 4096 then allows 8 blocks a piece, giving 8, 8 and 4.
TEST(SplitTransfer, BlockTransfersGoInWholeBlocksWithinTheLimit)
{
    // Vendor read of 20 blocks from 0x0100FFF8 (the address carries into the next byte), 8 blocks a piece.
    EXPECT_EQ(piecesOf({0xD8, 0, 0x01, 0x00, 0xFF, 0xF8, 0, 0, 20, 0}, 20 * 512, 4096),
              (std::vector<Piece>{{0x0100FFF8, 8, 0, 4096}, {0x01010000, 8, 4096, 4096}, {0x01010008, 4, 8192, 2048}}));
    // The largest count a command carries, 2048-byte blocks, a limit that is no whole number of blocks.
    const auto large = piecesOf({0x28, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0}, 65535u * 2048, 5000);
    // Two blocks of 2048 bytes fit into 5000, so 65535 blocks make 32767 pieces of two and a last
    // one of a single block, which starts at block 65534.
    ASSERT_EQ(large.size(), 32768u);
    EXPECT_EQ(large.back(), (Piece{65534, 1, 65534ull * 2048, 2048}));
    // A limit below one block still moves one block at a time.
    EXPECT_EQ(piecesOf({0x2A, 0, 0, 0, 0, 7, 0, 0, 2, 0}, 1024, 100),
              (std::vector<Piece>{{7, 1, 0, 512}, {8, 1, 512, 512}}));
}

TEST(SplitTransfer, OtherCommandsAndWhatFitsAreSentWhole)
{
    // The single piece expected when nothing is cut: address 0, all 8 blocks, from the start of
    // the buffer.
    const std::vector<Piece> whole{{0, 8, 0, 4096}};
    EXPECT_EQ(piecesOf({0xDA, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 4096, 4096), whole); // exactly the limit
    EXPECT_EQ(piecesOf({0xDA, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 4096, 1 << 20), whole);
    // Not a block transfer: INQUIRY with a long allocation.
    EXPECT_EQ(piecesOf({0x12, 0, 0, 0xFF, 0xFF, 0}, 65535, 4096).size(), 1u);
    // A length that is no whole number of the blocks counted, and a count of zero: left to the drive.
    EXPECT_EQ(piecesOf({0x28, 0, 0, 0, 0, 0, 0, 0, 3, 0}, 10000, 4096).size(), 1u);
    // A count of zero gives no block size to divide by, so the 8192 bytes go out in one piece
    // although the limit is 4096.
    EXPECT_EQ(piecesOf({0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8192, 4096).size(), 1u);
    // A 6-byte CDB with a vendor opcode is not cut.
    EXPECT_EQ(piecesOf({0xD8, 0, 0, 0, 0, 8}, 8192, 4096).size(), 1u);
}

} // namespace
