// Sysfs attribute values from bytes: vendor, product, SCSI address and device number.
#include "DeviceNumber.h"
#include "Sysfs.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    KivaPlatform::attributeValue(raw);
    KivaPlatform::isTavexVendor(raw);
    KivaPlatform::isKivaProduct(raw);
    KivaPlatform::parseScsiAddress(raw);
    if (const auto device = KivaPlatform::parseDeviceNumber(raw)) {
        if (const auto packed = KivaPlatform::packDeviceNumber(*device)) {
            if (*packed != 0 && KivaPlatform::unpackDeviceNumber(*packed) != *device)
                __builtin_trap(); // packing must give back the same number
        }
    }
    return 0;
}
