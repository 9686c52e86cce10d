/*
 * messagecodec.cpp - every message's payload: encoders, and decoders that check each field.
 */
#include "wirebytes.h"

namespace netsdk
{
namespace proto
{

using namespace wire;

/* ---- Search ---- */

Bytes encodeSearch(uint32_t seq)
{
    return frame(MSG_SEARCH, seq, 0, 0, {});
}

Bytes encodeSearchAnswer(uint32_t seq, const SDK_CONFIG_NET_COMMON_V2 &rec)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&rec);
    return frame(answerOf(MSG_SEARCH), seq, 0, 0, Bytes(p, p + sizeof rec));
}

Result decodeSearchAnswer(const Frame &f, SDK_CONFIG_NET_COMMON_V2 &rec)
{
    if (f.header.type != answerOf(MSG_SEARCH) || f.header.status != 0)
        return Result::BadType;
    if (f.payload.size() != sizeof rec)
        return Result::BadLength;
    SDK_CONFIG_NET_COMMON_V2 tmp;
    std::memcpy(&tmp, f.payload.data(), sizeof tmp);
    Result r = checkSearchRecord(tmp);
    if (r == Result::Ok)
        rec = tmp;
    return r;
}

/* ---- Address change ---- */

Bytes encodeNetSet(uint32_t seq, const NetSet &m)
{
    Bytes b;
    append32(b, m.command);
    append32(b, uint32_t(m.channel));
    append32(b, sizeof m.block);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&m.block);
    b.insert(b.end(), p, p + sizeof m.block);
    return frame(MSG_NET_SET, seq, 0, 0, b);
}

Result decodeNetSet(const Frame &f, NetSet &m)
{
    if (f.header.type != MSG_NET_SET)
        return Result::BadType;
    if (f.payload.size() != 12 + sizeof(SDK_NET_BLOCK))
        return Result::BadLength;
    const uint8_t *p = f.payload.data();
    if (get32(p + 8) != sizeof(SDK_NET_BLOCK))
        return Result::BadPayload;
    NetSet t;
    t.command = get32(p);
    t.channel = int32_t(get32(p + 4));
    std::memcpy(&t.block, p + 12, sizeof t.block);
    if (!fieldTerminated(t.block.HostName, sizeof t.block.HostName) ||
        !fieldTerminated(t.block.sHostMac, sizeof t.block.sHostMac) ||
        !fieldTerminated(t.block.sMac, sizeof t.block.sMac) ||
        !isMacText(fieldText(t.block.sMac, sizeof t.block.sMac)))
        return Result::BadPayload;
    m = t;
    return Result::Ok;
}

Bytes encodeNetSetAnswer(uint32_t seq, int32_t status, const std::string &mac)
{
    Bytes b;
    appendField(b, mac, kMacField);
    return frame(answerOf(MSG_NET_SET), seq, 0, status, b);
}

Result decodeNetSetAnswer(const Frame &f, std::string &mac)
{
    if (f.header.type != answerOf(MSG_NET_SET))
        return Result::BadType;
    if (f.payload.size() != kMacField)
        return Result::BadLength;
    std::string t;
    if (!readField(f.payload.data(), kMacField, t) || !isMacText(t))
        return Result::BadPayload;
    mac = t;
    return Result::Ok;
}

/* ---- Login ---- */

Bytes encodeLoginChallenge(uint32_t seq, const std::array<uint8_t, kNonceSize> &clientNonce)
{
    return frame(MSG_LOGIN_CHALLENGE, seq, 0, 0, Bytes(clientNonce.begin(), clientNonce.end()));
}

Result decodeLoginChallenge(const Frame &f, std::array<uint8_t, kNonceSize> &clientNonce)
{
    if (f.header.type != MSG_LOGIN_CHALLENGE)
        return Result::BadType;
    if (f.payload.size() != kNonceSize)
        return Result::BadLength;
    std::copy(f.payload.begin(), f.payload.end(), clientNonce.begin());
    return Result::Ok;
}

Bytes encodeLoginChallengeAnswer(uint32_t seq, int32_t status, const LoginChallengeAnswer *m)
{
    Bytes b;
    if (status == 0 && m) {
        b.assign(m->deviceNonce.begin(), m->deviceNonce.end());
        append32(b, m->kdf);
        append32(b, m->iterations);
        b.insert(b.end(), m->salt.begin(), m->salt.end());
        appendField(b, m->mac, kMacField);
    }
    return frame(answerOf(MSG_LOGIN_CHALLENGE), seq, 0, status, b);
}

