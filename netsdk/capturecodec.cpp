/*
 * capturecodec.cpp - the capture request: a channel in, one JPEG picture out.
 */
#include "wirebytes.h"

namespace netsdk
{
namespace proto
{

using namespace wire;

Bytes encodeCapture(uint32_t seq, uint32_t session, const Capture &m)
{
    Bytes b;
    append32(b, uint32_t(m.channel));
    append32(b, m.maxSize);
    return frame(MSG_CAPTURE, seq, session, 0, b);
}

Result decodeCapture(const Frame &f, Capture &m)
{
    if (f.header.type != MSG_CAPTURE)
        return Result::BadType;
    if (f.payload.size() != 8)
        return Result::BadLength;
    Capture t;
    t.channel = int32_t(get32(f.payload.data()));
    t.maxSize = get32(f.payload.data() + 4);
    if (t.maxSize == 0 || t.maxSize > kMaxPicture)
        return Result::BadPayload;
    m = t;
    return Result::Ok;
}

bool looksLikeJpeg(const uint8_t *p, size_t n)
{
    // SOI, then a marker; EOI at the end. Decoding is the caller's: this only refuses what is
    // plainly something else (an error page, an empty answer).
    return n >= 4 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF && p[n - 2] == 0xFF && p[n - 1] == 0xD9;
}

} // namespace proto
} // namespace netsdk
