/*
 * onvifdevice.cpp - an ONVIF login and the device service behind the configuration, control and
 * address calls.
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

std::shared_ptr<OnvifSession> findOnvifSession(long handle)
{
    Sdk &s = sdk();
    std::lock_guard<std::mutex> lk(s.m);
    auto it = s.onvifSessions.find(handle);
    return it == s.onvifSessions.end() ? nullptr : it->second;
}

std::string onvifServiceAt(const char *ip, uint16_t port)
{
    if (!ip)
        return std::string();
    OnvifState &st = state();
    std::lock_guard<std::mutex> lk(st.m);
    auto it = st.byAddress.find(addressKey(ip, port));
    return it == st.byAddress.end() ? std::string() : it->second.serviceUrl;
}

long onvifLogin(const std::string &serviceUrl, const char *ip, uint16_t port, const std::string &user,
                const std::string &password, H264_DVR_DEVICEINFO *lpInfo, int *error, int waitMs)
{
    auto fail = [&](int code, long last) -> long {
        if (error)
            *error = code;
        setError(last);
        return 0;
    };
    auto callFail = [&](long e) -> long {
        if (e == NETSDK_ERR_NETWORK)
            return fail(0, NETSDK_ERR_NETWORK);
        return fail(int(e), e);
    };
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    auto sess = std::make_shared<OnvifSession>();
    sess->serviceUrl = serviceUrl;
    std::strncpy(sess->ip, ip, sizeof sess->ip - 1);
    sess->port = port;
    sess->user = user;
    sess->password = password;

    /* The clock first: the token's Created must be the device's time, however far off it is. */
    DateTime dt;
    long e = callGetSystemDateAndTime(serviceUrl, std::max(1, remainingMs(deadline)), dt);
    if (e == NETSDK_ERR_NETWORK || e == NETSDK_ERR_TIMEOUT)
        return callFail(e);
    sess->clockOffset = e == 0 ? clockOffsetOf(dt) : 0;

    bool digest = false;
    Auth auth{&sess->user, &sess->password, sess->clockOffset, &digest};
    DeviceInformation info;
    e = callGetDeviceInformation(serviceUrl, &auth, std::max(1, remainingMs(deadline)), info);
    if (e != 0)
        return callFail(e);
    sess->httpDigest = digest;
    std::vector<NetworkInterface> nics;
    std::string mac;
    e = callGetNetworkInterfaces(serviceUrl, &auth, std::max(1, remainingMs(deadline)), nics);
    if (e == NETSDK_ERR_NETWORK || e == NETSDK_ERR_TIMEOUT)
        return callFail(e);
    if (const NetworkInterface *n = e == 0 ? pickInterface(nics, ip) : nullptr) {
        mac = n->mac;
        sess->interfaceToken = n->token;
    }

    H264_DVR_DEVICEINFO out;
    std::memset(&out, 0, sizeof out);
    putText(out.sSoftWareVersion, sizeof out.sSoftWareVersion, info.firmware);
    putText(out.sSerialNumber, sizeof out.sSerialNumber, info.serial);
    /* The hardware a package is checked against: the device's hardware ID, or its model when the
     * device has no hardware ID. */
    putText(out.sHardWare, sizeof out.sHardWare, info.hardwareId.empty() ? info.model : info.hardwareId);
    putText(out.sModel, sizeof out.sModel, info.model);
    out.DeviceType = NETSDK_ONVIF_LOGIN_TYPE;
    out.Protocol = NETSDK_PROTOCOL_ONVIF;

    Sdk &s = sdk();
    {
        std::lock_guard<std::mutex> lk(s.m);
        if (s.refs == 0)
            return fail(NETSDK_ERR_NOT_INIT, NETSDK_ERR_NOT_INIT);
        sess->handle = nextLoginHandle(s);
        s.onvifSessions[sess->handle] = sess;
    }
    if (!mac.empty()) {
        OnvifState &st = state();
        std::lock_guard<std::mutex> lk(st.m);
        if (st.byMac.size() >= 4096)
            st.byMac.clear();
        st.byMac[mac] = OnvifState::Known{
            serviceUrl, user, password, sess->clockOffset, sess->httpDigest, sess->interfaceToken};
    }
    if (lpInfo)
        *lpInfo = out;
    if (error)
        *error = 0;
    return sess->handle;
}

