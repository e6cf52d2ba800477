// The ways one drive's update ends, each with what the worker makes of it: one table that the
// tests of the worker, of kivaupdate and of the window read by row name, each suite adding its
// own words and exit codes. The faults assume the hidden partition at vendor block 2048 and an
// image of three or four 64 KiB chunks: block 2048 + 130 lies in the second chunk, and the drive
// set to vanish after 10 commands goes while the third chunk is written (after 11, while it is
// read back). Tests using it link updater and platform_sim.
#pragma once

#include "SimDescription.h"
#include "UpdateOutcome.h"
#include "UpdaterTestData.h"

#include <QByteArray>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace KivaTest {

struct FaultCase
{
    // The package's ToolPart entry: the suite's image, the image with its third chunk damaged, an
    // image one byte larger than a hidden partition of 2048 blocks, or no entry at all.
    enum class Package { Image, Damaged, TooLarge, NoToolPart };

    const char* name;
    KivaPlatform::Sim::SimFaults faults;
    Package package;
    int result; // the worker's result code
    UpdateOutcome::Reason reason;
    UpdateOutcome::PartitionState state;
    bool recorded; // the update stays on record as unfinished

    std::optional<QByteArray> stream(const QByteArray& image) const
    {
        switch (package) {
        case Package::Image: return UpdaterTest::stream(image);
        case Package::Damaged: return UpdaterTest::damagedStream(image, 2);
        case Package::TooLarge: return UpdaterTest::stream(UpdaterTest::image(2048 * 512 + 1));
        case Package::NoToolPart: return std::nullopt;
        }
        return std::nullopt;
    }
};

namespace FaultTable {

inline KivaPlatform::Sim::SimFaults writeErrorAt(std::uint32_t block)
{
    KivaPlatform::Sim::SimFaults f;
    f.writeErrorAt = block;
    return f;
}

inline KivaPlatform::Sim::SimFaults corruptWriteAt(std::uint32_t block)
{
    KivaPlatform::Sim::SimFaults f;
    f.corruptWriteAt = block;
    return f;
}

inline KivaPlatform::Sim::SimFaults vanishAfter(std::uint32_t commands)
{
    KivaPlatform::Sim::SimFaults f;
    f.vanishAfter = commands;
    return f;
}

inline KivaPlatform::Sim::SimFaults flag(bool KivaPlatform::Sim::SimFaults::*which)
{
    KivaPlatform::Sim::SimFaults f;
    f.*which = true;
    return f;
}

} // namespace FaultTable

// Every row. Rows without faults of their own ("claimed elsewhere", "serial shared", "not
// recorded", "no descriptor") are conditions each suite arranges in its own way.
inline const std::vector<FaultCase>& faultCases()
{
    using namespace FaultTable;
    using KivaPlatform::Sim::SimFaults;
    using Package = FaultCase::Package;
    using Reason = UpdateOutcome::Reason;
    using State = UpdateOutcome::PartitionState;
    static const std::vector<FaultCase> cases = {
        {"success", {}, Package::Image, 0, Reason::None, State::Complete, false},
        {"ejection refused", flag(&SimFaults::ejectRefused), Package::Image, -1, Reason::NotEjected, State::Untouched,
         false},
        {"not ready", flag(&SimFaults::notReady), Package::Image, -2, Reason::DriveNotReady, State::Untouched, false},
        {"vendor access refused", flag(&SimFaults::rawRefused), Package::Image, -2, Reason::VendorAccessRefused,
         State::Untouched, false},
        {"write error", writeErrorAt(2048 + 130), Package::Image, -2, Reason::WriteFailed, State::Incomplete, true},
        {"write error in the first chunk", writeErrorAt(2048 + 10), Package::Image, -2, Reason::WriteFailed,
         State::Incomplete, true},
        {"drive gone while writing", vanishAfter(10), Package::Image, -2, Reason::DriveGone, State::Incomplete, true},
        {"drive gone while reading back", vanishAfter(11), Package::Image, -2, Reason::DriveGone, State::Complete, true},
        {"lying drive", corruptWriteAt(2048 + 130), Package::Image, -2, Reason::VerifyMismatch, State::Incomplete, true},
        {"damaged package", {}, Package::Damaged, -2, Reason::PackageDamaged, State::Untouched, false},
        {"image too large", {}, Package::TooLarge, -2, Reason::ImageTooLarge, State::Untouched, false},
        {"no ToolPart entry", {}, Package::NoToolPart, 0, Reason::None, State::Untouched, false},
        {"claimed elsewhere", {}, Package::Image, -1, Reason::Claimed, State::Untouched, false},
        {"serial shared", {}, Package::Image, -1, Reason::SerialShared, State::Untouched, false},
        {"not recorded", {}, Package::Image, -2, Reason::NotRecorded, State::Untouched, false},
        {"no descriptor", {}, Package::Image, -2, Reason::NoDescriptor, State::Untouched, false},
    };
    return cases;
}

// The row of that name; an unknown name is a mistake in the test (it throws, and the test fails).
inline const FaultCase& faultCase(const char* name)
{
    for (const FaultCase& c : faultCases())
        if (std::strcmp(c.name, name) == 0)
            return c;
    throw std::invalid_argument(std::string("no fault case named ") + name);
}

} // namespace KivaTest
