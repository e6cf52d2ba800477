/*
 * Checks how ScsiDrivesManager builds its list of drives over a simulated platform, how the list
 * is filtered and indexed, and which command set a record gets. A test describes its drives with
 * makeDrives, calls Enumerate, then reads records by index or through GetDrivesList. The
 * description has to come before Enumerate, because vendor, product and capacity are expected to
 * match what the simulated drives answer. Two parameterized groups cover the combinations: which
 * drives answer the inquiry, and which vendor and product texts are given as filters.
 */
#include "SimDrivesTest.h"

#include "ScsiCartridge.h"
#include "ScsiDrivesManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TavexScsiLib;
using KivaTest::SimDrivesTest;
using KivaPlatform::Sim::SimDescription;

namespace {

class DrivesManager : public SimDrivesTest
{
};

// Reduces a list to device names in list order, so one comparison checks both which drives were
// found and their order. A record without an entry would be dereferenced here, so the drives must
// come from an enumeration that sets it.
std::vector<std::string> namesOf(const std::list<spDriveInfo>& drives)
{
    std::vector<std::string> names;
    for (const auto& drive : drives)
        names.push_back(drive->entry->GetDeviceName());
    return names;
}

TEST_F(DrivesManager, NoDriveGivesAnEmptyList)
{
    ScsiDrivesManager manager;
    // Runs before makeDrives, so the manager has to cope with a missing backend as well as with a
    // backend that has no drives. Both count as success with an empty list.
    EXPECT_TRUE(manager.Enumerate()) << "without any backend";
    EXPECT_EQ(manager.GetNbDrives(), 0);
    makeDrives(0);
    EXPECT_TRUE(manager.Enumerate());
    EXPECT_EQ(manager.GetNbDrives(), 0);
}

TEST_F(DrivesManager, CompletesEachDriveFromInquiryAndCapacity)
{
    makeDrives(1, {}, [](SimDescription& d) {
        d.drives[0].storageBlocks = 1000;
        d.drives[0].partitions.clear();
        // Zeros between and after the letters tell a raw copy from text that stops at the first
        // zero or has its zeros turned into spaces.
        d.drives[0].vendorSpecific = {'K', 0x00, 'V', 0x00, 0x01, 0x00};
        d.drives[0].removable = true;
    });
    ScsiDrivesManager manager;
    ASSERT_TRUE(manager.Enumerate());
    ASSERT_EQ(manager.GetNbDrives(), 1);
    const spDriveInfo drive = manager[0];
    EXPECT_EQ(drive->vendor, "Tavex   ");
    EXPECT_EQ(drive->product, "KIVA drive      ");
    // The explicit length of 6 is needed: built from the literal alone, the expected string would
    // end at the first zero and hold just "K".
    EXPECT_EQ(drive->vendorSpecific, std::string("K\0V\0\x01\0", 6)) << "taken as they are";
    EXPECT_TRUE(drive->removable);
    EXPECT_EQ(drive->blockCount, 1000u);
    EXPECT_EQ(drive->blockSize, 512u);
    // The product of the two values above: 1000 blocks of 512 bytes.
    EXPECT_EQ(drive->capacity, 512000u);
    EXPECT_EQ(drive->uniqueId, "KIVA100001");
}

TEST_F(DrivesManager, ZeroBytesOfTheIdentityBecomeSpaces)
{
    makeDrives(1, {}, [](SimDescription& d) {
        // The lengths are spelled out so that the embedded zeros survive. The vendor fills 8 bytes
        // and the product 16.
        d.drives[0].vendor = std::string("Tavex\0\0\0", 8);
        d.drives[0].product = std::string("KIVA\0drive\0\0\0\0\0\0", 16);
        d.drives[0].removable = false;
    });
    ScsiDrivesManager manager;
    ASSERT_TRUE(manager.Enumerate());
    EXPECT_EQ(manager[0]->vendor, "Tavex   ");
    // The zero in the middle becomes a space too, so a zero does not end the text: "KIVA\0drive"
    // reads as "KIVA drive".
    EXPECT_EQ(manager[0]->product, "KIVA drive      ");
    EXPECT_FALSE(manager[0]->removable);
    EXPECT_EQ(manager.GetDrivesList("Tavex   ", "").size(), 1u);
    EXPECT_TRUE(manager.GetDrivesList("Tavex", "").empty()) << "filters are given at full width";
}

TEST_F(DrivesManager, DriveNotReadyHasNoCapacity)
{
    // A drive that is not ready still answers the inquiry. That is why the vendor is filled in and
    // Enumerate succeeds, while the three capacity fields stay zero.
    makeDrives(1, {}, [](SimDescription& d) { d.drives[0].faults.notReady = true; });
    ScsiDrivesManager manager;
    ASSERT_TRUE(manager.Enumerate());
    const spDriveInfo drive = manager[0];
    EXPECT_EQ(drive->vendor, "Tavex   ");
    EXPECT_EQ(drive->capacity, 0u);
    EXPECT_EQ(drive->blockCount, 0u);
    EXPECT_EQ(drive->blockSize, 0u);
}

// One flag per drive in list order, and the value Enumerate must return for that order.
struct InquiryOrder
{
    const char* name;
    std::vector<bool> answers;
    bool result;
};

class LastDriveRule : public SimDrivesTest, public ::testing::WithParamInterface<InquiryOrder>
{
};

// The result says nothing about earlier drives: {true, false} gives false although the first
// record is complete, and {false, true} gives true although the first record is blank. A caller
// must therefore look at the records themselves, as false does not mean an empty list.
TEST_P(LastDriveRule, ResultFollowsTheLastDrivesInquiry)
{
    const auto& answers = GetParam().answers;
    makeDrives(static_cast<int>(answers.size()), {}, [&](SimDescription& d) {
        for (std::size_t i = 0; i < answers.size(); ++i)
            d.drives[i].faults.inquiryFails = !answers[i];
    });
    ScsiDrivesManager manager;
    EXPECT_EQ(manager.Enumerate(), GetParam().result);
    ASSERT_EQ(manager.GetNbDrives(), static_cast<int>(answers.size())) << "silent drives stay listed";
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // Record i is compared with simulated drive i, which relies on the list keeping the order
        // of the description.
        const spDriveInfo drive = manager[static_cast<int>(i)];
        EXPECT_EQ(drive->vendor.empty(), !answers[i]) << "drive " << i;
        EXPECT_EQ(drive->capacity == 0, !answers[i]) << "drive " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, LastDriveRule,
                         ::testing::Values(InquiryOrder{"FirstAnswersSecondSilent", {true, false}, false},
                                           InquiryOrder{"FirstSilentSecondAnswers", {false, true}, true},
                                           InquiryOrder{"BothAnswer", {true, true}, true},
                                           InquiryOrder{"OnlyDriveSilent", {false}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The filter texts and the names expected back, in list order. An empty list means that no drive
// matches.
struct FilterCase
{
    const char* name;
    std::string vendor;
    std::string product;
    std::vector<std::string> found;
};

class Filters : public SimDrivesTest, public ::testing::WithParamInterface<FilterCase>
{
};

// An empty vendor switches filtering off altogether, so even the silent disk6 comes back and the
// product text is ignored. With a vendor given, the whole padded text must match, and an empty
// product then accepts whatever product the drive has.
TEST_P(Filters, SelectByExactPaddedIdentity)
{
    // disk3: a KIVA drive, disk4: the cartridge base, disk5: another maker's, disk6: silent.
    makeDrives(4, {}, [](SimDescription& d) {
        d.drives[1].product = "KT base         ";
        d.drives[2].vendor = "Other   ";
        d.drives[3].faults.inquiryFails = true;
    });
    ScsiDrivesManager manager;
    // The result is not asserted because the silent drive is the last one, which makes Enumerate
    // return false while all four records are listed.
    manager.Enumerate();
    ASSERT_EQ(manager.GetNbDrives(), 4);
    EXPECT_EQ(namesOf(manager.GetDrivesList(GetParam().vendor, GetParam().product)), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Filters,
    ::testing::Values(
        FilterCase{"EmptyVendorTakesAll", "", "", {"disk3", "disk4", "disk5", "disk6"}},
        FilterCase{"EmptyVendorIgnoresProduct", "", "KIVA drive      ", {"disk3", "disk4", "disk5", "disk6"}},
        FilterCase{"VendorOnly", "Tavex   ", "", {"disk3", "disk4"}},
        FilterCase{"VendorAndProduct", "Tavex   ", "KIVA drive      ", {"disk3"}},
        FilterCase{"Cartridge", "Tavex   ", "KT base         ", {"disk4"}},
        FilterCase{"UnpaddedVendor", "Tavex", "", {}},
        FilterCase{"UnpaddedProduct", "Tavex   ", "KIVA drive", {}},
        FilterCase{"OtherMaker", "Other   ", "", {"disk5"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DrivesManager, IndexOutsideTheListGivesAnEmptyPointer)
{
    makeDrives(2);
    ScsiDrivesManager manager;
    ASSERT_TRUE(manager.Enumerate());
    EXPECT_TRUE(!manager[-1]);
    // Valid indexes are 0 and 1 here, so 2 is the first one past the end.
    EXPECT_TRUE(!manager[2]);
    EXPECT_EQ(manager[1]->entry->GetDeviceName(), "disk4");
    manager.Clean();
    EXPECT_EQ(manager.GetNbDrives(), 0);
    EXPECT_TRUE(!manager[0]);
}

TEST_F(DrivesManager, EnumerateRebuildsTheListAndLeavesOldRecordsToTheirHolders)
{
    makeDrives(2);
    ScsiDrivesManager manager;
    ASSERT_TRUE(manager.Enumerate());
    // Holding this pointer keeps the old record alive after the second Enumerate has replaced the
    // list.
    const spDriveInfo kept = manager[0];
    ASSERT_TRUE(manager.Enumerate());
    EXPECT_EQ(manager.GetNbDrives(), 2);
    // Compares object addresses. As the old record still exists, its address cannot have been
    // reused, so a difference proves that a new record was made.
    EXPECT_NE(TavexSDK::GetImpl(manager[0]), TavexSDK::GetImpl(kept));
    EXPECT_EQ(kept->vendor, "Tavex   ");
}

TEST_F(DrivesManager, CommandSetSuitsTheProduct)
{
    makeDrives(2, {}, [](SimDescription& d) { d.drives[1].product = "KT base         "; });
    ScsiDrivesManager manager;
    ASSERT_TRUE(manager.Enumerate());
    const auto plain = manager.CreateScsiGeneric(manager[0]);
    const auto cartridge = manager.CreateScsiGeneric(manager[1]);
    // Has to come before the casts: an empty pointer would also give null and let the check on the
    // plain drive pass for the wrong reason.
    ASSERT_TRUE(plain && cartridge);
    // The object's dynamic type tells the command sets apart. A plain drive must not get the
    // vendor commands at all.
    EXPECT_EQ(dynamic_cast<ScsiTavexVendor*>(TavexSDK::GetImpl(plain)), nullptr);
    EXPECT_NE(dynamic_cast<ScsiCartridge*>(TavexSDK::GetImpl(cartridge)), nullptr);
    EXPECT_TRUE(TavexSDK::GetImpl(cartridge)->GetDrive() ? true : false);
}

} // namespace
