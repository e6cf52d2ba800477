// What the simulator's command tests share: the names they speak in, and one simulated drive with
// a host connected to it.
#pragma once

#include "SimHost.h"
#include "SimulatorFixture.h"

#include "PlatformResult.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace SimCommandTesting {

using namespace KivaPlatform;
using namespace KivaPlatform::Protocol;
using KivaTest::HostAnswer;
using KivaTest::SimHost;
using KivaTest::SimulatorFixture;

// Faults as a drive is told to show them: the defaults with what set changes.
template <typename Set>
Sim::SimFaults faultsWith(Set set)
{
    Sim::SimFaults faults;
    set(faults);
    return faults;
}

// A drive of the given setup, with a host connected to it and the opcodes registered.
class ConnectedDrive : public ::testing::Test
{
protected:
    explicit ConnectedDrive(const Sim::SimDriveSetup& setup,
                            const std::vector<std::uint8_t>& opcodes = SimHost::allOpcodes())
        : sim(1, setup)
        , host(sim.backend())
    {
        EXPECT_EQ(host.connect(0, opcodes), kSuccess);
    }

    SimulatorFixture sim;
    SimHost host;
};

} // namespace SimCommandTesting
