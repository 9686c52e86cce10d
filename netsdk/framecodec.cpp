/*
 * framecodec.cpp - the frame: header checks, datagrams and the stream reader.
 */
#include "wirebytes.h"

namespace netsdk
{
namespace proto
{

using namespace wire;

const char *resultText(Result r)
{
    switch (r) {
    case Result::Ok:
        return "ok";
    case Result::Incomplete:
        return "incomplete frame";
    case Result::BadMagic:
        return "bad magic";
    case Result::BadVersion:
        return "unsupported version";
    case Result::BadFlags:
        return "reserved flags set";
    case Result::BadType:
        return "unknown message type";
    case Result::BadLength:
        return "bad payload length";
    case Result::BadStatus:
        return "status not allowed";
    case Result::BadSession:
        return "bad session id";
    case Result::BadPayload:
        return "bad payload field";
    case Result::Truncated:
        return "datagram size does not match its header";
    }
    return "?";
}

uint32_t maxPayload(uint16_t type)
{
    switch (type) {
    case MSG_SEARCH:
        return 0;
    case answerOf(MSG_SEARCH):
        return sizeof(SDK_CONFIG_NET_COMMON_V2);
    case MSG_NET_SET:
        return 12 + sizeof(SDK_NET_BLOCK);
    case answerOf(MSG_NET_SET):
        return kMacField;
    case MSG_LOGIN_CHALLENGE:
        return kNonceSize;
    case answerOf(MSG_LOGIN_CHALLENGE):
        return kChallengeAnswerSize;
    case MSG_LOGIN:
        return kUserField + kDigestSize + 4;
    case answerOf(MSG_LOGIN):
        return sizeof(H264_DVR_DEVICEINFO);
    case MSG_LOGOUT:
        return 0;
    case answerOf(MSG_LOGOUT):
        return 0;
    case MSG_CONFIG_GET:
        return 12;
    case answerOf(MSG_CONFIG_GET):
        return kMaxConfigData;
    case MSG_CONFIG_SET:
        return 8 + kMaxConfigData;
    case answerOf(MSG_CONFIG_SET):
        return 0;
    case MSG_JSON_GET:
        return 12 + kNameField;
    case answerOf(MSG_JSON_GET):
        return kMaxConfigData;
    case MSG_JSON_SET:
        return 8 + kNameField + kMaxJsonText;
    case answerOf(MSG_JSON_SET):
        return kMaxJsonSetAnswer;
    case MSG_CONTROL:
        return 4;
    case answerOf(MSG_CONTROL):
        return 0;
    case MSG_UPGRADE_BEGIN:
        return 12 + kFileNameField;
    case answerOf(MSG_UPGRADE_BEGIN):
        return 0;
    case MSG_UPGRADE_DATA:
        return 4 + kMaxUpgradeChunk;
    case MSG_UPGRADE_END:
        return 4 + 32;
    case answerOf(MSG_UPGRADE_END):
        return 0;
    case MSG_CAPTURE:
        return 8;
    case answerOf(MSG_CAPTURE):
        return kMaxPicture;
    case EVT_UPGRADE_PROGRESS:
        return 4;
    case EVT_UPGRADE_RESULT:
        return 0;
    default:
        return 0;
    }
}

bool isKnownType(uint16_t type)
{
    switch (type) {
    case MSG_SEARCH:
    case answerOf(MSG_SEARCH):
    case MSG_NET_SET:
    case answerOf(MSG_NET_SET):
    case MSG_LOGIN_CHALLENGE:
    case answerOf(MSG_LOGIN_CHALLENGE):
    case MSG_LOGIN:
    case answerOf(MSG_LOGIN):
    case MSG_LOGOUT:
    case answerOf(MSG_LOGOUT):
    case MSG_CONFIG_GET:
    case answerOf(MSG_CONFIG_GET):
    case MSG_CONFIG_SET:
    case answerOf(MSG_CONFIG_SET):
    case MSG_JSON_GET:
    case answerOf(MSG_JSON_GET):
    case MSG_JSON_SET:
    case answerOf(MSG_JSON_SET):
    case MSG_CONTROL:
    case answerOf(MSG_CONTROL):
    case MSG_UPGRADE_BEGIN:
    case answerOf(MSG_UPGRADE_BEGIN):
    case MSG_UPGRADE_DATA:
    case MSG_UPGRADE_END:
    case answerOf(MSG_UPGRADE_END):
    case MSG_CAPTURE:
    case answerOf(MSG_CAPTURE):
    case EVT_UPGRADE_PROGRESS:
    case EVT_UPGRADE_RESULT:
        return true;
    default:
        return false;
    }
}

bool tagRequired(uint16_t type, int32_t status)
{
    if (type == answerOf(MSG_LOGIN))
        return status == 0;
    return needsSession(type) && type != MSG_UPGRADE_DATA;
}

Transport transportOf(uint16_t type)
{
    uint16_t base = type & ~kAnswerBit;
    return (base == MSG_SEARCH || base == MSG_NET_SET) ? Transport::Udp : Transport::Tcp;
}

void encodeHeader(const Header &h, uint8_t out[kHeaderSize])
{
    std::memcpy(out, kMagic, 4);
    out[4] = kVersion;
    out[5] = h.flags;
    put16(out + 6, h.type);
    put32(out + 8, h.seq);
    put32(out + 12, h.session);
    put32(out + 16, uint32_t(h.status));
    put32(out + 20, h.length);
}

Result decodeHeader(const uint8_t *p, size_t n, Transport t, Header &out)
{
    if (n < kHeaderSize)
        return Result::Incomplete;
    if (std::memcmp(p, kMagic, 4) != 0)
        return Result::BadMagic;
    if (p[4] != kVersion)
        return Result::BadVersion;
    if (p[5] != 0 && p[5] != kFlagTagged)
        return Result::BadFlags;
    Header h;
    h.flags = p[5];
    h.type = get16(p + 6);
    h.seq = get32(p + 8);
    h.session = get32(p + 12);
    h.status = int32_t(get32(p + 16));
    h.length = get32(p + 20);
    if (!isKnownType(h.type) || transportOf(h.type) != t)
        return Result::BadType;
    uint32_t limit = maxPayload(h.type);
    if (t == Transport::Udp)
        limit = std::min(limit, kMaxUdpPayload);
    if (h.length > limit)
        return Result::BadLength;

    const bool answer = (h.type & kAnswerBit) != 0;
    const bool event = !answer && (h.type & 0x4000) != 0;
    if (!answer && !event && h.status != 0)
        return Result::BadStatus;
    if (h.type == EVT_UPGRADE_PROGRESS && h.status != 0)
        return Result::BadStatus;
    if (h.type == EVT_UPGRADE_RESULT && h.status > 0)
        return Result::BadStatus;
    if (answer) {
        uint16_t base = h.type & ~kAnswerBit;
        bool anyStatus = base == MSG_LOGIN_CHALLENGE || base == MSG_LOGIN;
        int32_t highest = base == MSG_NET_SET ? 1 : 0;
        if (!anyStatus && h.status > highest)
            return Result::BadStatus;
    }
    if (event && h.seq != 0)
        return Result::BadStatus;

    bool wantSession = needsSession(h.type);
    if (h.type == answerOf(MSG_LOGIN))
        wantSession = h.status == 0; /* the answer hands out the session id only on success */
    if (wantSession != (h.session != 0))
        return Result::BadSession;
    if ((h.flags == kFlagTagged) != tagRequired(h.type, h.status))
        return Result::BadFlags;
    out = h;
    return Result::Ok;
}

Bytes encodeFrame(Header h, const uint8_t *payload, size_t n)
{
    h.length = uint32_t(n);
    h.flags = tagRequired(h.type, h.status) ? kFlagTagged : 0;
    Bytes b(kHeaderSize + n + (h.flags ? kTagSize : 0));
    encodeHeader(h, b.data());
    if (n)
        std::memcpy(b.data() + kHeaderSize, payload, n);
    return b;
}

Result decodeDatagram(const uint8_t *p, size_t n, Frame &out)
{
    Header h;
    Result r = decodeHeader(p, n, Transport::Udp, h);
    if (r == Result::Incomplete)
        return Result::Truncated;
    if (r != Result::Ok)
        return r;
    if (n != kHeaderSize + h.length)
        return Result::Truncated;
    out.header = h;
    out.payload.assign(p + kHeaderSize, p + n);
    return Result::Ok;
}

Frame FrameView::copy() const
{
    Frame f;
    f.header = header;
    f.payload.assign(payload, payload + length);
    if (tag)
        std::memcpy(f.tag.data(), tag, kTagSize);
    return f;
}

void FrameReader::compact()
{
    if (pos_ == end_) {
        pos_ = end_ = 0;
    } else if (pos_ > 65536 && pos_ * 2 > end_) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
}

void FrameReader::feed(const uint8_t *p, size_t n)
{
    if (failed_ != Result::Ok || n == 0)
        return;
    compact();
    if (buf_.size() < end_ + n)
        buf_.resize(end_ + n);
    std::memcpy(buf_.data() + end_, p, n);
    end_ += n;
}

uint8_t *FrameReader::space(size_t &room)
{
    room = std::max<size_t>(room, 1);
    compact();
    Header h;
    const size_t avail = end_ - pos_;
    if (failed_ == Result::Ok && decodeHeader(buf_.data() + pos_, avail, Transport::Tcp, h) == Result::Ok) {
        const size_t frame = kHeaderSize + h.length + (h.flags ? kTagSize : 0);
        const size_t rest = frame > avail ? frame - avail : 0;
        room = std::min(room, rest + kHeaderSize);
    }
    if (buf_.size() < end_ + room)
        buf_.resize(end_ + room);
    return buf_.data() + end_;
}

void FrameReader::commit(size_t n)
{
    if (failed_ != Result::Ok)
        return;
    end_ = std::min(end_ + n, buf_.size());
}

Result FrameReader::next(FrameView &out)
{
    if (failed_ != Result::Ok)
        return failed_;
    size_t avail = end_ - pos_;
    Header h;
    Result r = decodeHeader(buf_.data() + pos_, avail, Transport::Tcp, h);
    if (r == Result::Incomplete)
        return r;
    if (r != Result::Ok) {
        failed_ = r;
        buf_.clear();
        buf_.shrink_to_fit();
        pos_ = end_ = 0;
        return r;
    }
    const size_t tagBytes = h.flags ? kTagSize : 0;
    if (avail < kHeaderSize + h.length + tagBytes)
        return Result::Incomplete;
    out.header = h;
    out.payload = buf_.data() + pos_ + kHeaderSize;
    out.length = h.length;
    out.tag = tagBytes ? out.payload + h.length : nullptr;
    pos_ += kHeaderSize + h.length + tagBytes;
    return Result::Ok;
}

Result FrameReader::next(Frame &out)
{
    FrameView v;
    const Result r = next(v);
    if (r == Result::Ok) {
        out.header = v.header;
        out.payload.assign(v.payload, v.payload + v.length);
        if (v.tag)
            std::memcpy(out.tag.data(), v.tag, kTagSize);
        else
            out.tag.fill(0);
    }
    return r;
}

} // namespace proto
} // namespace netsdk
