/*
 * sessions.cpp - the SDK's state: logins, their handles, and one request/answer exchange on a login.
 */
#include "sdkinternal.h"

#include <cctype>
#include <cstring>

namespace netsdk
{
namespace detail
{

namespace
{
thread_local long t_lastError = 0;
} // namespace

void setError(long code)
{
    t_lastError = code;
}

long lastError()
{
    return t_lastError;
}

Sdk &sdk()
{
    static Sdk *s = new Sdk;
    return *s;
}

long nextLoginHandle(Sdk &s)
{
    for (;;) {
        const long h = nextHandle(s.nextLogin, s.sessions);
        if (!s.onvifSessions.count(h))
            return h;
    }
}

std::shared_ptr<Session> findSession(long handle)
{
    Sdk &s = sdk();
    std::lock_guard<std::mutex> lk(s.m);
    auto it = s.sessions.find(handle);
    return it == s.sessions.end() ? nullptr : it->second;
}

bool markLost(const std::shared_ptr<Session> &sess)
{
    if (sess->lost.exchange(true))
        return false;
    sess->sock->abort();
    return true;
}

void notifyLost(const std::shared_ptr<Session> &sess)
{
    fDisConnect cb;
    unsigned long user;
    {
        Sdk &s = sdk();
        std::lock_guard<std::mutex> lk(s.m);
        if (!s.sessions.count(sess->handle))
            return; /* logged out meanwhile: no news for the application */
        cb = s.disconnectCb;
        user = s.disconnectUser;
    }
    if (cb) {
        char ip[16];
        std::memcpy(ip, sess->ip, sizeof ip);
        cb(sess->handle, ip, sess->port, user);
    }
}

long ioError(Io io)
{
    switch (io) {
    case Io::Timeout:
        return NETSDK_ERR_TIMEOUT;
    case Io::Bad:
        return NETSDK_ERR_PROTOCOL;
    default:
        return NETSDK_ERR_NETWORK;
    }
}

Io sendSessionFrame(Session &s, proto::Bytes frame, Clock::time_point deadline, int idleMs)
{
    s.auth.seal(frame);
    return sendAll(s.sock->fd, frame, deadline, idleMs);
}

Io readSessionFrame(Session &s, Clock::time_point deadline, proto::Frame &f)
{
    const Io io = readFrame(s.sock->fd, s.reader, deadline, f);
    if (io == Io::Ok && !s.auth.open(f))
        return Io::Bad; /* altered, forged or replayed: nothing more on this connection is believed */
    return io;
}

long exchangeLocked(const std::shared_ptr<Session> &sess, const proto::Bytes &req, uint16_t reqType,
                    uint32_t seq, Clock::time_point deadline, proto::Frame &answer, long closedWhileWaiting,
                    bool &lostNow)
{
    if (sess->lost)
        return NETSDK_ERR_NETWORK;
    Io io = sendSessionFrame(*sess, req, deadline);
    if (io != Io::Ok) {
        /* Part of the frame may be on the stream: the connection cannot be used any more. */
        lostNow = markLost(sess);
        return ioError(io);
    }
    for (;;) {
        io = readSessionFrame(*sess, deadline, answer);
        if (io != Io::Ok)
            break;
        /* Late answers to requests that timed out, and stray events, are skipped. */
        if (answer.header.type == proto::answerOf(reqType) && answer.header.seq == seq) {
            if (answer.header.session == sess->id)
                return 0;
            io = Io::Bad;
            break;
        }
    }
    if (io == Io::Timeout)
        return NETSDK_ERR_TIMEOUT; /* a late answer is skipped by its seq */
    lostNow = markLost(sess);
    return io == Io::Closed ? closedWhileWaiting : long(NETSDK_ERR_PROTOCOL);
}

bool loginKeyFor(const std::string &password, const std::array<uint8_t, proto::kSaltSize> &salt,
                 uint32_t iterations, Clock::time_point deadline,
                 std::array<uint8_t, proto::kDigestSize> &key)
{
    proto::Sha256 h;
    h.update(reinterpret_cast<const uint8_t *>(password.data()), password.size());
    const auto pw = h.final();
    std::string id(pw.begin(), pw.end());
    id.append(salt.begin(), salt.end());
    id.append(reinterpret_cast<const char *>(&iterations), sizeof iterations);
    Sdk &s = sdk();
    {
        std::lock_guard<std::mutex> lk(s.m);
        auto it = s.loginKeys.find(id);
        if (it != s.loginKeys.end()) {
            key = it->second;
            return true;
        }
    }
    /* Derived outside the lock: other logins go on meanwhile. Two logins racing for the same key
     * both derive it once; that only happens on the first round. */
    if (!s.deriving.enterUntil(deadline))
        return false;
    key = proto::loginKey(password, salt, iterations);
    s.deriving.leave();
    ++s.derivations;
    std::lock_guard<std::mutex> lk(s.m);
    if (s.loginKeys.emplace(id, key).second) {
        s.loginKeyOrder.push_back(id);
        /* One entry makes room: the keys of every other device stay. */
        if (s.loginKeys.size() > kMaxLoginKeys) {
            s.loginKeys.erase(s.loginKeyOrder.front());
            s.loginKeyOrder.pop_front();
        }
    }
    return true;
}

bool rememberKdf(const std::string &mac, uint32_t address, const std::array<uint8_t, proto::kSaltSize> &salt,
                 uint32_t iterations)
{
    std::string device;
    for (char c : mac)
        device.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    device.append(reinterpret_cast<const char *>(&address), sizeof address);
    std::string params(salt.begin(), salt.end());
    params.append(reinterpret_cast<const char *>(&iterations), sizeof iterations);
    Sdk &s = sdk();
    std::lock_guard<std::mutex> lk(s.m);
    auto it = s.kdfByDevice.find(device);
    if (it != s.kdfByDevice.end())
        return it->second == params;
    s.kdfByDevice.emplace(device, params);
    s.kdfOrder.push_back(device);
    if (s.kdfByDevice.size() > kMaxKdfDevices) {
        s.kdfByDevice.erase(s.kdfOrder.front());
        s.kdfOrder.pop_front();
    }
    return true;
}

bool initialised()
{
    Sdk &s = sdk();
    std::lock_guard<std::mutex> lk(s.m);
    return s.refs > 0;
}

} // namespace detail
} // namespace netsdk
