/*
 * capisession.cpp - the C interface of netsdk.h: start and cleanup, settings, search, login and logout.
 */
#include "onvifclient.h"
#include "sdkinternal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

using namespace netsdk;
using namespace netsdk::detail;
/* ==== The C interface ==== */

long H264_DVR_Init(fDisConnect cbDisConnect, unsigned long dwUser)
{
    Sdk &s = sdk();
    std::lock_guard<std::mutex> lk(s.m);
    ++s.refs;
    s.disconnectCb = cbDisConnect;
    s.disconnectUser = dwUser;
    return 1;
}

int H264_DVR_Cleanup(void)
{
    Sdk &s = sdk();
    std::map<long, std::shared_ptr<Session>> sessions;
    std::map<long, std::shared_ptr<Upgrade>> upgrades;
    {
        std::lock_guard<std::mutex> lk(s.m);
        if (s.refs == 0)
            return 0; /* one clean-up too many is harmless */
        if (--s.refs > 0)
            return 1;
        sessions.swap(s.sessions);
        upgrades.swap(s.upgrades);
        for (auto &o : s.onvifSessions)
            o.second->closed = true;
        s.onvifSessions.clear();
        s.disconnectCb = nullptr;
        s.searchedMacs.clear(); /* what a search found is the last user's knowledge */
        s.kdfByDevice.clear();  /* a run ends with the last user */
        s.kdfOrder.clear();
    }
    onvifForget();
    for (auto &u : upgrades)
        closeUpgrade(*u.second);
    for (auto &sess : sessions) {
        sess.second->lost = true;
        sess.second->sock->abort();
    }
    std::unique_lock<std::mutex> lk(s.m);
    const int own = t_upgradeThread ? 1 : 0;
    s.threadsDone.wait(lk, [&] { return s.upgradeThreads <= own || s.refs > 0; });
    return 1;
}

long H264_DVR_GetLastError(void)
{
    return lastError();
}

int H264_DVR_SetConnectTime(long nWaitTime, long nTryTimes)
{
    Sdk &s = sdk();
    std::lock_guard<std::mutex> lk(s.m);
    s.connectWaitMs = clampWait(nWaitTime);
    s.connectTries = int(std::max(1L, std::min(nTryTimes, 100L)));
    return 1;
}

void H264_DVR_SetSearchPort(unsigned short wPort)
{
    sdk().searchPort = wPort;
}

void H264_DVR_SetUpgradeDeadline(long nFlashMs)
{
    sdk().flashDeadlineMs = int(std::clamp<long>(nFlashMs, 100, 3600000));
}

int H264_DVR_SearchDevice(char *pBuf, int nBufLen, int *pRetLen, int nSearchTime)
{
    if (pRetLen)
        *pRetLen = 0;
    if (!pBuf || nBufLen < 0 || !pRetLen) {
        setError(NETSDK_ERR_PARAM);
        return 0;
    }
    if (!initialised()) {
        setError(NETSDK_ERR_NOT_INIT);
        return 0;
    }
    const size_t capacity = size_t(nBufLen) / sizeof(SDK_CONFIG_NET_COMMON_V2);
    const uint32_t seq = randomSeq();
    std::unique_ptr<Socket> sock = udpBroadcast(proto::encodeSearch(seq));
    if (!sock) {
        setError(NETSDK_ERR_NETWORK);
        return 0;
    }
    const int searchMs = std::max(0, std::min(nSearchTime, kMaxWaitMs));
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(searchMs);
    /* ONVIF devices are probed and identified alongside, within the same time. */
    std::vector<SDK_CONFIG_NET_COMMON_V2> onvifFound;
    std::thread onvifProbe;
    try {
        onvifProbe = std::thread([&] { onvifFound = onvifSearch(deadline, capacity); });
    } catch (...) {
        /* no thread: this search lists the devices of our own protocol only */
    }
    std::vector<SDK_CONFIG_NET_COMMON_V2> found;
    /* A device answers for itself, so one sender gets only a few places: a host inventing hundreds
     * of devices cannot crowd the real ones out. The search always runs its whole time, so a full
     * buffer cannot cut off devices that answer later either. */
    std::map<uint32_t, int> perSource;
    proto::Frame f;
    uint32_t from = 0;
    while (readDatagram(sock->fd, deadline, f, &from)) {
        if (f.header.type != proto::answerOf(proto::MSG_SEARCH) || f.header.seq != seq)
            continue;
        SDK_CONFIG_NET_COMMON_V2 rec;
        if (proto::decodeSearchAnswer(f, rec) != proto::Result::Ok)
            continue;
        rec.Protocol = NETSDK_PROTOCOL_OWN; /* not the device's to say */
        auto same = std::find_if(found.begin(), found.end(), [&](const SDK_CONFIG_NET_COMMON_V2 &o) {
            return std::memcmp(o.HostIP, rec.HostIP, 4) == 0 &&
                   std::strncmp(o.sMac, rec.sMac, sizeof o.sMac) == 0;
        });
        if (same != found.end()) {
            *same = rec;
            rememberSearchedMac(rec, from);
            continue;
        }
        int &taken = perSource[from];
        if (found.size() >= capacity || taken >= kMaxSearchAnswersPerSource)
            continue;
        ++taken;
        found.push_back(rec);
        rememberSearchedMac(rec, from);
    }
    if (onvifProbe.joinable())
        onvifProbe.join();
    /* A device that speaks both is listed once, by its own protocol. */
    for (const SDK_CONFIG_NET_COMMON_V2 &rec : onvifFound) {
        if (found.size() >= capacity)
            break;
        const bool known = std::any_of(found.begin(), found.end(), [&](const SDK_CONFIG_NET_COMMON_V2 &o) {
            return proto::macEqual(proto::fieldText(o.sMac, sizeof o.sMac),
                                   proto::fieldText(rec.sMac, sizeof rec.sMac));
        });
        if (!known)
            found.push_back(rec);
    }
    if (!found.empty())
        std::memcpy(pBuf, found.data(), found.size() * sizeof(SDK_CONFIG_NET_COMMON_V2));
    *pRetLen = int(found.size() * sizeof(SDK_CONFIG_NET_COMMON_V2));
    return 1;
}

