// The kernel's mount table from bytes.
#include "MountInfo.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Parses the input as a mount table and decodes each entry's mount point.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& entry : KivaPlatform::parseMountInfo(text))
        KivaPlatform::decodeMountField(entry.mountPoint);
    // Reaches the decoder even when parsing yields no entries.
    KivaPlatform::decodeMountField(text);
    return 0;
}
