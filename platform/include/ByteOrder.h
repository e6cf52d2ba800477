// Fixed-width numbers in byte buffers, most significant byte first (big-endian: command blocks,
// capacities) or least significant first (little-endian: the partition descriptor, the driver's
// records), whatever the host's own order.
#pragma once

#include <cstdint>

namespace KivaPlatform {
namespace ByteOrderDetail {

template <typename Number>
constexpr Number getBig(const std::uint8_t* at)
{
    Number value = 0;
    for (unsigned i = 0; i < sizeof(Number); ++i)
        value = Number(value << 8) | at[i];
    return value;
}

template <typename Number>
constexpr Number getLittle(const std::uint8_t* at)
{
    Number value = 0;
    for (unsigned i = sizeof(Number); i-- > 0;)
        value = Number(value << 8) | at[i];
    return value;
}

template <typename Number>
constexpr void putBig(std::uint8_t* at, Number value)
{
    for (unsigned i = sizeof(Number); i-- > 0; value = Number(value >> 8))
        at[i] = std::uint8_t(value);
}

template <typename Number>
constexpr void putLittle(std::uint8_t* at, Number value)
{
    for (unsigned i = 0; i < sizeof(Number); ++i, value = Number(value >> 8))
        at[i] = std::uint8_t(value);
}

} // namespace ByteOrderDetail

constexpr std::uint16_t getBigEndian16(const std::uint8_t* at)
{
    return ByteOrderDetail::getBig<std::uint16_t>(at);
}

constexpr std::uint32_t getBigEndian32(const std::uint8_t* at)
{
    return ByteOrderDetail::getBig<std::uint32_t>(at);
}

constexpr std::uint64_t getBigEndian64(const std::uint8_t* at)
{
    return ByteOrderDetail::getBig<std::uint64_t>(at);
}

constexpr std::uint16_t getLittleEndian16(const std::uint8_t* at)
{
    return ByteOrderDetail::getLittle<std::uint16_t>(at);
}

constexpr std::uint32_t getLittleEndian32(const std::uint8_t* at)
{
    return ByteOrderDetail::getLittle<std::uint32_t>(at);
}

constexpr std::uint64_t getLittleEndian64(const std::uint8_t* at)
{
    return ByteOrderDetail::getLittle<std::uint64_t>(at);
}

constexpr void putBigEndian16(std::uint8_t* at, std::uint16_t value)
{
    ByteOrderDetail::putBig<std::uint16_t>(at, value);
}

constexpr void putBigEndian32(std::uint8_t* at, std::uint32_t value)
{
    ByteOrderDetail::putBig<std::uint32_t>(at, value);
}

constexpr void putBigEndian64(std::uint8_t* at, std::uint64_t value)
{
    ByteOrderDetail::putBig<std::uint64_t>(at, value);
}

constexpr void putLittleEndian16(std::uint8_t* at, std::uint16_t value)
{
    ByteOrderDetail::putLittle<std::uint16_t>(at, value);
}

constexpr void putLittleEndian32(std::uint8_t* at, std::uint32_t value)
{
    ByteOrderDetail::putLittle<std::uint32_t>(at, value);
}

constexpr void putLittleEndian64(std::uint8_t* at, std::uint64_t value)
{
    ByteOrderDetail::putLittle<std::uint64_t>(at, value);
}

} // namespace KivaPlatform
