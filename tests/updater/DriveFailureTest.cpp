// How a refused step reads the drive's last answer, fed with canned driver results and sense data.
#include "DriveFailure.h"

#include "PlatformResult.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>

namespace {

using Reason = UpdateOutcome::Reason;
using Sense = std::array<unsigned char, 18>;

// SCSI status bytes: sense data carries an answer only with CHECK CONDITION. The "good status"
// case fills the sense with a medium error all the same and expects neither detail nor block.
constexpr unsigned char kGood = 0x00;
constexpr unsigned char kCheckCondition = 0x02;

// Fixed-format sense data; with `valid`, the information field holds `information`.
Sense sense(unsigned char key, unsigned char asc, unsigned char ascq, bool valid = false, std::uint32_t information = 0)
{
    // Bytes not set below stay zero, so a case differs from another only in the key, the codes,
    // the valid bit and the information.
    Sense bytes{};
    // 0x70 marks current errors in the fixed format, and 0xF0 is the same code with the top bit
    // set, which declares the information field valid. The field is filled either way, so the
    // "information not valid" case proves that the bit is what counts, not a zero field.
    bytes[0] = valid ? 0xF0 : 0x70;
    bytes[2] = key;
    bytes[3] = static_cast<unsigned char>(information >> 24);
    // The field is big-endian: 2248 is 0x000008C8, stored as 00 00 08 C8.
    bytes[4] = static_cast<unsigned char>(information >> 16);
    bytes[5] = static_cast<unsigned char>(information >> 8);
    bytes[6] = static_cast<unsigned char>(information);
    // Counts the bytes after byte 7: 8 + 10 gives the 18 bytes of the array.
    bytes[7] = 10; // additional length
    bytes[12] = asc;
    bytes[13] = ascq;
    return bytes;
}

// Each case gives one refused step and the answer left behind by it. The driver result is weighed
// first, then the status, and only then the sense key, so each layer is also tested with
// misleading data in the layers below it.
TEST(DriveFailure, ReadsTheDriversResultTheStatusAndTheSense)
{
    const struct Case
    {
        const char* name;
        // The reason the step itself would give. It stands unless the answer shows the drive gone
        // or not ready, as the medium error and illegal request cases expect.
        Reason refusal;
        int driverResult;
        unsigned char status;
        Sense sense;
        Reason reason;
        // Without a value when the answer adds nothing, which differs from an empty text.
        std::optional<QString> detail;
        // Wider than the 32-bit field it comes from; the read-back case expects 0xFFFFFFFF as an
        // ordinary block number, not as a mark for "none".
        std::optional<std::uint64_t> block;
    } cases[] = {
        {"the drive gone", Reason::WriteFailed, KivaPlatform::kErrorNoDevice, kGood, {}, Reason::DriveGone,
         "device gone", std::nullopt},
        {"an error below the seam", Reason::VendorAccessRefused, KivaPlatform::kErrorIO, kGood, {},
         Reason::DriveGone, QString::fromLatin1(KivaPlatform::resultText(KivaPlatform::kErrorIO)), std::nullopt},
        // Sense left over from an earlier command says nothing about a command that never ran.
        {"a short transfer", Reason::WriteFailed, KivaPlatform::kErrorShortTransfer, kCheckCondition,
         sense(0x3, 0x0C, 0x00, true, 2248), Reason::WriteFailed,
         "the drive moved fewer bytes than the command carried (a short transfer)", std::nullopt},
        {"good status", Reason::NoDescriptor, KivaPlatform::kSuccess, kGood, sense(0x3, 0x11, 0x00, true, 7),
         Reason::NoDescriptor, std::nullopt, std::nullopt},
        {"medium error on a write", Reason::WriteFailed, KivaPlatform::kSuccess, kCheckCondition,
         sense(0x3, 0x0C, 0x00, true, 2248), Reason::WriteFailed,
         "CHECK CONDITION, MEDIUM ERROR, WRITE ERROR (asc 0x0C ascq 0x00)", 2248},
        {"medium error on a read-back", Reason::ReadBackFailed, KivaPlatform::kSuccess, kCheckCondition,
         sense(0x3, 0x11, 0x00, true, 0xFFFFFFFF), Reason::ReadBackFailed,
         "CHECK CONDITION, MEDIUM ERROR, UNRECOVERED READ ERROR (asc 0x11 ascq 0x00)", 0xFFFFFFFFULL},
        {"information not valid", Reason::WriteFailed, KivaPlatform::kSuccess, kCheckCondition,
         sense(0x3, 0x0C, 0x00, false, 2248), Reason::WriteFailed,
         "CHECK CONDITION, MEDIUM ERROR, WRITE ERROR (asc 0x0C ascq 0x00)", std::nullopt},
        // Only a failed write or read names a block of the image.
        {"a block named on the descriptor's read", Reason::NoDescriptor, KivaPlatform::kSuccess, kCheckCondition,
         sense(0x3, 0x11, 0x00, true, 1), Reason::NoDescriptor,
         "CHECK CONDITION, MEDIUM ERROR, UNRECOVERED READ ERROR (asc 0x11 ascq 0x00)", std::nullopt},
        {"not ready on opening", Reason::VendorAccessRefused, KivaPlatform::kSuccess, kCheckCondition,
         sense(0x2, 0x3A, 0x00), Reason::DriveNotReady,
         "CHECK CONDITION, NOT READY, MEDIUM NOT PRESENT (asc 0x3A ascq 0x00)", std::nullopt},
        {"not ready on a write", Reason::WriteFailed, KivaPlatform::kSuccess, kCheckCondition,
         sense(0x2, 0x04, 0x02, true, 2100), Reason::DriveNotReady,
         "CHECK CONDITION, NOT READY, LOGICAL UNIT NOT READY (asc 0x04 ascq 0x02)", 2100},
        {"illegal request", Reason::VendorAccessRefused, KivaPlatform::kSuccess, kCheckCondition,
         sense(0x5, 0x20, 0x00), Reason::VendorAccessRefused,
         "CHECK CONDITION, ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE (asc 0x20 ascq 0x00)", std::nullopt},
        // The key is the low four bits of byte 2; the flags above it do not change it.
        {"not ready with flags", Reason::WriteFailed, KivaPlatform::kSuccess, kCheckCondition,
         sense(0xE2, 0x04, 0x00), Reason::DriveNotReady,
         "CHECK CONDITION, NOT READY, LOGICAL UNIT NOT READY (asc 0x04 ascq 0x00)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TavexScsiLib::_ScsiStatus status;
        status.status = c.status;
        // Copies all 18 bytes, zeros where a case gives {}, so no case depends on what the sense
        // buffer held before; the buffer must hold at least that many.
        std::copy(c.sense.begin(), c.sense.end(), status.sense);
        const DriveFailure failure = DriveFailure::classify(c.refusal, c.driverResult, status);
        // All three are expected rather than asserted, so one run shows every part of an answer
        // that was misread, under the case's name.
        EXPECT_EQ(failure.reason, c.reason);
        EXPECT_EQ(failure.detail, c.detail);
        EXPECT_EQ(failure.block, c.block);
    }
}

// What the answer did not say stays as the update had it.
TEST(DriveFailure, TheOutcomeKeepsWhatTheAnswerDidNotSay)
{
    // Starts with a detail and a position already set, as only then can a kept value be told from
    // one never written.
    UpdateOutcome outcome;
    outcome.detail = QStringLiteral("earlier");
    outcome.hasPosition = true;
    outcome.position = 7;
    // The reason has no "not said" state and is replaced even here; the detail and the position
    // are optional and stay.
    DriveFailure{Reason::NoDescriptor, std::nullopt, std::nullopt}.applyTo(outcome);
    EXPECT_EQ(outcome.reason, Reason::NoDescriptor);
    EXPECT_EQ(outcome.detail, "earlier");
    EXPECT_TRUE(outcome.hasPosition);
    EXPECT_EQ(outcome.position, 7u);

    // With both given, the earlier detail and position 7 must give way, so nothing from the first
    // answer is mixed into the second.
    DriveFailure{Reason::WriteFailed, QStringLiteral("CHECK CONDITION"), 2248}.applyTo(outcome);
    EXPECT_EQ(outcome.reason, Reason::WriteFailed);
    EXPECT_EQ(outcome.detail, "CHECK CONDITION");
    EXPECT_TRUE(outcome.hasPosition);
    EXPECT_EQ(outcome.position, 2248u);
}

} // namespace
