// One line of a simulated drive's log from bytes, described and written back.
#include "SimLogEntry.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace KivaPlatform::Sim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::string error;
    const auto entry = SimLogEntry::fromJsonLine(line, &error);
    if (!entry)
        return 0;
    entry->describe();
    entry->sentCdb();
    entry->block();
    entry->count();
    if (!SimLogEntry::fromJsonLine(entry->toJsonLine()))
        __builtin_trap(); // an entry read must be written back readable
    return 0;
}
