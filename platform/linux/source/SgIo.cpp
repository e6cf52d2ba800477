#include "SgIo.h"

#include "ByteOrder.h"
#include "DriverProtocol.h"
#include "PlatformResult.h"

#include <algorithm>
#include <cstring>

namespace KivaPlatform {
namespace {

namespace P = Protocol;

// Host adapter codes of the SCSI layer's answer.
constexpr unsigned short kHostOk = 0x00;
// This code and the next mean that no target answered, so decodeSgIoResult reports them as a
// missing device and not as an I/O error.
constexpr unsigned short kHostNoConnect = 0x01;
constexpr unsigned short kHostBadTarget = 0x04;
// Driver codes: low four bits; "sense data present" is the one a normal answer may carry.
constexpr unsigned short kDriverOk = 0x00;
constexpr unsigned short kDriverSense = 0x08;

} // namespace

// One opcode missing from this list makes decodeRegistration refuse the whole record, so a new
// command must be added here before it can be registered.
bool isDriveOpcode(std::uint8_t opcode)
{
    switch (opcode) {
    case P::kTestUnitReady:
    case P::kInquiry:
    case P::kStartStopUnit:
    case P::kPreventAllowMediumRemoval:
    case P::kReadCapacity10:
    case P::kRead10:
    case P::kWrite10:
    case P::kSwapCartridge:
    case P::kQueryVolumeInfo:
    case P::kVendorCapacity:
    case P::kVendorRead:
    case P::kVendorWrite:
    case P::kEnableRaw:
        return true;
    }
    return false;
}

int decodeRegistration(const std::uint8_t* record, std::size_t size, std::vector<std::uint8_t>& opcodes)
{
    if (!record || size != P::kRegistrationSize)
        return kErrorBadArgument;
    std::array<std::uint8_t, P::kRegistrationSize> plain{};
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = record[i] ^ P::kRegistrationMask;

    const std::size_t count = getLittleEndian16(plain.data());
    const std::uint8_t key = plain[2];
    if (count > P::kMaxRegisteredOpcodes || (key & 1) == 0)
        return kErrorRefused;
    std::vector<std::uint8_t> found;
    for (std::size_t i = 0; i < P::kMaxRegisteredOpcodes; ++i) {
        const std::uint8_t byte = plain[3 + i];
        if (i >= count) {
            // A record scrambled with another mask shows here.
            if (byte != 0)
                return kErrorRefused;
            continue;
        }
        const std::uint8_t opcode = byte ^ key;
        if (!isDriveOpcode(opcode))
            return kErrorRefused;
        found.push_back(opcode);
    }
    opcodes = std::move(found);
    return kSuccess;
}

std::optional<CommandRecord> decodeCommandRecord(const std::uint8_t* input, std::size_t size)
{
    if (!input || size != P::kCommandRecordSize)
        return std::nullopt;
    CommandRecord command;
    std::memcpy(command.cdb.data(), input + P::kCommandCdbOffset, command.cdb.size());
    command.cdbLength = input[P::kCommandCdbLengthOffset];
    command.direction = input[P::kCommandDirectionOffset];
    command.attribute = input[P::kCommandAttributeOffset];
    // memcpy copes with any alignment of the record and reads address and length in the machine's
    // own byte order.
    std::memcpy(&command.address, input + P::kCommandAddressOffset, sizeof command.address);
    std::memcpy(&command.length, input + P::kCommandLengthOffset, sizeof command.length);
    return command;
}

// Without a data phase, address and length must both be zero; with one, both must be set. An
// unknown direction is refused, so buildSgIoRequest does not turn it into a command without data.
int checkCommand(const CommandRecord& command)
{
    if (command.cdbLength == 0 || command.cdbLength > command.cdb.size())
        return kErrorBadArgument;
    switch (command.direction) {
    case P::kDirectionNone:
        return command.address == 0 && command.length == 0 ? kSuccess : kErrorBadArgument;
    case P::kDirectionFromDrive:
    case P::kDirectionToDrive:
        return command.address != 0 && command.length != 0 ? kSuccess : kErrorBadArgument;
    }
    return kErrorBadArgument;
}

bool isBlockTransfer(std::uint8_t opcode)
{
    switch (opcode) {
    case P::kRead10:
    case P::kWrite10:
    case P::kVendorRead:
    case P::kVendorWrite:
        return true;
    }
    return false;
}

std::vector<CommandRecord> splitTransfer(const CommandRecord& command, std::uint32_t limit)
{
    if (!isBlockTransfer(command.cdb[0]))
        return {command};
    const std::uint32_t count = getBigEndian16(command.cdb.data() + 7);
    if (command.cdbLength < 10 || command.length <= limit || count == 0 || command.length % count != 0)
        return {command};
    const std::uint32_t blockSize = command.length / count;
    const std::uint32_t perPiece = std::max<std::uint32_t>(1, limit / blockSize);
    const std::uint32_t first = getBigEndian32(command.cdb.data() + 2);
    std::vector<CommandRecord> pieces;
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t blocks = std::min(perPiece, count - done);
        CommandRecord piece = command;
        putBigEndian32(piece.cdb.data() + 2, first + done);
        putBigEndian16(piece.cdb.data() + 7, std::uint16_t(blocks));
        piece.address = command.address + std::uint64_t(done) * blockSize;
        piece.length = blocks * blockSize;
        pieces.push_back(piece);
        done += blocks;
    }
    return pieces;
}