long H264_DVR_Login(const char *sDeviceIP, unsigned short wDevicePort, const char *sUserName,
                    const char *sPassword, H264_DVR_DEVICEINFO *lpDeviceInfo, int nMode, int *error)
{
    auto fail = [&](int code, long last) -> long {
        if (error)
            *error = code;
        setError(last);
        return 0;
    };
    Sdk &s = sdk();
    int waitMs, tries;
    {
        std::lock_guard<std::mutex> lk(s.m);
        if (s.refs == 0)
            return fail(NETSDK_ERR_NOT_INIT, NETSDK_ERR_NOT_INIT);
        waitMs = s.connectWaitMs;
        tries = s.connectTries;
    }
    std::string user = sUserName ? sUserName : "";
    std::string password = sPassword ? sPassword : "";
    static_assert(proto::kUserField == NETSDK_USER_NAME_MAX + 1, "the public limit is the field's");
    if (user.empty() || user.size() >= proto::kUserField)
        return fail(NETSDK_ERR_PARAM, NETSDK_ERR_PARAM);
    in_addr addr{};
    if (!parseIPv4(sDeviceIP, addr) || wDevicePort == 0)
        return fail(0, NETSDK_ERR_NETWORK);
    const std::string onvifUrl = onvifServiceAt(sDeviceIP, wDevicePort);
    if (!onvifUrl.empty())
        return onvifLogin(onvifUrl, sDeviceIP, wDevicePort, user, password, lpDeviceInfo, error,
                          waitMs * tries);

    std::shared_ptr<Socket> sock = connectTo(addr, wDevicePort, waitMs, tries);
    if (!sock)
        return fail(0, NETSDK_ERR_NETWORK);

    /* The exchange after the connect gets the connect time-out too. */
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    proto::FrameReader reader;
    proto::Frame f;
    auto awaitAnswer = [&](uint16_t type, uint32_t seq) -> Io {
        for (;;) {
            Io io = readFrame(sock->fd, reader, deadline, f);
            if (io != Io::Ok || (f.header.type == proto::answerOf(type) && f.header.seq == seq))
                return io;
            if (f.header.flags & proto::kFlagTagged)
                return Io::Bad; /* no session yet: nothing else may carry a tag */
        }
    };
    auto ioFail = [&](Io io) -> long {
        if (io == Io::Timeout)
            return fail(NETSDK_ERR_TIMEOUT, NETSDK_ERR_TIMEOUT);
        if (io == Io::Bad)
            return fail(NETSDK_ERR_PROTOCOL, NETSDK_ERR_PROTOCOL);
        return fail(0, NETSDK_ERR_NETWORK);
    };

    std::array<uint8_t, proto::kNonceSize> clientNonce{};
    if (!proto::makeNonce(clientNonce.data()))
        return fail(NETSDK_ERR_LOGIN_OTHER, NETSDK_ERR_LOGIN_OTHER);
    Io io = sendAll(sock->fd, proto::encodeLoginChallenge(1, clientNonce), deadline);
    if (io == Io::Ok)
        io = awaitAnswer(proto::MSG_LOGIN_CHALLENGE, 1);
    if (io != Io::Ok)
        return ioFail(io);
    /* A KDF outside the bounds fails here: a device cannot make us spin on an absurd cost, nor
     * make guessing cheap with a trivial one. */
    proto::LoginChallengeAnswer challenge;
    if (proto::decodeLoginChallengeAnswer(f, challenge) != proto::Result::Ok)
        return fail(NETSDK_ERR_PROTOCOL, NETSDK_ERR_PROTOCOL);
    if (f.header.status != 0)
        return fail(f.header.status, f.header.status);
    /* A device that announces another identity than the search found at this address is not that
     * device (e.g. one relaying another's challenge): no proof leaves for it. */
    const std::string known = searchedMacAt(addr.s_addr);
    if (!known.empty() && !proto::macEqual(known, challenge.mac))
        return fail(NETSDK_ERR_NO_DEVICE, NETSDK_ERR_NO_DEVICE);

    /* A device keeps its salt and iteration count for the run: one that offers others than it did
     * before (a fresh salt at every challenge defeats the key cache) gets no derivation. */
    if (!rememberKdf(challenge.mac, addr.s_addr, challenge.salt, challenge.iterations))
        return fail(NETSDK_ERR_KDF_CHANGED, NETSDK_ERR_KDF_CHANGED);
    /* Waiting for a turn to derive is bounded by the login's own time; the derivation itself is our
     * own work, not the device's delay: the device's time limit moves on by it. */
    const Clock::time_point derivingFrom = Clock::now();
    std::array<uint8_t, proto::kDigestSize> key{};
    if (!loginKeyFor(password, challenge.salt, challenge.iterations, deadline, key))
        return fail(NETSDK_ERR_TIMEOUT, NETSDK_ERR_TIMEOUT);
    deadline += Clock::now() - derivingFrom;
    /* The proof names the address and port we dialled: a device reached through another host (a
     * relay) checks it against its own and refuses it. */
    proto::Endpoint dialled;
    std::memcpy(dialled.address.data(), &addr.s_addr, 4);
    dialled.port = wDevicePort;
    proto::Login login;
    login.user = user;
    login.digest = proto::loginProof(key, clientNonce, challenge.deviceNonce, challenge.mac, dialled, user);
    login.mode = nMode;
    proto::FrameAuth auth;
    auth.start(proto::sessionKey(key, clientNonce, challenge.deviceNonce, challenge.mac, user),
               proto::FrameAuth::Side::Station);
    io = sendAll(sock->fd, proto::encodeLogin(2, login), deadline);
    if (io == Io::Ok)
        io = awaitAnswer(proto::MSG_LOGIN, 2);
    if (io != Io::Ok)
        return ioFail(io);
    H264_DVR_DEVICEINFO info;
    if (proto::decodeLoginAnswer(f, info) != proto::Result::Ok)
        return fail(NETSDK_ERR_PROTOCOL, NETSDK_ERR_PROTOCOL);
    info.Protocol = NETSDK_PROTOCOL_OWN;
    std::memset(info.sModel, 0, sizeof info.sModel); /* our protocol has no model field */
    if (f.header.status != 0)
        return fail(f.header.status, f.header.status);
    /* The answer's tag shows the device holds the same key: one that does not (a host that only
     * relays, or one that invents the answer) gets no session. */
    if (!auth.open(f))
        return fail(NETSDK_ERR_PROTOCOL, NETSDK_ERR_PROTOCOL);

    auto sess = std::make_shared<Session>();
    std::strncpy(sess->ip, sDeviceIP, sizeof sess->ip - 1);
    sess->port = wDevicePort;
    sess->id = f.header.session;
    sess->sock = sock;
    sess->seq = 2;
    sess->reader = std::move(reader);
    sess->auth = auth;
    {
        std::lock_guard<std::mutex> lk(s.m);
        if (s.refs == 0) /* cleaned up while we were logging in */
            return fail(NETSDK_ERR_NOT_INIT, NETSDK_ERR_NOT_INIT);
        sess->handle = nextLoginHandle(s);
        s.sessions[sess->handle] = sess;
    }
    if (lpDeviceInfo)
        *lpDeviceInfo = info;
    if (error)
        *error = 0;
    return sess->handle;
}

long H264_DVR_Logout(long lLoginID)
{
    if (onvifLogout(lLoginID))
        return 1;
    std::shared_ptr<Session> sess;
    {
        Sdk &s = sdk();
        std::lock_guard<std::mutex> lk(s.m);
        auto it = s.sessions.find(lLoginID);
        if (it == s.sessions.end()) {
            setError(NETSDK_ERR_HANDLE);
            return 0;
        }
        sess = it->second;
        s.sessions.erase(it);
    }
    /* Polite goodbye only if nobody else is mid-exchange; either way the connection goes. */
    if (!sess->upgrading && !sess->lost) {
        std::unique_lock<TimedLock> lk(sess->io, std::try_to_lock);
        if (lk.owns_lock())
            sendSessionFrame(*sess, proto::encodeLogout(++sess->seq, sess->id),
                             Clock::now() + std::chrono::milliseconds(kLogoutSendMs));
    }
    sess->lost = true;
    sess->sock->abort();
    return 1;
}