long onvifLogout(long handle)
{
    std::shared_ptr<OnvifSession> sess;
    {
        Sdk &s = sdk();
        std::lock_guard<std::mutex> lk(s.m);
        auto it = s.onvifSessions.find(handle);
        if (it == s.onvifSessions.end())
            return 0;
        sess = it->second;
        s.onvifSessions.erase(it);
    }
    sess->closed = true;
    return 1;
}

namespace
{

Auth authOf(const std::shared_ptr<OnvifSession> &s)
{
    return Auth{&s->user, &s->password, s->clockOffset, nullptr};
}

Element dateTimeElement(const char *name, std::time_t t)
{
    std::tm tm{};
    gmtime_r(&t, &tm);
    Element e(Ns::Schema, name);
    Element &d = e.add(Element(Ns::Schema, "Date"));
    d.add(Element(Ns::Schema, "Year", std::to_string(tm.tm_year + 1900)));
    d.add(Element(Ns::Schema, "Month", std::to_string(tm.tm_mon + 1)));
    d.add(Element(Ns::Schema, "Day", std::to_string(tm.tm_mday)));
    Element &tt = e.add(Element(Ns::Schema, "Time"));
    tt.add(Element(Ns::Schema, "Hour", std::to_string(tm.tm_hour)));
    tt.add(Element(Ns::Schema, "Minute", std::to_string(tm.tm_min)));
    tt.add(Element(Ns::Schema, "Second", std::to_string(tm.tm_sec)));
    return e;
}

long setDateAndTime(const std::shared_ptr<OnvifSession> &s, const std::string &tz, std::time_t utc,
                    int waitMs)
{
    Element body(Ns::Device, "SetSystemDateAndTime");
    body.add(Element(Ns::Device, "DateTimeType", "Manual"));
    body.add(Element(Ns::Device, "DaylightSavings", "false"));
    if (!tz.empty())
        body.add(Element(Ns::Device, "TimeZone")).add(Element(Ns::Schema, "TZ", tz));
    Element when = dateTimeElement("UTCDateTime", utc);
    when.ns = Ns::Device;
    body.add(when);
    const Auth a = authOf(s);
    return callSimple(s->serviceUrl, "SetSystemDateAndTime", "SetSystemDateAndTimeResponse", body, &a,
                      waitMs);
}

int32_t le32(const char *p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v; /* the records are little-endian, as this host */
}

} // namespace

