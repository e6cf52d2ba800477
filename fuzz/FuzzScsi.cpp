// Drive answers from bytes: INQUIRY data, a capacity answer, sense data and a status byte, each
// taken from the front of the input (zero-filled when it is shorter).
#include "DriveInfo.h"
#include "ScsiCdb.h"
#include "ScsiDrivesManager.h"
#include "ScsiGeneric.h"
#include "ScsiNames.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace TavexScsiLib;
using namespace KivaPlatform::Scsi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::uint8_t nothing = 0;
    if (size == 0)
        data = &nothing;
    _InquiryData inquiry;
    std::memcpy(inquiry.bytes, data, std::min(size, sizeof inquiry.bytes));
    DriveInfo drive(nullptr);
    applyInquiry(drive, inquiry);

    unsigned char capacity[8] = {};
    std::memcpy(capacity, data, std::min(size, sizeof capacity));
    std::uint64_t blocks = 0;
    std::uint32_t blockSize = 0;
    if (decodeCapacity(capacity, blocks, blockSize) && (blockSize == 0 || blockSize > kMaxBlockSize || blocks == 0))
        __builtin_trap(); // an accepted answer has a usable block length and at least one block

    unsigned char sense[18] = {};
    const std::uint8_t status = size > 0 ? data[0] : 0;
    if (size > 1)
        std::memcpy(sense, data + 1, std::min(size - 1, sizeof sense));
    parseSense(sense);
    describeStatus(status, sense);
    opcodeName(status);
    senseKeyName(status);
    return 0;
}
