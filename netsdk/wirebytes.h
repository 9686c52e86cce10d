/*
 * wirebytes.h - little-endian integers, text fields and frame building shared by the codec's files.
 * Internal to the codec.
 */
#pragma once

#include "protocol.h"

#include <algorithm>
#include <cstring>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the fixed records travel as their memory image, which is little-endian"
#endif

namespace netsdk
{
namespace proto
{
namespace wire
{

inline void put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t get16(const uint8_t *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t get32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void append32(Bytes &b, uint32_t v)
{
    uint8_t t[4];
    put32(t, v);
    b.insert(b.end(), t, t + 4);
}

inline void appendField(Bytes &b, const std::string &text, size_t width)
{
    size_t n = std::min(text.size(), width - 1);
    b.insert(b.end(), text.begin(), text.begin() + long(n));
    b.insert(b.end(), width - n, 0);
}

/* A text field of a payload: terminated inside its width, nothing but zeros after the NUL, and no
 * control characters. */
inline bool readField(const uint8_t *p, size_t width, std::string &out)
{
    const void *nul = std::memchr(p, 0, width);
    if (!nul)
        return false;
    size_t n = size_t(static_cast<const uint8_t *>(nul) - p);
    for (size_t i = 0; i < n; ++i)
        if (p[i] < 0x20 || p[i] == 0x7f)
            return false;
    for (size_t i = n; i < width; ++i)
        if (p[i] != 0)
            return false;
    out.assign(reinterpret_cast<const char *>(p), n);
    return true;
}

inline bool needsSession(uint16_t type)
{
    switch (type & ~kAnswerBit) {
    case MSG_SEARCH:
    case MSG_NET_SET:
    case MSG_LOGIN_CHALLENGE:
    case MSG_LOGIN:
        return false;
    default:
        return true;
    }
}

inline Bytes frame(uint16_t type, uint32_t seq, uint32_t session, int32_t status, const Bytes &payload)
{
    Header h;
    h.type = type;
    h.seq = seq;
    h.session = session;
    h.status = status;
    return encodeFrame(h, payload);
}

inline bool hasNul(const std::string &s)
{
    return s.find('\0') != std::string::npos;
}

} // namespace wire
} // namespace proto
} // namespace netsdk
