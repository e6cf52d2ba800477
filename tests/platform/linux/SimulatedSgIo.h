// Answers SG_IO requests with the simulator's drives, so that the Linux backend's commands meet
// the same drive firmware as the simulator backend's. Only the simulator's public seam is used:
// one connection per drive, registered for every opcode, each request sent as one command record.
#pragma once

#include "Backend.h"

#include <map>
#include <scsi/sg.h>

namespace KivaPlatformTest {

class SimulatedSgIo
{
public:
    explicit SimulatedSgIo(KivaPlatform::Backend& simulator);
    ~SimulatedSgIo();
    SimulatedSgIo(const SimulatedSgIo&) = delete;
    SimulatedSgIo& operator=(const SimulatedSgIo&) = delete;

    // Runs the request on the simulated drive at index (discovery order), as the SCSI layer would:
    // 0 with status, sense and data filled, or -ENODEV when the drive is gone.
    int run(std::size_t drive, sg_io_hdr& request);

private:
    KivaPlatform::Backend& mSimulator;
    std::vector<KivaPlatform::RegistryHandle> mServices;
    std::map<std::size_t, KivaPlatform::ConnectionHandle> mConnections;
};

} // namespace KivaPlatformTest
