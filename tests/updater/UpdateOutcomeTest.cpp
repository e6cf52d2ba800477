// The words of an outcome are an interface: scripts match the keys, people read the texts.
#include "UpdateOutcome.h"

#include <gtest/gtest.h>

namespace {

using Reason = UpdateOutcome::Reason;
using PartitionState = UpdateOutcome::PartitionState;

// Each key written out: renaming one breaks the scripts that match it.
TEST(UpdateOutcome, ReasonKeysAreFixed)
{
    const struct {
        Reason reason;
        const char* key;
    } cases[] = {
        {Reason::None, "success"},
        {Reason::NoDrive, "no-drive"},
        {Reason::Claimed, "claimed"},
        {Reason::NotEjected, "not-ejected"},
        {Reason::PackageDamaged, "package-damaged"},
        {Reason::DriveNotReady, "drive-not-ready"},
        {Reason::VendorAccessRefused, "vendor-access-refused"},
        {Reason::NoDescriptor, "no-descriptor"},
        {Reason::PartitionOverMap, "partition-over-map"},
        {Reason::ImageTooLarge, "image-too-large"},
        {Reason::WriteFailed, "write-failed"},
        {Reason::DriveGone, "drive-gone"},
        {Reason::ReadBackFailed, "read-back-failed"},
        {Reason::VerifyMismatch, "verify-mismatch"},
        {Reason::Interrupted, "interrupted"},
        {Reason::NotRecorded, "not-recorded"},
        {Reason::SerialShared, "serial-shared"},
    };
    for (const auto& c : cases) {
        UpdateOutcome outcome;
        outcome.reason = c.reason;
        EXPECT_EQ(outcome.reasonKey(), c.key);
    }
}

// The texts that carry numbers, each number in its place.
TEST(UpdateOutcome, TextsCarryTheirNumbersInPlace)
{
    const auto outcome = [](Reason reason, PartitionState state, bool position, bool verified) {
        UpdateOutcome o;
        o.reason = reason;
        o.state = state;
        o.written = 65536;
        o.total = 196608;
        o.hasPosition = position;
        o.position = 2248;
        o.verified = verified;
        return o;
    };
    const struct {
        UpdateOutcome outcome;
        const char* reason;
        const char* state;
    } cases[] = {
        {outcome(Reason::Interrupted, PartitionState::Incomplete, false, false), "interrupted after 65536 of 196608 bytes",
         "the tool partition is incomplete: 65536 of 196608 bytes written; update again"},
        {outcome(Reason::WriteFailed, PartitionState::Incomplete, true, false), "write failed at vendor block 2248",
         "the tool partition is incomplete: 65536 of 196608 bytes written; update again"},
        {outcome(Reason::WriteFailed, PartitionState::Incomplete, false, false), "write failed after 65536 bytes",
         "the tool partition is incomplete: 65536 of 196608 bytes written; update again"},
        {outcome(Reason::PackageDamaged, PartitionState::Untouched, true, false),
         "the package is damaged at chunk 2248 of its ToolPart stream", "the tool partition is untouched"},
        {outcome(Reason::PartitionOverMap, PartitionState::Untouched, true, false),
         "the descriptor puts the tool partition at vendor block 2248, over the drive's map (vendor blocks 0 and 1), "
         "which writing it would destroy",
         "the tool partition is untouched"},
        {outcome(Reason::ReadBackFailed, PartitionState::Complete, true, false), "reading back failed at vendor block 2248",
         "the tool partition was written in full (196608 bytes) but the read-back could not finish, so whether it "
         "holds the image is unknown; update again"},
        {outcome(Reason::VerifyMismatch, PartitionState::Incomplete, true, false),
         "verification mismatch at byte 2248: the drive holds other bytes than were written",
         "the tool partition is incomplete: 65536 of 196608 bytes written; update again"},
        {outcome(Reason::None, PartitionState::Complete, false, true), "",
         "the tool partition is complete: 196608 bytes written and verified"},
        {outcome(Reason::None, PartitionState::Complete, false, false), "",
         "the tool partition is complete: 196608 bytes written, not verified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(c.outcome.reasonText(), c.reason);
        EXPECT_EQ(c.outcome.stateText(), c.state);
    }
}

} // namespace