Result decodeLoginChallengeAnswer(const Frame &f, LoginChallengeAnswer &m)
{
    if (f.header.type != answerOf(MSG_LOGIN_CHALLENGE))
        return Result::BadType;
    if (f.header.status != 0)
        return f.payload.empty() ? Result::Ok : Result::BadLength;
    if (f.payload.size() != kChallengeAnswerSize)
        return Result::BadLength;
    const uint8_t *p = f.payload.data();
    LoginChallengeAnswer t;
    std::copy(p, p + kNonceSize, t.deviceNonce.begin());
    t.kdf = get32(p + kNonceSize);
    t.iterations = get32(p + kNonceSize + 4);
    std::copy(p + kNonceSize + 8, p + kNonceSize + 8 + kSaltSize, t.salt.begin());
    if (t.kdf != kKdfPbkdf2Sha256 || t.iterations < kMinKdfIterations || t.iterations > kMaxKdfIterations ||
        !readField(p + kNonceSize + 8 + kSaltSize, kMacField, t.mac) || !isMacText(t.mac))
        return Result::BadPayload;
    m = t;
    return Result::Ok;
}

Bytes encodeLogin(uint32_t seq, const Login &m)
{
    Bytes b;
    appendField(b, m.user, kUserField);
    b.insert(b.end(), m.digest.begin(), m.digest.end());
    append32(b, uint32_t(m.mode));
    return frame(MSG_LOGIN, seq, 0, 0, b);
}

Result decodeLogin(const Frame &f, Login &m)
{
    if (f.header.type != MSG_LOGIN)
        return Result::BadType;
    if (f.payload.size() != kUserField + kDigestSize + 4)
        return Result::BadLength;
    Login t;
    if (!readField(f.payload.data(), kUserField, t.user) || t.user.empty())
        return Result::BadPayload;
    std::copy(f.payload.begin() + kUserField, f.payload.begin() + kUserField + kDigestSize, t.digest.begin());
    t.mode = int32_t(get32(f.payload.data() + kUserField + kDigestSize));
    m = t;
    return Result::Ok;
}

Bytes encodeLoginAnswer(uint32_t seq, uint32_t session, int32_t status, const H264_DVR_DEVICEINFO *info)
{
    Bytes b;
    if (status == 0 && info) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(info);
        b.assign(p, p + sizeof *info);
    }
    return frame(answerOf(MSG_LOGIN), seq, status == 0 ? session : 0, status, b);
}

Result decodeLoginAnswer(const Frame &f, H264_DVR_DEVICEINFO &info)
{
    if (f.header.type != answerOf(MSG_LOGIN))
        return Result::BadType;
    if (f.header.status != 0)
        return f.payload.empty() ? Result::Ok : Result::BadLength;
    if (f.payload.size() != sizeof info)
        return Result::BadLength;
    H264_DVR_DEVICEINFO tmp;
    std::memcpy(&tmp, f.payload.data(), sizeof tmp);
    Result r = checkDeviceInfo(tmp);
    if (r == Result::Ok)
        info = tmp;
    return r;
}

Bytes encodeLogout(uint32_t seq, uint32_t session)
{
    return frame(MSG_LOGOUT, seq, session, 0, {});
}

/* ---- Configuration ---- */

Bytes encodeConfigGet(uint32_t seq, uint32_t session, const ConfigGet &m)
{
    Bytes b;
    append32(b, m.command);
    append32(b, uint32_t(m.channel));
    append32(b, m.maxSize);
    return frame(MSG_CONFIG_GET, seq, session, 0, b);
}

Result decodeConfigGet(const Frame &f, ConfigGet &m)
{
    if (f.header.type != MSG_CONFIG_GET)
        return Result::BadType;
    if (f.payload.size() != 12)
        return Result::BadLength;
    const uint8_t *p = f.payload.data();
    ConfigGet t;
    t.command = get32(p);
    t.channel = int32_t(get32(p + 4));
    t.maxSize = get32(p + 8);
    if (t.maxSize == 0 || t.maxSize > kMaxConfigData)
        return Result::BadPayload;
    m = t;
    return Result::Ok;
}

Bytes encodeConfigSet(uint32_t seq, uint32_t session, uint32_t command, int32_t channel, const uint8_t *data,
                      size_t n)
{
    Bytes b;
    b.reserve(8 + n);
    append32(b, command);
    append32(b, uint32_t(channel));
    if (n)
        b.insert(b.end(), data, data + n);
    return frame(MSG_CONFIG_SET, seq, session, 0, b);
}

