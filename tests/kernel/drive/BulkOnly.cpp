#include "BulkOnly.h"

#include "ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace KivaKernelTest {
namespace {

constexpr std::uint32_t kCommandSignature = 0x43425355; // "USBC"
constexpr std::uint32_t kStatusSignature = 0x53425355;  // "USBS"
constexpr std::uint8_t kReportLuns = 0xA0;

// REPORT LUNS: a list of 8 bytes, the one unit 0, after the list's length; as much as fits.
BulkOnlyDevice::Outcome reportLuns(std::vector<std::uint8_t>& data)
{
    const std::uint8_t list[16] = {0, 0, 0, 8};
    const std::size_t length = std::min(sizeof list, data.size());
    std::copy(list, list + length, data.begin());
    return {true, std::uint32_t(length)};
}

} // namespace

std::optional<CommandBlock> parseCommandBlock(const std::uint8_t* bytes, std::size_t size)
{
    if (size != kCommandBlockSize || KivaPlatform::getLittleEndian32(bytes) != kCommandSignature)
        return std::nullopt;
    const std::uint8_t cdbLength = bytes[14] & 0x1F;
    if (cdbLength < 1 || cdbLength > 16)
        return std::nullopt;
    CommandBlock block;
    block.tag = KivaPlatform::getLittleEndian32(bytes + 4);
    block.length = KivaPlatform::getLittleEndian32(bytes + 8);
    block.toHost = bytes[12] & 0x80;
    block.lun = bytes[13] & 0x0F;
    block.cdb.assign(bytes + 15, bytes + 15 + cdbLength);
    return block;
}

std::array<std::uint8_t, kStatusBlockSize> statusBlock(std::uint32_t tag, std::uint32_t residue, std::uint8_t status)
{
    std::array<std::uint8_t, kStatusBlockSize> block{};
    KivaPlatform::putLittleEndian32(block.data(), kStatusSignature);
    KivaPlatform::putLittleEndian32(block.data() + 4, tag);
    KivaPlatform::putLittleEndian32(block.data() + 8, residue);
    block[12] = status;
    return block;
}

BulkOnlyDevice::BulkOnlyDevice(Receive receive, Send send, Run run)
    : mReceive(std::move(receive))
    , mSend(std::move(send))
    , mRun(std::move(run))
{
}

bool BulkOnlyDevice::receiveAll(std::uint8_t* data, std::size_t size)
{
    for (std::size_t at = 0; at < size;) {
        const long got = mReceive(data + at, size - at);
        // Zero counts as failure too; otherwise an endpoint that moves nothing would keep this
        // loop going forever.
        if (got <= 0)
            return false;
        at += std::size_t(got);
    }
    return true;
}

bool BulkOnlyDevice::serveOne()
{
    // Room for more than a wrapper: a host that sends something longer is seen doing so.
    std::uint8_t wrapper[64];
    const long got = mReceive(wrapper, sizeof wrapper);
    if (got < 0)
        return false;
    const auto block = parseCommandBlock(wrapper, std::size_t(got));
    if (!block)
        return true;

    mData.assign(block->length, 0);
    if (!block->toHost && !receiveAll(mData.data(), mData.size()))
        return false;
    std::uint8_t status = kBulkFailed;
    std::uint32_t transferred = 0;
    if (block->lun == 0) {
        const bool lunList = block->cdb[0] == kReportLuns && (block->toHost || block->length == 0);
        const Outcome outcome = lunList ? reportLuns(mData) : mRun(*block, mData);
        status = outcome.good ? kBulkPassed : kBulkFailed;
        transferred = std::min(outcome.transferred, block->length);
    }
    // Data for the host is sent in full, the part the command did not fill as padding; the
    // residue in the status says how much of it is real.
    if (block->toHost && block->length > 0) {
        std::fill(mData.begin() + transferred, mData.end(), 0);
        std::size_t at = 0;
        while (at < mData.size()) {
            const long sent = mSend(mData.data() + at, mData.size() - at);
            if (sent <= 0)
                return false;
            at += std::size_t(sent);
        }
    }
    const auto reply = statusBlock(block->tag, block->length - transferred, status);
    return mSend(reply.data(), reply.size()) == long(reply.size());
}

} // namespace KivaKernelTest
