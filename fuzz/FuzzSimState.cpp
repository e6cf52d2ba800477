// A simulator state description from bytes; what is accepted must survive its own round trip.
#include "SimDescription.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace KivaPlatform::Sim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray json(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    SimDescription description;
    std::string error;
    if (!fromJson(json, description, error))
        return 0;
    SimDescription again;
    if (!fromJson(toJson(description), again, error))
        __builtin_trap(); // a description the reader accepted must be written back readable
    return 0;
}