Result decodeConfigSet(const Frame &f, ConfigSet &m)
{
    if (f.header.type != MSG_CONFIG_SET)
        return Result::BadType;
    if (f.payload.size() < 8 || f.payload.size() > 8 + kMaxConfigData)
        return Result::BadLength;
    const uint8_t *p = f.payload.data();
    m.command = get32(p);
    m.channel = int32_t(get32(p + 4));
    m.data.assign(p + 8, p + f.payload.size());
    return Result::Ok;
}

Bytes encodeJsonGet(uint32_t seq, uint32_t session, const JsonGet &m)
{
    Bytes b;
    append32(b, m.command);
    append32(b, uint32_t(m.channel));
    append32(b, m.maxSize);
    appendField(b, m.name, kNameField);
    return frame(MSG_JSON_GET, seq, session, 0, b);
}

Result decodeJsonGet(const Frame &f, JsonGet &m)
{
    if (f.header.type != MSG_JSON_GET)
        return Result::BadType;
    if (f.payload.size() != 12 + kNameField)
        return Result::BadLength;
    const uint8_t *p = f.payload.data();
    JsonGet t;
    t.command = get32(p);
    t.channel = int32_t(get32(p + 4));
    t.maxSize = get32(p + 8);
    if (t.maxSize == 0 || t.maxSize > kMaxConfigData)
        return Result::BadPayload;
    if (!readField(p + 12, kNameField, t.name) || !isConfigName(t.name))
        return Result::BadPayload;
    m = t;
    return Result::Ok;
}

Bytes encodeJsonSet(uint32_t seq, uint32_t session, const JsonSet &m)
{
    Bytes b;
    b.reserve(8 + kNameField + m.text.size());
    append32(b, m.command);
    append32(b, uint32_t(m.channel));
    appendField(b, m.name, kNameField);
    b.insert(b.end(), m.text.begin(), m.text.end());
    return frame(MSG_JSON_SET, seq, session, 0, b);
}

Result decodeJsonSet(const Frame &f, JsonSet &m)
{
    if (f.header.type != MSG_JSON_SET)
        return Result::BadType;
    if (f.payload.size() < 8 + kNameField || f.payload.size() > 8 + kNameField + kMaxJsonText)
        return Result::BadLength;
    const uint8_t *p = f.payload.data();
    JsonSet t;
    t.command = get32(p);
    t.channel = int32_t(get32(p + 4));
    if (!readField(p + 8, kNameField, t.name) || !isConfigName(t.name))
        return Result::BadPayload;
    t.text.assign(reinterpret_cast<const char *>(p + 8 + kNameField), f.payload.size() - 8 - kNameField);
    if (hasNul(t.text))
        return Result::BadPayload;
    m = std::move(t);
    return Result::Ok;
}

Bytes encodeAnswer(uint16_t requestType, uint32_t seq, uint32_t session, int32_t status,
                   const uint8_t *payload, size_t n)
{
    Header h;
    h.type = answerOf(requestType);
    h.seq = seq;
    h.session = session;
    h.status = status;
    return encodeFrame(h, payload, payload ? n : 0);
}

Result decodeJsonText(const Frame &f, std::string &text)
{
    if (f.header.type != answerOf(MSG_JSON_GET) && f.header.type != answerOf(MSG_JSON_SET))
        return Result::BadType;
    std::string t(f.payload.begin(), f.payload.end());
    if (hasNul(t))
        return Result::BadPayload;
    text = std::move(t);
    return Result::Ok;
}

/* ---- Control ---- */

Bytes encodeControl(uint32_t seq, uint32_t session, const Control &m)
{
    Bytes b;
    append32(b, uint32_t(m.type));
    return frame(MSG_CONTROL, seq, session, 0, b);
}

Result decodeControl(const Frame &f, Control &m)
{
    if (f.header.type != MSG_CONTROL)
        return Result::BadType;
    if (f.payload.size() != 4)
        return Result::BadLength;
    m.type = int32_t(get32(f.payload.data()));
    return Result::Ok;
}

/* ---- Upgrade ---- */

Bytes encodeUpgradeBegin(uint32_t seq, uint32_t session, const UpgradeBegin &m)
{
    Bytes b;
    append32(b, m.total);
    append32(b, uint32_t(m.type));
    append32(b, m.chunk);
    appendField(b, m.fileName, kFileNameField);
    return frame(MSG_UPGRADE_BEGIN, seq, session, 0, b);
}

