// Connections to the maker's drives through the SCSI generic layer: the driver's three selectors
// answered in the process, commands sent with SG_IO on the drive's generic node (or its disk node
// when it has none). Only opcodes registered on the connection reach the drive.
#pragma once

#include "LinuxRegistry.h"
#include "LinuxSystem.h"
#include "UserClient.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace KivaPlatform {

class LinuxUserClient final : public UserClient
{
public:
    // Long enough for a vendor write of a whole chunk on a slow drive.
    static constexpr unsigned kCommandTimeoutMilliseconds = 60'000;
    // What a connection asks the SCSI layer to move in one request; block transfers longer than
    // what it grants are sent in pieces. Without an answer, pieces of the smaller size are sent.
    static constexpr int kWantedTransferBytes = 1 << 20;
    static constexpr int kFallbackTransferBytes = 64 * 1024;

    LinuxUserClient(LinuxRegistry& registry, std::shared_ptr<const LinuxSystem> system, std::string deviceRoot);
    ~LinuxUserClient() override;

    int open(RegistryHandle service, std::uint32_t type, ConnectionHandle& connection) override;
    int callScalarIStructureI(ConnectionHandle connection, std::uint32_t selector,
                              const std::uint8_t* input, std::size_t inputSize) override;
    int callStructureIStructureO(ConnectionHandle connection, std::uint32_t selector,
                                 const std::uint8_t* input, std::size_t inputSize,
                                 std::uint8_t* output, std::size_t& outputSize) override;
    int callScalarIScalarO(ConnectionHandle connection, std::uint32_t selector) override;
    int close(ConnectionHandle connection) override;

    std::size_t openConnections();

private:
    struct Connection
    {
        std::mutex mutex; // one command at a time on a descriptor
        int fd = -1;
        std::string nodePath;
        std::uint32_t transferLimit = kFallbackTransferBytes;
        std::optional<std::set<std::uint8_t>> registered;
    };

    std::shared_ptr<Connection> find(ConnectionHandle connection);

    LinuxRegistry& mRegistry;
    std::shared_ptr<const LinuxSystem> mSystem;
    std::string mDeviceRoot;
    std::mutex mMutex;
    std::map<ConnectionHandle, std::shared_ptr<Connection>> mConnections;
    ConnectionHandle mNextConnection = 1;
};

} // namespace KivaPlatform
