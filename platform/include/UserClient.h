// Connections to the drive driver's user client and its three selectors.
#pragma once

#include "Registry.h"

#include <cstddef>
#include <cstdint>

namespace KivaPlatform {

// An open connection; 0 is none.
using ConnectionHandle = std::uint32_t;

class UserClient
{
public:
    virtual ~UserClient() = default;

    virtual int open(RegistryHandle service, std::uint32_t type, ConnectionHandle& connection) = 0;

    // Selector with scalar inputs only and a structure input (selector 0, the registration record).
    virtual int callScalarIStructureI(ConnectionHandle connection, std::uint32_t selector,
                                      const std::uint8_t* input, std::size_t inputSize) = 0;

    // Selector with a structure in and a structure out (selector 2, one command). outputSize
    // holds the room in output on entry and the bytes filled on return.
    virtual int callStructureIStructureO(ConnectionHandle connection, std::uint32_t selector,
                                         const std::uint8_t* input, std::size_t inputSize,
                                         std::uint8_t* output, std::size_t& outputSize) = 0;

    // Selector without structures (selector 1, release).
    virtual int callScalarIScalarO(ConnectionHandle connection, std::uint32_t selector) = 0;

    virtual int close(ConnectionHandle connection) = 0;
};

} // namespace KivaPlatform
