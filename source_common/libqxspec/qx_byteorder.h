// Loads and stores of fixed-width integers in a given byte order, at any address.
//
// Wire bytes are touched only through these helpers: they copy through memcpy, so they make no
// alignment or aliasing assumptions about the buffer, and they give the same result on a host of
// either byte order. The pointer must address at least as many bytes as the width names; nothing
// here checks lengths (the callers do, before they read).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace quarnix {

namespace byteorder_detail {

constexpr uint16_t Swap16(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

constexpr uint32_t Swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

constexpr uint64_t Swap64(uint64_t v)
{
    return (static_cast<uint64_t>(Swap32(static_cast<uint32_t>(v))) << 32) | Swap32(static_cast<uint32_t>(v >> 32));
}

template <typename T>
inline T LoadNative(const void* p)
{
    T v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

template <typename T>
inline void StoreNative(void* p, T v)
{
    std::memcpy(p, &v, sizeof(v));
}

constexpr bool cHostIsBig = (std::endian::native == std::endian::big);

} // namespace byteorder_detail

// Network byte order: the most significant byte at the lowest address.
namespace big_endian {

inline uint16_t Load16(const void* p)
{
    const uint16_t v = byteorder_detail::LoadNative<uint16_t>(p);
    return byteorder_detail::cHostIsBig ? v : byteorder_detail::Swap16(v);
}

inline uint32_t Load32(const void* p)
{
    const uint32_t v = byteorder_detail::LoadNative<uint32_t>(p);
    return byteorder_detail::cHostIsBig ? v : byteorder_detail::Swap32(v);
}

inline uint64_t Load64(const void* p)
{
    const uint64_t v = byteorder_detail::LoadNative<uint64_t>(p);
    return byteorder_detail::cHostIsBig ? v : byteorder_detail::Swap64(v);
}

// Three bytes into the low 24 bits of the result (the high byte is 0).
inline uint32_t Load24(const void* p)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return (static_cast<uint32_t>(b[0]) << 16) | (static_cast<uint32_t>(b[1]) << 8) | b[2];
}

inline void Store16(void* p, uint16_t v)
{
    byteorder_detail::StoreNative(p, byteorder_detail::cHostIsBig ? v : byteorder_detail::Swap16(v));
}

inline void Store32(void* p, uint32_t v)
{
    byteorder_detail::StoreNative(p, byteorder_detail::cHostIsBig ? v : byteorder_detail::Swap32(v));
}

inline void Store64(void* p, uint64_t v)
{
    byteorder_detail::StoreNative(p, byteorder_detail::cHostIsBig ? v : byteorder_detail::Swap64(v));
}

// The low 24 bits of v into three bytes; bits 31-24 are not written.
inline void Store24(void* p, uint32_t v)
{
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v >> 16);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v);
}

} // namespace big_endian

// The least significant byte at the lowest address.
namespace little_endian {

inline uint16_t Load16(const void* p)
{
    const uint16_t v = byteorder_detail::LoadNative<uint16_t>(p);
    return byteorder_detail::cHostIsBig ? byteorder_detail::Swap16(v) : v;
}

inline uint32_t Load32(const void* p)
{
    const uint32_t v = byteorder_detail::LoadNative<uint32_t>(p);
    return byteorder_detail::cHostIsBig ? byteorder_detail::Swap32(v) : v;
}

inline uint64_t Load64(const void* p)
{
    const uint64_t v = byteorder_detail::LoadNative<uint64_t>(p);
    return byteorder_detail::cHostIsBig ? byteorder_detail::Swap64(v) : v;
}

inline void Store16(void* p, uint16_t v)
{
    byteorder_detail::StoreNative(p, byteorder_detail::cHostIsBig ? byteorder_detail::Swap16(v) : v);
}

inline void Store32(void* p, uint32_t v)
{
    byteorder_detail::StoreNative(p, byteorder_detail::cHostIsBig ? byteorder_detail::Swap32(v) : v);
}

inline void Store64(void* p, uint64_t v)
{
    byteorder_detail::StoreNative(p, byteorder_detail::cHostIsBig ? byteorder_detail::Swap64(v) : v);
}

} // namespace little_endian

} // namespace quarnix