void buildSgIoRequest(const CommandRecord& command, unsigned timeoutMilliseconds, SgIoRequest& request)
{
    request.header = sg_io_hdr{};
    // The command is copied into the request because the header below points at the request's own
    // arrays. Copying or moving the request afterwards would leave those pointers on the old
    // object.
    request.cdb = command.cdb;
    request.sense.fill(0);

    sg_io_hdr& header = request.header;
    header.interface_id = 'S';
    switch (command.direction) {
    case P::kDirectionFromDrive: header.dxfer_direction = SG_DXFER_FROM_DEV; break;
    case P::kDirectionToDrive: header.dxfer_direction = SG_DXFER_TO_DEV; break;
    default: header.dxfer_direction = SG_DXFER_NONE; break;
    }
    header.cmd_len = command.cdbLength;
    header.cmdp = request.cdb.data();
    header.mx_sb_len = static_cast<unsigned char>(request.sense.size());
    header.sbp = request.sense.data();
    header.dxfer_len = command.length;
    // The data moves straight to or from the caller's buffer, which must stay valid until the
    // SG_IO call returns.
    header.dxferp = reinterpret_cast<void*>(static_cast<std::uintptr_t>(command.address));
    header.timeout = timeoutMilliseconds;
}

int decodeSgIoResult(const SgIoRequest& request, std::uint8_t* result)
{
    const sg_io_hdr& header = request.header;
    if (header.host_status == kHostNoConnect || header.host_status == kHostBadTarget)
        return kErrorNoDevice;
    if (header.host_status != kHostOk)
        return kErrorIO; // timed out, reset, aborted or an adapter error: the command did not end
    const unsigned short driver = header.driver_status & 0x0F;
    if (driver != kDriverOk && driver != kDriverSense)
        return kErrorIO;
    if (header.status == P::kStatusGood && header.resid != 0 && isBlockTransfer(request.cdb[0]))
        return kErrorShortTransfer;

    std::memset(result, 0, P::kResultSize);
    result[P::kResultStatusOffset] = header.status;
    const std::size_t senseBytes = std::min<std::size_t>({header.sb_len_wr, request.sense.size(), P::kSenseSize});
    std::memcpy(result + P::kResultSenseOffset, request.sense.data(), senseBytes);
    return kSuccess;
}

} // namespace KivaPlatform
