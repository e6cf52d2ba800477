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

inline constexpr auto getBigEndian16 = ByteOrderDetail::getBig<std::uint16_t>;
inline constexpr auto getBigEndian32 = ByteOrderDetail::getBig<std::uint32_t>;
inline constexpr auto getBigEndian64 = ByteOrderDetail::getBig<std::uint64_t>;
inline constexpr auto putBigEndian16 = ByteOrderDetail::putBig<std::uint16_t>;
inline constexpr auto putBigEndian32 = ByteOrderDetail::putBig<std::uint32_t>;
inline constexpr auto putBigEndian64 = ByteOrderDetail::putBig<std::uint64_t>;

inline constexpr auto getLittleEndian16 = ByteOrderDetail::getLittle<std::uint16_t>;
inline constexpr auto getLittleEndian32 = ByteOrderDetail::getLittle<std::uint32_t>;
inline constexpr auto getLittleEndian64 = ByteOrderDetail::getLittle<std::uint64_t>;
inline constexpr auto putLittleEndian16 = ByteOrderDetail::putLittle<std::uint16_t>;
inline constexpr auto putLittleEndian32 = ByteOrderDetail::putLittle<std::uint32_t>;
inline constexpr auto putLittleEndian64 = ByteOrderDetail::putLittle<std::uint64_t>;

} // namespace KivaPlatform
