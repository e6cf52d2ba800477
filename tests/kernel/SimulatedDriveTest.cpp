// The drive both kernel servers hand their commands to: what a command the firmware never sees
// leaves for the REQUEST SENSE that a USB host sends after it, next to the firmware's own.
#include "SimulatedDrive.h"
#include "SimulatorFixture.h"

#include "DriverProtocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace P = KivaPlatform::Protocol;
using KivaKernelTest::ScsiOutcome;
using KivaKernelTest::SimulatedDrive;
using Cdb = std::vector<std::uint8_t>;

class ServedDrive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(drive.open(sim.directory(), 0, error)) << error;
    }

    ScsiOutcome run(const Cdb& cdb, std::uint8_t direction = P::kDirectionNone, std::uint32_t length = 0)
    {
        data.assign(length, 0xEE);
        return drive.run(cdb.data(), cdb.size(), direction, data.data(), length);
    }

    // REQUEST SENSE for up to `allocation` bytes: GOOD, and the sense key and code it gave.
    std::vector<std::uint8_t> requestSense(std::uint8_t allocation = 18)
    {
        const ScsiOutcome outcome = run({P::kRequestSense, 0, 0, 0, allocation, 0}, P::kDirectionFromDrive, 18);
        EXPECT_EQ(outcome.status, P::kStatusGood);
        return {data.begin(), data.begin() + outcome.transferred};
    }

    KivaTest::SimulatorFixture sim{1, KivaTest::SimulatorFixture::smallDrive(1024, 8192)};
    SimulatedDrive drive;
    std::vector<std::uint8_t> data;
};

const Cdb kVerify = {0x2F, 0, 0, 0, 0, 0, 0, 0, 1, 0};
const Cdb kTestUnitReady = {P::kTestUnitReady, 0, 0, 0, 0, 0};

TEST_F(ServedDrive, AnOperationCodeTheDrivesLackIsRefusedWithItsSenseWaiting)
{
    const ScsiOutcome refused = run(kVerify);
    EXPECT_EQ(refused.status, P::kStatusCheckCondition);
    EXPECT_EQ(refused.sense[2], P::kSenseIllegalRequest);
    EXPECT_EQ(refused.sense[12], P::kAscInvalidOpcode);

    const std::vector<std::uint8_t> sense = requestSense();
    ASSERT_EQ(sense.size(), 18u);
    EXPECT_EQ(sense, std::vector<std::uint8_t>(refused.sense.begin(), refused.sense.end()));
    // Once read, nothing waits: the firmware reports no sense.
    const std::vector<std::uint8_t> after = requestSense();
    ASSERT_EQ(after.size(), 18u);
    EXPECT_EQ(after[2], P::kSenseNoSense);
    EXPECT_EQ(after[12], 0);
}

TEST_F(ServedDrive, TheWaitingSenseGoesWithTheNextCommandOrTheAllocationLength)
{
    run(kVerify);
    EXPECT_EQ(run(kTestUnitReady).status, P::kStatusGood);
    EXPECT_EQ(requestSense()[2], P::kSenseNoSense);

    run({0xC7, 0, 0, 0, 0, 0});
    const std::vector<std::uint8_t> shortSense = requestSense(8);
    ASSERT_EQ(shortSense.size(), 8u);
    EXPECT_EQ(shortSense[2], P::kSenseIllegalRequest);
    EXPECT_EQ(requestSense()[2], P::kSenseNoSense);
}

TEST_F(ServedDrive, TheFirmwaresOwnFailureIsAnsweredByTheFirmware)
{
    // A read past the end of the 1024 blocks, after a refused command.
    run(kVerify);
    const ScsiOutcome outOfRange =
        run({P::kRead10, 0, 0, 0, 0x04, 0x00, 0, 0, 1, 0}, P::kDirectionFromDrive, 512);
    EXPECT_EQ(outOfRange.status, P::kStatusCheckCondition);
    EXPECT_EQ(outOfRange.sense[12], P::kAscLbaOutOfRange);
    const std::vector<std::uint8_t> sense = requestSense();
    ASSERT_EQ(sense.size(), 18u);
    EXPECT_EQ(sense[2], P::kSenseIllegalRequest);
    EXPECT_EQ(sense[12], P::kAscLbaOutOfRange);
}

} // namespace
