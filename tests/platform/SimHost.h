// A minimal host for the simulator tests: finds the drives' services, opens a connection,
// registers opcodes and sends raw command records.
#pragma once

#include "Backend.h"
#include "DriverProtocol.h"

#include <array>
#include <cstdint>
#include <vector>

namespace KivaTest {

struct HostAnswer
{
    int result = -1; // what the driver call returned
    std::uint8_t status = 0xFF;
    std::array<std::uint8_t, 18> sense{};
    std::uint32_t transferred = 0;

    std::uint8_t senseKey() const { return sense[2] & 0x0F; }
    std::uint8_t asc() const { return sense[12]; }
    std::uint8_t ascq() const { return sense[13]; }
};

class SimHost
{
public:
    explicit SimHost(KivaPlatform::Backend& backend);
    ~SimHost(); // releases every service handle and closes the connection

    // The drives' services in discovery order (retained until the host is destroyed).
    const std::vector<KivaPlatform::RegistryHandle>& services() const { return mServices; }

    // Opens a connection to the drive at index and registers the opcodes; the registration's result.
    int connect(std::size_t index, const std::vector<std::uint8_t>& opcodes = allOpcodes());
    int openOnly(std::size_t index);
    int registerRecord(const std::array<std::uint8_t, 35>& record);
    void disconnect();

    HostAnswer send(const std::vector<std::uint8_t>& cdb, std::uint8_t direction = 0, void* buffer = nullptr,
                    std::uint32_t length = 0);
    HostAnswer sendRecord(const std::array<std::uint8_t, 32>& record);

    static std::vector<std::uint8_t> allOpcodes();
    static std::array<std::uint8_t, 35> registration(const std::vector<std::uint8_t>& opcodes, std::uint8_t key = 0x2B,
                                                     std::uint8_t mask = KivaPlatform::Protocol::kRegistrationMask);
    static std::array<std::uint8_t, 32> commandRecord(const std::vector<std::uint8_t>& cdb, std::uint8_t direction,
                                                      void* buffer, std::uint32_t length);
    // A guarded command: opcode, parameter, guard, parameter XOR mask, CRC-8 of bytes 0-3.
    static std::vector<std::uint8_t> guarded(std::uint8_t opcode, std::uint8_t parameter, std::uint8_t mask,
                                             std::uint8_t guard = KivaPlatform::Protocol::kGuardByte);
    static std::vector<std::uint8_t> rw10(std::uint8_t opcode, std::uint32_t lba, std::uint16_t count);

    KivaPlatform::ConnectionHandle connection() const { return mConnection; }

private:
    KivaPlatform::Backend& mBackend;
    std::vector<KivaPlatform::RegistryHandle> mServices;
    KivaPlatform::ConnectionHandle mConnection = 0;
};

} // namespace KivaTest