long onvifSetConfig(const std::shared_ptr<OnvifSession> &s, unsigned long command, const char *in,
                    unsigned long inSize, int waitMs)
{
    if (s->upgrading)
        return NETSDK_ERR_BUSY;
    const Auth a = authOf(s);
    switch (command) {
    case NETSDK_CFG_RESET: {
        if (inSize != 11)
            return NETSDK_ERR_PARAM;
        Element body(Ns::Device, "SetSystemFactoryDefault");
        body.add(Element(Ns::Device, "FactoryDefault", "Soft"));
        return callSimple(s->serviceUrl, "SetSystemFactoryDefault", "SetSystemFactoryDefaultResponse", body,
                          &a, waitMs);
    }
    case NETSDK_CFG_SYSTIME:
    case NETSDK_CFG_SYSTIME_V2: {
        if (inSize != 32 || !in)
            return NETSDK_ERR_PARAM;
        std::tm tm{};
        tm.tm_year = le32(in) - 1900;
        tm.tm_mon = le32(in + 4) - 1;
        tm.tm_mday = le32(in + 8);
        tm.tm_hour = le32(in + 16);
        tm.tm_min = le32(in + 20);
        tm.tm_sec = le32(in + 24);
        if (tm.tm_year < 70 || tm.tm_year > 300 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 ||
            tm.tm_mday > 31 || tm.tm_hour < 0 || tm.tm_hour > 23 || tm.tm_min < 0 || tm.tm_min > 59 ||
            tm.tm_sec < 0 || tm.tm_sec > 60)
            return NETSDK_ERR_PARAM;
        const std::time_t utc = timegm(&tm);
        /* The device keeps its zone: only its clock is set. */
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        DateTime dt;
        long e = callGetSystemDateAndTime(s->serviceUrl, waitMs, dt);
        if (e != 0)
            return e;
        return setDateAndTime(s, dt.tz, utc, std::max(1, remainingMs(deadline)));
    }
    case NETSDK_CFG_TIMEZONE: {
        if (inSize != 8 || !in)
            return NETSDK_ERR_PARAM;
        const int32_t minutes = le32(in);
        if (minutes < -24 * 60 || minutes > 24 * 60)
            return NETSDK_ERR_PARAM;
        /* The zone alone: the device's clock is written back as it reads now. */
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        DateTime dt;
        long e = callGetSystemDateAndTime(s->serviceUrl, waitMs, dt);
        if (e != 0)
            return e;
        std::time_t utc;
        if (!dt.toEpoch(utc))
            utc = std::time(nullptr) + s->clockOffset;
        return setDateAndTime(s, posixZone(minutes), utc, std::max(1, remainingMs(deadline)));
    }
    default:
        return NETSDK_ERR_ONVIF_UNSUPPORTED;
    }
}

long onvifGetConfig(const std::shared_ptr<OnvifSession> &s, unsigned long command, char *out,
                    unsigned long outSize, unsigned long *returned, int waitMs)
{
    if (s->upgrading)
        return NETSDK_ERR_BUSY;
    if (command != NETSDK_CFG_NET_COMMON)
        return NETSDK_ERR_ONVIF_UNSUPPORTED;
    const Auth a = authOf(s);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    std::vector<NetworkInterface> nics;
    if (long e = callGetNetworkInterfaces(s->serviceUrl, &a, waitMs, nics))
        return e;
    const NetworkInterface *n = pickInterface(nics, s->ip);
    if (!n)
        return NETSDK_ERR_PROTOCOL;
    SDK_NET_BLOCK block;
    std::memset(&block, 0, sizeof block);
    putIPv4(block.HostIP, n->address.empty() ? std::string(s->ip) : n->address);
    putMask(block.Submask, n->prefixLength);
    putText(block.sMac, sizeof block.sMac, n->mac);
    block.NetValues[1] = s->port;
    std::string reply;
    if (soapCall(s->serviceUrl, "GetNetworkDefaultGateway", Element(Ns::Device, "GetNetworkDefaultGateway"),
                 &a, std::max(1, remainingMs(deadline)), reply) == 0) {
        Fault f;
        std::string gw;
        if (parseDefaultGateway(reply.data(), reply.size(), gw, f) == ReplyStatus::Ok)
            putIPv4(block.Gateway, gw);
    }
    const unsigned long n144 = 144;
    if (outSize < n144)
        return NETSDK_ERR_BUFFER;
    std::memcpy(out, &block, n144);
    if (returned)
        *returned = n144;
    return 1;
}

long onvifControl(const std::shared_ptr<OnvifSession> &s, int type, int waitMs)
{
    if (s->upgrading)
        return NETSDK_ERR_BUSY;
    if (type != 0)
        return NETSDK_ERR_ONVIF_UNSUPPORTED;
    const Auth a = authOf(s);
    return callSimple(s->serviceUrl, "SystemReboot", "SystemRebootResponse",
                      Element(Ns::Device, "SystemReboot"), &a, waitMs);
}

