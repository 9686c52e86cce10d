/*
 * onvifsoap.cpp - SOAP over HTTP (libcurl) for the ONVIF side: the request, the UsernameToken digest with
 * the device's clock offset, HTTP Digest where the device asks for it, and the calls a search and a
 * login share.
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
namespace onvifsoap
{

using namespace onvif;

OnvifState &state()
{
    static OnvifState *s = new OnvifState;
    return *s;
}

std::string addressKey(const std::string &ip, uint16_t port)
{
    return ip + ":" + std::to_string(port);
}

const CurlLib &curl()
{
    return *curlLib();
}

size_t collect(char *p, size_t size, size_t n, void *user)
{
    auto *r = static_cast<HttpReply *>(user);
    const size_t len = size * n;
    if (r->body.size() + len > kMaxReplyBytes) {
        r->tooBig = true;
        return 0; /* aborts the transfer */
    }
    r->body.append(p, len);
    return len;
}

void baseOptions(CURL *c, const std::string &url, int waitMs)
{
    curl().easy_setopt(c, CURLOPT_URL, url.c_str());
    curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl().easy_setopt(c, CURLOPT_PROXY, "");
    curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, long(std::max(1, waitMs)));
    curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, waitMs)));
}

HttpReply httpPost(const std::string &url, const std::string &body, const char *action, int waitMs,
                   const std::string *digestUser, const std::string *digestPassword)
{
    HttpReply r;
    if (!curlLib()) {
        r.curl = CURLE_FAILED_INIT;
        return r;
    }
    std::unique_ptr<CURL, CurlFree> c(curl().easy_init());
    if (!c) {
        r.curl = CURLE_FAILED_INIT;
        return r;
    }
    baseOptions(c.get(), url, waitMs);
    const std::string type = std::string("Content-Type: application/soap+xml; charset=utf-8; action=\"") +
                             nsUri(Ns::Device) + "/" + action + "\"";
    std::unique_ptr<curl_slist, SlistFree> headers(curl().slist_append(nullptr, type.c_str()));
    headers.reset(curl().slist_append(headers.release(), "Expect:"));
    curl().easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers.get());
    curl().easy_setopt(c.get(), CURLOPT_POSTFIELDS, body.data());
    curl().easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl().easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, collect);
    curl().easy_setopt(c.get(), CURLOPT_WRITEDATA, &r);
    if (digestUser && digestPassword) {
        /* Digest only: a device cannot talk us into sending the password in clear (Basic). */
        curl().easy_setopt(c.get(), CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST));
        curl().easy_setopt(c.get(), CURLOPT_USERNAME, digestUser->c_str());
        curl().easy_setopt(c.get(), CURLOPT_PASSWORD, digestPassword->c_str());
    }
    r.curl = curl().easy_perform(c.get());
    curl().easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &r.status);
    long avail = 0;
    curl().easy_getinfo(c.get(), CURLINFO_HTTPAUTH_AVAIL, &avail);
    r.digestOffered = (avail & CURLAUTH_DIGEST) != 0;
    return r;
}

long curlError(const HttpReply &r)
{
    if (r.tooBig)
        return NETSDK_ERR_PROTOCOL;
    switch (r.curl) {
    case CURLE_OK:
        return 0;
    case CURLE_OPERATION_TIMEDOUT:
        return NETSDK_ERR_TIMEOUT;
    case CURLE_WRITE_ERROR:
        return NETSDK_ERR_PROTOCOL;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_COULDNT_CONNECT:
    default:
        return NETSDK_ERR_NETWORK;
    }
}

long faultError(const Fault &f)
{
    if (f.subcode == "NotAuthorized" || f.subcode == "FailedAuthentication" || f.subcode == "InvalidSecurity")
        return NETSDK_ERR_PASSWORD;
    if (f.subcode == "ActionNotSupported" || f.code == "ActionNotSupported")
        return NETSDK_ERR_NOT_SUPPORTED;
    return NETSDK_ERR_DEVICE_FAULT;
}

std::string randomNonce()
{
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1)
        return std::string();
    return std::string(reinterpret_cast<const char *>(b), sizeof b);
}