Result decodeUpgradeBegin(const Frame &f, UpgradeBegin &m)
{
    if (f.header.type != MSG_UPGRADE_BEGIN)
        return Result::BadType;
    if (f.payload.size() != 12 + kFileNameField)
        return Result::BadLength;
    const uint8_t *p = f.payload.data();
    UpgradeBegin t;
    t.total = get32(p);
    t.type = int32_t(get32(p + 4));
    t.chunk = get32(p + 8);
    if (t.total == 0 || t.total > kMaxUpgradeSize || t.chunk == 0 || t.chunk > kMaxUpgradeChunk)
        return Result::BadPayload;
    if (!readField(p + 12, kFileNameField, t.fileName) || t.fileName.find('/') != std::string::npos)
        return Result::BadPayload;
    m = t;
    return Result::Ok;
}

Bytes encodeUpgradeData(uint32_t seq, uint32_t session, uint32_t offset, const uint8_t *data, size_t n)
{
    Bytes b;
    b.reserve(4 + n);
    append32(b, offset);
    b.insert(b.end(), data, data + n);
    return frame(MSG_UPGRADE_DATA, seq, session, 0, b);
}

std::array<uint8_t, kHeaderSize + 4> encodeUpgradeDataHead(uint32_t seq, uint32_t session, uint32_t offset,
                                                           size_t n)
{
    std::array<uint8_t, kHeaderSize + 4> b{};
    Header h;
    h.type = MSG_UPGRADE_DATA;
    h.seq = seq;
    h.session = session;
    h.status = 0;
    h.length = uint32_t(4 + n);
    encodeHeader(h, b.data());
    put32(b.data() + kHeaderSize, offset);
    return b;
}

Result decodeUpgradeData(const FrameView &f, uint32_t &offset, const uint8_t *&data, size_t &n)
{
    if (f.header.type != MSG_UPGRADE_DATA)
        return Result::BadType;
    if (f.length < 5 || f.length > 4 + kMaxUpgradeChunk)
        return Result::BadLength;
    uint32_t off = get32(f.payload);
    size_t len = f.length - 4;
    if (uint64_t(off) + len > kMaxUpgradeSize)
        return Result::BadPayload;
    offset = off;
    data = f.payload + 4;
    n = len;
    return Result::Ok;
}

Result decodeUpgradeData(const Frame &f, uint32_t &offset, const uint8_t *&data, size_t &n)
{
    FrameView v;
    v.header = f.header;
    v.payload = f.payload.data();
    v.length = f.payload.size();
    return decodeUpgradeData(v, offset, data, n);
}

Bytes encodeUpgradeEnd(uint32_t seq, uint32_t session, const UpgradeEnd &m)
{
    Bytes b;
    append32(b, m.total);
    b.insert(b.end(), m.sha256.begin(), m.sha256.end());
    return frame(MSG_UPGRADE_END, seq, session, 0, b);
}

Result decodeUpgradeEnd(const Frame &f, UpgradeEnd &m)
{
    if (f.header.type != MSG_UPGRADE_END)
        return Result::BadType;
    if (f.payload.size() != 36)
        return Result::BadLength;
    UpgradeEnd t;
    t.total = get32(f.payload.data());
    if (t.total == 0 || t.total > kMaxUpgradeSize)
        return Result::BadPayload;
    std::copy(f.payload.begin() + 4, f.payload.end(), t.sha256.begin());
    m = t;
    return Result::Ok;
}

Bytes encodeUpgradeProgress(uint32_t session, int32_t percent)
{
    Bytes b;
    append32(b, uint32_t(percent));
    return frame(EVT_UPGRADE_PROGRESS, 0, session, 0, b);
}

Result decodeUpgradeProgress(const Frame &f, int32_t &percent)
{
    if (f.header.type != EVT_UPGRADE_PROGRESS)
        return Result::BadType;
    if (f.payload.size() != 4)
        return Result::BadLength;
    int32_t v = int32_t(get32(f.payload.data()));
    if (v < 0 || v > 100)
        return Result::BadPayload;
    percent = v;
    return Result::Ok;
}

Bytes encodeUpgradeResult(uint32_t session, int32_t status)
{
    return frame(EVT_UPGRADE_RESULT, 0, session, status, {});
}

} // namespace proto
} // namespace netsdk
