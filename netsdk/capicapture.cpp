/*
 * capicapture.cpp - H264_DVR_CatchPicBuffer: one JPEG picture of a channel, by the capture command or,
 * for an ONVIF login, by the camera's snapshot address (onvifsnapshot.cpp).
 */
#include "onvifclient.h"
#include "sdkinternal.h"

#include <algorithm>
#include <cstring>

using namespace netsdk;
using namespace netsdk::detail;

static_assert(NETSDK_MAX_PICTURE == netsdk::proto::kMaxPicture, "one picture limit");

namespace
{

long fail(long code)
{
    setError(code);
    return code;
}

} // namespace

long H264_DVR_CatchPicBuffer(long lLoginID, int nChannel, char *pBuffer, int nBufLen, int *pPicLen,
                             int nWaitTime)
{
    if (pPicLen)
        *pPicLen = 0;
    if (!pBuffer || nBufLen <= 0 || !pPicLen || nChannel < 0)
        return fail(NETSDK_ERR_PARAM);
    const size_t cap = std::min<size_t>(size_t(nBufLen), proto::kMaxPicture);
    std::string picture;
    if (auto o = findOnvifSession(lLoginID)) {
        if (nChannel != 0)
            return fail(NETSDK_ERR_PARAM);
        const long r = onvifSnapshot(o, cap, clampWait(nWaitTime), picture);
        if (r != 0)
            return fail(r);
    } else {
        proto::Capture m;
        m.channel = nChannel;
        m.maxSize = uint32_t(cap);
        proto::Frame answer;
        // A frame announcing more than a picture may be is refused from its header, unread; the
        // login is then over, as for any malformed frame.
        const long r = request(
            lLoginID, clampWait(nWaitTime), proto::MSG_CAPTURE,
            [&](uint32_t seq, uint32_t id) { return proto::encodeCapture(seq, id, m); }, answer);
        if (r != 0)
            return fail(r);
        if (answer.header.status < 0)
            return fail(answer.header.status);
        if (answer.payload.size() > cap)
            return fail(NETSDK_ERR_BUFFER);
        picture.assign(answer.payload.begin(), answer.payload.end());
    }
    if (picture.empty())
        return fail(NETSDK_ERR_NO_PICTURE);
    if (!proto::looksLikeJpeg(reinterpret_cast<const uint8_t *>(picture.data()), picture.size()))
        return fail(NETSDK_ERR_NOT_JPEG);
    std::memcpy(pBuffer, picture.data(), picture.size());
    *pPicLen = int(picture.size());
    return 1;
}
