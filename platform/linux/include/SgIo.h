// The driver's records turned into SG_IO requests and back: the registration check, the command
// record, the request sent to the SCSI layer and the result record made of its answer. Pure
// functions; the connection that uses them is LinuxUserClient.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <scsi/sg.h>

namespace KivaPlatform {

// Reads the opcodes a registration record lets through. kErrorBadArgument when it is not 35 bytes;
// kErrorRefused for a count above 32, a key that is not odd, bytes after the last opcode that are
// not zero, or an opcode the drives do not answer (nothing else may reach a real device).
int decodeRegistration(const std::uint8_t* record, std::size_t size, std::vector<std::uint8_t>& opcodes);

// Whether the drives answer this opcode at all.
bool isDriveOpcode(std::uint8_t opcode);

struct CommandRecord
{
    std::array<std::uint8_t, 16> cdb{};
    std::uint8_t cdbLength = 0;
    std::uint8_t direction = 0;
    std::uint8_t attribute = 0;
    std::uint64_t address = 0;
    std::uint32_t length = 0;
};

// nullopt when the input is not one command record.
std::optional<CommandRecord> decodeCommandRecord(const std::uint8_t* input, std::size_t size);

// kSuccess, or kErrorBadArgument for a command the SCSI layer must not see: a CDB of 0 or more
// than 16 bytes, an unknown direction, a data phase without buffer or length, or a buffer and
// length without a data phase.
int checkCommand(const CommandRecord& command);

// The pieces a block transfer is sent in so that none moves more than limit bytes: READ(10),
// WRITE(10) and the vendor reads and writes (address at bytes 2-5, block count at 7-8) are cut
// into runs of whole blocks, each with its own address, count and part of the buffer. Any other
// command, or one whose length is not its count of whole blocks, is its own single piece.
std::vector<CommandRecord> splitTransfer(const CommandRecord& command, std::uint32_t limit);

// Room for the sense data the SCSI layer may return; the result record keeps the first 18 bytes.
inline constexpr std::size_t kSenseRoom = 32;

// One SG_IO request. The header points into this object: do not copy it once built.
struct SgIoRequest
{
    sg_io_hdr header{};
    std::array<std::uint8_t, 16> cdb{};
    std::array<std::uint8_t, kSenseRoom> sense{};

    SgIoRequest() = default;
    SgIoRequest(const SgIoRequest&) = delete;
    SgIoRequest& operator=(const SgIoRequest&) = delete;
};

void buildSgIoRequest(const CommandRecord& command, unsigned timeoutMilliseconds, SgIoRequest& request);

// Whether the command moves blocks (READ(10), WRITE(10), the vendor reads and writes): its data is
// its block count's worth, all of which must move, where other commands may answer with less than
// the room given.
bool isBlockTransfer(std::uint8_t opcode);

// The outcome of a completed request. kSuccess when the drive ran the command, whatever its status
// byte says; the 36-byte result record (status at 0, sense at 4) is then filled. Otherwise the
// transport failed (device gone, timeout, adapter error) and result is left alone; so too for a
// block transfer that ended GOOD with a residual count (kErrorShortTransfer): part of its data did
// not move.
int decodeSgIoResult(const SgIoRequest& request, std::uint8_t* result);

} // namespace KivaPlatform