long soapCall(const std::string &url, const char *action, const Element &body, const Auth *auth, int waitMs,
              std::string &reply)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    bool digest = auth && auth->httpDigest && *auth->httpDigest;
    for (int attempt = 0; attempt < 2; ++attempt) {
        UsernameToken token;
        const bool wsse = auth && !digest;
        if (wsse) {
            token.user = *auth->user;
            token.password = *auth->password;
            token.nonce = randomNonce();
            if (token.nonce.empty())
                return NETSDK_ERR_LOGIN_OTHER;
            token.created = utcText(std::time(nullptr) + auth->clockOffset);
        }
        const std::string req = buildRequest(body, wsse ? &token : nullptr);
        const int left = remainingMs(deadline);
        if (left <= 0)
            return NETSDK_ERR_TIMEOUT;
        HttpReply r = httpPost(url, req, action, left, digest ? auth->user : nullptr,
                               digest ? auth->password : nullptr);
        if (long e = curlError(r))
            return e;
        /* A device that wants HTTP Digest answers 401 to a request that only carries the token. */
        if (r.status == 401 && auth && !digest && r.digestOffered) {
            digest = true;
            if (auth->httpDigest)
                *auth->httpDigest = true;
            continue;
        }
        if (r.status == 401)
            return auth ? NETSDK_ERR_PASSWORD : NETSDK_ERR_HANDLE;
        /* SOAP faults come with 400 or 500; anything else without a 200 is not SOAP. */
        if (r.status != 200 && r.status != 400 && r.status != 500)
            return NETSDK_ERR_PROTOCOL;
        reply = std::move(r.body);
        return 0;
    }
    return NETSDK_ERR_PASSWORD;
}

long callGetSystemDateAndTime(const std::string &url, int waitMs, DateTime &dt)
{
    std::string reply;
    if (long e = soapCall(url, "GetSystemDateAndTime", Element(Ns::Device, "GetSystemDateAndTime"), nullptr,
                          waitMs, reply))
        return e;
    Fault f;
    return parsed(parseSystemDateAndTime(reply.data(), reply.size(), dt, f), f, 0);
}

long callGetDeviceInformation(const std::string &url, const Auth *auth, int waitMs, DeviceInformation &info)
{
    std::string reply;
    if (long e = soapCall(url, "GetDeviceInformation", Element(Ns::Device, "GetDeviceInformation"), auth,
                          waitMs, reply))
        return e;
    Fault f;
    return parsed(parseDeviceInformation(reply.data(), reply.size(), info, f), f, 0);
}

long callGetNetworkInterfaces(const std::string &url, const Auth *auth, int waitMs,
                              std::vector<NetworkInterface> &list)
{
    std::string reply;
    if (long e = soapCall(url, "GetNetworkInterfaces", Element(Ns::Device, "GetNetworkInterfaces"), auth,
                          waitMs, reply))
        return e;
    Fault f;
    return parsed(parseNetworkInterfaces(reply.data(), reply.size(), list, f), f, 0);
}

long callSimple(const std::string &url, const char *action, const char *response, const Element &body,
                const Auth *auth, int waitMs)
{
    std::string reply;
    if (long e = soapCall(url, action, body, auth, waitMs, reply))
        return e;
    Fault f;
    return parsed(parseReply(reply.data(), reply.size(), response, f), f, 0);
}

const NetworkInterface *pickInterface(const std::vector<NetworkInterface> &list, const std::string &ip)
{
    for (const NetworkInterface &n : list)
        if (n.address == ip)
            return &n;
    return list.empty() ? nullptr : &list.front();
}

void putText(char *field, size_t size, const std::string &text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

bool putIPv4(uint8_t out[4], const std::string &dotted)
{
    in_addr a{};
    if (!isDottedIPv4(dotted) || inet_pton(AF_INET, dotted.c_str(), &a) != 1)
        return false;
    std::memcpy(out, &a, 4);
    return true;
}

void putMask(uint8_t out[4], int prefix)
{
    if (prefix < 0 || prefix > 32)
        return;
    uint32_t m = prefix == 0 ? 0 : htonl(0xffffffffu << (32 - prefix));
    std::memcpy(out, &m, 4);
}

int prefixOf(const uint8_t mask[4])
{
    uint32_t m;
    std::memcpy(&m, mask, 4);
    m = ntohl(m);
    int n = 0;
    while (n < 32 && (m & (0x80000000u >> n)))
        ++n;
    return (n == 32 || (m << n) == 0) ? n : -1;
}

std::string macFromEndpoint(const std::string &endpoint)
{
    const size_t dash = endpoint.rfind('-');
    if (endpoint.compare(0, 9, "urn:uuid:") != 0 || dash == std::string::npos)
        return std::string();
    return normalMac(endpoint.substr(dash + 1));
}

long clockOffsetOf(const DateTime &dt)
{
    std::time_t device;
    if (!dt.toEpoch(device))
        return 0;
    const long off = long(device - std::time(nullptr));
    return off > kMaxClockOffset || off < -kMaxClockOffset ? 0 : off;
}

} // namespace onvifsoap
} // namespace detail
} // namespace netsdk
