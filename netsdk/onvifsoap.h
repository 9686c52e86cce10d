/*
 * onvifsoap.h - what the ONVIF side's files share: the state of searches and logins, the HTTP request,
 * the SOAP call and its authentication, and the record helpers. Internal to the SDK.
 */
#pragma once

#include "curllib.h"
#include "onvifclient.h"
#include "onvifwire.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace netsdk
{
namespace detail
{
namespace onvifsoap
{

using namespace onvif;

/* Each identifying call during a search waits at most this long (and never past the search). */
constexpr int kIdentifyCallMs = 2000;
constexpr int kIdentifyThreads = 16;

/* A UsernameToken's Created is checked by the device against its own clock: we say its time. */
constexpr long kMaxClockOffset = 20L * 365 * 86400;

struct Found {
    std::string serviceUrl;
    std::string mac;
};

/* What searches found, and the credentials of the last login per device (an address change
 * without a login handle needs them). */
struct OnvifState {
    std::mutex m;
    std::map<std::string, Found> byAddress; /* "ip:port" */
    struct Known {
        std::string serviceUrl, user, password;
        long clockOffset = 0;
        bool httpDigest = false;
        std::string interfaceToken;
    };
    std::map<std::string, Known> byMac;
};

OnvifState &state();

std::string addressKey(const std::string &ip, uint16_t port);

/* The library for one request: every call below is made only after this has given one. */
const CurlLib &curl();

struct HttpReply {
    CURLcode curl = CURLE_OK;
    long status = 0;
    std::string body;
    bool tooBig = false;
    bool digestOffered = false;
};

size_t collect(char *p, size_t size, size_t n, void *user);

struct CurlFree {
    void operator()(CURL *c) const { curl().easy_cleanup(c); }
};

struct SlistFree {
    void operator()(curl_slist *l) const { curl().slist_free_all(l); }
};

/* The options every request of ours has: plain HTTP to the address given, no proxy from the
 * environment, no redirects, an overall deadline. */
void baseOptions(CURL *c, const std::string &url, int waitMs);

HttpReply httpPost(const std::string &url, const std::string &body, const char *action, int waitMs,
                   const std::string *digestUser, const std::string *digestPassword);

long curlError(const HttpReply &r);

long faultError(const Fault &f);

std::string randomNonce();

/* How a call authenticates. */
struct Auth {
    const std::string *user = nullptr;
    const std::string *password = nullptr;
    long clockOffset = 0;
    bool *httpDigest = nullptr; /* in: what we know; out: what the device wanted */
};

/* One SOAP call. Returns 0 with the reply body, or an SDK error code. */
long soapCall(const std::string &url, const char *action, const Element &body, const Auth *auth, int waitMs,
              std::string &reply);

template <class Parse> long parsed(ReplyStatus st, const Fault &fault, Parse)
{
    if (st == ReplyStatus::Fault)
        return faultError(fault);
    if (st == ReplyStatus::Malformed)
        return NETSDK_ERR_PROTOCOL;
    return 0;
}

long callGetSystemDateAndTime(const std::string &url, int waitMs, DateTime &dt);

long callGetDeviceInformation(const std::string &url, const Auth *auth, int waitMs, DeviceInformation &info);

long callGetNetworkInterfaces(const std::string &url, const Auth *auth, int waitMs,
                              std::vector<NetworkInterface> &list);

/* A call whose answer carries nothing we read: only success or the fault matters. */
long callSimple(const std::string &url, const char *action, const char *response, const Element &body,
                const Auth *auth, int waitMs);

/* The interface a device is reached on: the one holding the address we talk to, else the first. */
const NetworkInterface *pickInterface(const std::vector<NetworkInterface> &list, const std::string &ip);

void putText(char *field, size_t size, const std::string &text);

bool putIPv4(uint8_t out[4], const std::string &dotted);

void putMask(uint8_t out[4], int prefix);

int prefixOf(const uint8_t mask[4]);

/* The MAC a device's endpoint reference carries when it follows the common urn:uuid form whose last
 * group is the MAC; used only when the device will not tell us its interfaces before a login. */
std::string macFromEndpoint(const std::string &endpoint);

long clockOffsetOf(const DateTime &dt);

} // namespace onvifsoap
} // namespace detail
} // namespace netsdk
