// The drive driver's user client: connections to a drive's service, registration of the
// opcodes a connection may send, and commands run by the simulated drive.
#pragma once

#include "SimFirmware.h"
#include "UserClient.h"

#include <bitset>
#include <chrono>
#include <map>

namespace KivaPlatform::Sim {

class SimContext;
class SimRegistry;
struct SimLogEntry;

class SimUserClient final : public UserClient
{
public:
    SimUserClient(SimContext& context, SimRegistry& registry);

    int open(RegistryHandle service, std::uint32_t type, ConnectionHandle& connection) override;
    int callScalarIStructureI(ConnectionHandle connection, std::uint32_t selector, const std::uint8_t* input,
                              std::size_t inputSize) override;
    int callStructureIStructureO(ConnectionHandle connection, std::uint32_t selector, const std::uint8_t* input,
                                 std::size_t inputSize, std::uint8_t* output, std::size_t& outputSize) override;
    int callScalarIScalarO(ConnectionHandle connection, std::uint32_t selector) override;
    int close(ConnectionHandle connection) override;

    int openConnections() const;

private:
    struct Connection
    {
        int drive = -1;
        std::bitset<256> opcodes; // registered on this connection
    };

    int registerOpcodes(ConnectionHandle handle, Connection& connection, const std::uint8_t* input,
                        std::size_t inputSize);
    // Runs one command; pace is how long a drive of the simulated speed would still take for it.
    // Runs without the context's lock: the drive's state is changed through the store, which
    // takes its own.
    int execute(ConnectionHandle handle, const Connection& connection, const std::uint8_t* input, std::size_t inputSize,
                std::uint8_t* output, std::size_t& outputSize, std::chrono::microseconds& pace);
    bool drivePresent(int drive);
    int logged(int drive, SimLogEntry& entry, int result);

    SimContext& mContext;
    SimRegistry& mRegistry;
    SimFirmware mFirmware;
    std::map<ConnectionHandle, Connection> mConnections;
    ConnectionHandle mNextConnection = 1;
};

} // namespace KivaPlatform::Sim
