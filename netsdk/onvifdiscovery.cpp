/*
 * onvifdiscovery.cpp - WS-Discovery alongside the search, and the identification of each device found.
 */
#include "onvifsoap.h"

#include "curllib.h"
#include "onvifwire.h"
#include "xmllib.h"

#include <arpa/inet.h>
#include <openssl/rand.h>
#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <set>

namespace netsdk
{
namespace detail
{

using namespace onvif;
using namespace onvifsoap;

namespace
{

uint16_t discoveryPort()
{
    if (const char *env = std::getenv("TALLOW_NETSDK_ONVIF_PORT")) {
        char *end = nullptr;
        long v = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && v > 0 && v <= 65535)
            return uint16_t(v);
    }
    return uint16_t(kDiscoveryPort);
}

bool loopbackScope()
{
    if (const char *env = std::getenv("TALLOW_NETSDK_SEARCH_SCOPE")) {
        if (std::strcmp(env, "all") == 0)
            return false;
        if (std::strcmp(env, "loopback") == 0)
            return true;
    }
    return searchPort() != proto::kDefaultSearchPort || discoveryPort() != kDiscoveryPort;
}

std::string messageId()
{
    const std::string r = randomNonce();
    char buf[64];
    const auto *b = reinterpret_cast<const uint8_t *>(r.data());
    if (r.size() < 16)
        return "urn:uuid:00000000-0000-4000-8000-000000000000";
    std::snprintf(buf, sizeof buf,
                  "urn:uuid:%02x%02x%02x%02x-%02x%02x-4%01x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6] & 15, b[7], (b[8] & 0x3f) | 0x80, b[9], b[10], b[11],
                  b[12], b[13], b[14], b[15]);
    return buf;
}

struct Candidate {
    ProbeMatch match;
    HttpUrl url;
    std::string serviceUrl;
};

/* Identifies one discovered device into a search record; false when it cannot be listed. */
bool identify(const Candidate &c, Clock::time_point deadline, const std::string &user,
              const std::string &pass, SDK_CONFIG_NET_COMMON_V2 &rec)
{
    std::memset(&rec, 0, sizeof rec);
    putIPv4(rec.HostIP, c.url.host);
    rec.NetValues[1] = c.url.port;
    rec.Protocol = NETSDK_PROTOCOL_ONVIF;
    rec.DeviceType = NETSDK_ONVIF_SEARCH_TYPE;
    putText(rec.HostName, sizeof rec.HostName, scopeValue(c.match.scopes, "name"));

    auto wait = [&] { return std::min(kIdentifyCallMs, remainingMs(deadline)); };
    DateTime dt;
    long offset = 0;
    if (wait() > 0 && callGetSystemDateAndTime(c.serviceUrl, wait(), dt) == 0)
        offset = clockOffsetOf(dt);
    /* Many devices answer these without a login; those that do not get the search credentials. */
    bool digest = false;
    Auth auth{&user, &pass, offset, &digest};
    DeviceInformation info;
    std::vector<NetworkInterface> nics;
    const Auth *use = nullptr;
    long e =
        wait() > 0 ? callGetDeviceInformation(c.serviceUrl, nullptr, wait(), info) : long(NETSDK_ERR_TIMEOUT);
    if (e == NETSDK_ERR_PASSWORD || e == NETSDK_ERR_HANDLE || e == NETSDK_ERR_DEVICE_FAULT) {
        use = &auth;
        e = wait() > 0 ? callGetDeviceInformation(c.serviceUrl, use, wait(), info) : long(NETSDK_ERR_TIMEOUT);
    }
    if (e == 0) {
        putText(rec.sSoftWareVersion, sizeof rec.sSoftWareVersion, info.firmware);
        putText(rec.sSn, sizeof rec.sSn, info.serial);
    }
    std::string mac;
    if (wait() > 0) {
        e = callGetNetworkInterfaces(c.serviceUrl, use, wait(), nics);
        if (e != 0 && !use && wait() > 0) {
            use = &auth;
            e = callGetNetworkInterfaces(c.serviceUrl, use, wait(), nics);
        }
        if (e == 0) {
            if (const NetworkInterface *n = pickInterface(nics, c.url.host)) {
                mac = n->mac;
                putMask(rec.Submask, n->prefixLength);
            }
        }
    }
    if (mac.empty())
        mac = macFromEndpoint(c.match.endpoint);
    if (mac.empty())
        return false;
    putText(rec.sMac, sizeof rec.sMac, mac);
    return true;
}

/* Targets of the unicast probe: TALLOW_NETSDK_ONVIF_PROBE and H264_DVR_SetOnvifProbeAddresses. */
std::vector<in_addr> &probeTargets()
{
    static std::vector<in_addr> *t = new std::vector<in_addr>;
    return *t;
}
std::mutex &probeTargetsLock()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

std::vector<in_addr> parseAddressList(const char *list)
{
    std::vector<in_addr> out;
    if (!list)
        return out;
    std::string all(list), one;
    all.push_back(',');
    for (char ch : all) {
        if (ch == ',' || ch == ' ' || ch == ';' || ch == '\n') {
            in_addr a{};
            if (!one.empty() && isDottedIPv4(one) && inet_pton(AF_INET, one.c_str(), &a) == 1 &&
                out.size() < 1024)
                out.push_back(a);
            one.clear();
        } else {
            one.push_back(ch);
        }
    }
    return out;
}

struct SearchLogin {
    std::mutex m;
    std::string user = "admin";
    std::string password;
};
SearchLogin &searchLogin()
{
    static SearchLogin *s = new SearchLogin;
    return *s;
}

} // namespace

std::vector<SDK_CONFIG_NET_COMMON_V2> onvifSearch(Clock::time_point deadline, size_t capacity)
{
    std::vector<SDK_CONFIG_NET_COMMON_V2> out;
    /* The first search is where the ONVIF libraries are loaded; without them it finds no cameras. */
    if (!onvif::xmlLib() || !curlLib())
        return out;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return out;
    Socket sock(fd);
    int rcvbuf = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0)
        return out;
    unsigned char ttl = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    unsigned char loop = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    const uint16_t port = discoveryPort();
    const bool loopOnly = loopbackScope();
    if (loopOnly) {
        /* Tests and simulated fleets: the group is only asked on the loopback interface. */
        in_addr lo{};
        lo.s_addr = htonl(INADDR_LOOPBACK);
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
    }
    const std::string id = messageId();
    const std::string probe = buildProbe(id);
    std::vector<sockaddr_in> targets;
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(port);
    inet_pton(AF_INET, kDiscoveryGroup, &group.sin_addr);
    targets.push_back(group);
    if (loopOnly) {
        /* A loopback without a multicast route still carries the broadcast, which devices on
         * loopback answer as they answer the group. */
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        sockaddr_in bc = group;
        bc.sin_addr.s_addr = htonl(0x7fffffff); /* 127.255.255.255 */
        targets.push_back(bc);
    }
    {
        std::lock_guard<std::mutex> lk(probeTargetsLock());
        std::vector<in_addr> list = probeTargets();
        std::vector<in_addr> env = parseAddressList(std::getenv("TALLOW_NETSDK_ONVIF_PROBE"));
        list.insert(list.end(), env.begin(), env.end());
        for (const in_addr &a : list) {
            sockaddr_in t = group;
            t.sin_addr = a;
            targets.push_back(t);
        }
    }
    for (const sockaddr_in &t : targets)
        ::sendto(fd, probe.data(), probe.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&t),
                 sizeof t);

    std::string user, pass;
    {
        SearchLogin &sl = searchLogin();
        std::lock_guard<std::mutex> lk(sl.m);
        user = sl.user;
        pass = sl.password;
    }

    /* Answers are identified as they arrive, on a few threads, all within the search time. */
    std::mutex qm;
    std::condition_variable qcv;
    std::deque<Candidate> queue;
    bool receiving = true;
    std::vector<SDK_CONFIG_NET_COMMON_V2> records;
    std::vector<Found> founds;
    std::vector<std::thread> workers;
    auto work = [&] {
        for (;;) {
            Candidate c;
            {
                std::unique_lock<std::mutex> lk(qm);
                qcv.wait(lk, [&] { return !queue.empty() || !receiving; });
                if (queue.empty())
                    return;
                c = std::move(queue.front());
                queue.pop_front();
            }
            SDK_CONFIG_NET_COMMON_V2 rec;
            if (remainingMs(deadline) > 0 && identify(c, deadline, user, pass, rec)) {
                std::lock_guard<std::mutex> lk(qm);
                records.push_back(rec);
                founds.push_back(Found{c.serviceUrl, proto::fieldText(rec.sMac, sizeof rec.sMac)});
            }
        }
    };

    std::set<std::string> seen;
    std::map<uint32_t, int> perSource;
    std::vector<char> buf(kMaxDatagramBytes);
    for (;;) {
        const int ms = remainingMs(deadline);
        if (ms <= 0)
            break;
        pollfd pfd{fd, POLLIN, 0};
        const int n = ::poll(&pfd, 1, ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sockaddr_in src{};
        socklen_t len = sizeof src;
        const ssize_t k =
            ::recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&src), &len);
        if (k <= 0)
            continue;
        std::vector<ProbeMatch> matches;
        if (!parseProbeMatches(buf.data(), size_t(k), id, matches))
            continue;
        char from[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &src.sin_addr, from, sizeof from);
        for (ProbeMatch &m : matches) {
            Candidate c;
            /* A device answers for itself: a service address on another host is not taken, so one
             * answer cannot send our requests elsewhere. */
            for (const std::string &x : m.xaddrs) {
                HttpUrl u;
                if (parseHttpUrl(x, u) && u.host == from) {
                    c.url = u;
                    c.serviceUrl = x;
                    break;
                }
            }
            /* The sender's limit and the capacity are checked before anything is counted: only what
             * is taken counts, so a sender that announces hundreds of addresses uses its own few slots
             * and no more, and `seen` never holds more than `capacity` addresses. */
            if (c.serviceUrl.empty() || seen.count(c.serviceUrl) || seen.size() >= capacity)
                continue;
            auto src_it = perSource.find(src.sin_addr.s_addr);
            if (src_it != perSource.end() && src_it->second >= kMaxSearchAnswersPerSource)
                continue;
            seen.insert(c.serviceUrl);
            ++perSource[src.sin_addr.s_addr];
            c.match = std::move(m);
            {
                std::lock_guard<std::mutex> lk(qm);
                queue.push_back(std::move(c));
                if (workers.size() < size_t(kIdentifyThreads) &&
                    workers.size() < queue.size() + workers.size()) {
                    try {
                        workers.emplace_back(work);
                    } catch (...) {
                        /* fewer threads: the others take the queue */
                    }
                }
            }
            qcv.notify_one();
        }
    }
    {
        std::lock_guard<std::mutex> lk(qm);
        receiving = false;
        queue.clear(); /* the search time is over: what was not identified is not listed */
    }
    qcv.notify_all();
    for (std::thread &t : workers)
        t.join();
    {
        OnvifState &st = state();
        std::lock_guard<std::mutex> lk(st.m);
        for (const Found &f : founds) {
            HttpUrl u;
            if (!parseHttpUrl(f.serviceUrl, u))
                continue;
            if (st.byAddress.size() >= 4096)
                st.byAddress.clear();
            st.byAddress[addressKey(u.host, u.port)] = f;
        }
    }
    if (records.size() > capacity)
        records.resize(capacity);
    return records;
}

} // namespace detail
} // namespace netsdk

/* ==== The ONVIF additions of the C interface ==== */

void H264_DVR_SetOnvifProbeAddresses(const char *sAddresses)
{
    using namespace netsdk::detail;
    std::vector<in_addr> list = parseAddressList(sAddresses);
    std::lock_guard<std::mutex> lk(probeTargetsLock());
    probeTargets() = list;
}

void H264_DVR_SetOnvifSearchLogin(const char *sUserName, const char *sPassword)
{
    using namespace netsdk::detail;
    SearchLogin &sl = searchLogin();
    std::lock_guard<std::mutex> lk(sl.m);
    sl.user = sUserName ? sUserName : "";
    sl.password = sPassword ? sPassword : "";
}