long onvifSetNet(const SDK_NET_BLOCK &block, int waitMs)
{
    const std::string mac = normalMac(proto::fieldText(block.sMac, sizeof block.sMac));
    OnvifState::Known k;
    {
        OnvifState &st = state();
        std::lock_guard<std::mutex> lk(st.m);
        auto it = st.byMac.find(mac);
        if (mac.empty())
            return NETSDK_ERR_NO_DEVICE;
        if (it == st.byMac.end()) {
            /* A camera a search found but nobody logged in to: it does not hear our own address
             * change, so a broadcast would only time out, which reads as a change made. */
            for (const auto &found : st.byAddress)
                if (normalMac(found.second.mac) == mac)
                    return NETSDK_ERR_HANDLE;
            return NETSDK_ERR_NO_DEVICE;
        }
        k = it->second;
    }
    char ip[INET_ADDRSTRLEN] = {}, gw[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, block.HostIP, ip, sizeof ip);
    inet_ntop(AF_INET, block.Gateway, gw, sizeof gw);
    const int prefix = prefixOf(block.Submask);
    if (prefix <= 0 || prefix >= 32 || k.interfaceToken.empty())
        return NETSDK_ERR_PARAM;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    bool digest = k.httpDigest;
    Auth a{&k.user, &k.password, k.clockOffset, &digest};
    Element body(Ns::Device, "SetNetworkInterfaces");
    body.add(Element(Ns::Device, "InterfaceToken", k.interfaceToken));
    Element &ni = body.add(Element(Ns::Device, "NetworkInterface"));
    ni.add(Element(Ns::Schema, "Enabled", "true"));
    Element &v4 = ni.add(Element(Ns::Schema, "IPv4"));
    v4.add(Element(Ns::Schema, "Enabled", "true"));
    Element &manual = v4.add(Element(Ns::Schema, "Manual"));
    manual.add(Element(Ns::Schema, "Address", ip));
    manual.add(Element(Ns::Schema, "PrefixLength", std::to_string(prefix)));
    v4.add(Element(Ns::Schema, "DHCP", "false"));
    /* The gateway first: once the address moves, the old one no longer answers. */
    Element gwBody(Ns::Device, "SetNetworkDefaultGateway");
    gwBody.add(Element(Ns::Device, "IPv4Address", gw));
    long e = callSimple(k.serviceUrl, "SetNetworkDefaultGateway", "SetNetworkDefaultGatewayResponse", gwBody,
                        &a, waitMs);
    if (e != 0)
        return e;
    e = callSimple(k.serviceUrl, "SetNetworkInterfaces", "SetNetworkInterfacesResponse", body, &a,
                   std::max(1, remainingMs(deadline)));
    if (e != 0)
        return e;
    /* Known at its new address from now on. */
    HttpUrl u;
    if (parseHttpUrl(k.serviceUrl, u)) {
        const std::string moved = "http://" + std::string(ip) + ":" + std::to_string(u.port) + u.path;
        OnvifState &st = state();
        std::lock_guard<std::mutex> lk(st.m);
        st.byAddress.erase(addressKey(u.host, u.port));
        st.byAddress[addressKey(ip, u.port)] = Found{moved, mac};
        st.byMac[mac].serviceUrl = moved;
    }
    return 1;
}

void onvifEndSession(const std::shared_ptr<OnvifSession> &sess)
{
    Sdk &s = sdk();
    {
        std::lock_guard<std::mutex> lk(s.m);
        auto it = s.onvifSessions.find(sess->handle);
        if (it != s.onvifSessions.end() && it->second == sess)
            s.onvifSessions.erase(it);
    }
    sess->closed = true;
}

void onvifForget()
{
    OnvifState &st = state();
    std::lock_guard<std::mutex> lk(st.m);
    st.byAddress.clear();
    st.byMac.clear();
}
} // namespace detail
} // namespace netsdk
