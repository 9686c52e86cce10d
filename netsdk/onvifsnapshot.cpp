/*
 * onvifsnapshot.cpp - a camera's picture through ONVIF: the media service's address, the first
 * profile's snapshot address, and the JPEG fetched with HTTP Digest. The picture comes only from the
 * host this login dialled: a camera that names another host is not followed (it could point the
 * station, and its password's digest, anywhere).
 */
#include "onvifsoap.h"

#include <memory>

namespace netsdk
{
namespace detail
{

using namespace onvifsoap;

namespace
{

struct Capped {
    std::string body;
    size_t cap = 0;
    bool tooBig = false;
};

size_t collectCapped(char *p, size_t size, size_t n, void *user)
{
    auto *c = static_cast<Capped *>(user);
    const size_t len = size * n;
    if (c->body.size() + len > c->cap) {
        c->tooBig = true;
        return 0; /* aborts the transfer */
    }
    c->body.append(p, len);
    return len;
}

/* Whether an address the camera gave is on the host this login dialled. */
bool sameHost(const std::string &url, const OnvifSession &s)
{
    HttpUrl u;
    return parseHttpUrl(url, u) && u.host == s.ip;
}

/* A camera that refuses a media call has no picture to give. */
long noPicture(long e)
{
    return e == NETSDK_ERR_NOT_SUPPORTED ? long(NETSDK_ERR_NO_PICTURE) : e;
}

long tooLarge(size_t cap)
{
    return cap >= proto::kMaxPicture ? long(NETSDK_ERR_PROTOCOL) : long(NETSDK_ERR_BUFFER);
}

} // namespace

long onvifSnapshot(const std::shared_ptr<OnvifSession> &s, size_t cap, int waitMs, std::string &picture)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    bool httpDigest = s->httpDigest;
    Auth auth;
    auth.user = &s->user;
    auth.password = &s->password;
    auth.clockOffset = s->clockOffset;
    auth.httpDigest = &httpDigest;
    std::string reply;
    Fault f;

    Element caps(Ns::Device, "GetCapabilities");
    caps.add(Element(Ns::Device, "Category", "Media"));
    if (long e = soapCall(s->serviceUrl, "GetCapabilities", caps, &auth, remainingMs(deadline), reply))
        return e;
    std::string mediaUrl;
    if (long e = parsed(parseMediaAddress(reply.data(), reply.size(), mediaUrl, f), f, 0))
        return noPicture(e);
    if (mediaUrl.empty())
        return NETSDK_ERR_NO_PICTURE;
    if (!sameHost(mediaUrl, *s))
        return NETSDK_ERR_PROTOCOL;

    if (long e = soapCall(mediaUrl, "GetProfiles", Element(Ns::Media, "GetProfiles"), &auth,
                          remainingMs(deadline), reply))
        return e;
    std::string token;
    if (long e = parsed(parseFirstProfile(reply.data(), reply.size(), token, f), f, 0))
        return noPicture(e);
    if (token.empty())
        return NETSDK_ERR_NO_PICTURE;

    Element ask(Ns::Media, "GetSnapshotUri");
    ask.add(Element(Ns::Media, "ProfileToken", token));
    if (long e = soapCall(mediaUrl, "GetSnapshotUri", ask, &auth, remainingMs(deadline), reply))
        return e;
    std::string uri;
    if (long e = parsed(parseMediaUri(reply.data(), reply.size(), "GetSnapshotUriResponse", uri, f), f, 0))
        return noPicture(e);
    if (!sameHost(uri, *s))
        return NETSDK_ERR_PROTOCOL;

    const int left = remainingMs(deadline);
    if (left <= 0)
        return NETSDK_ERR_TIMEOUT;
    if (!curlLib())
        return NETSDK_ERR_NOT_SUPPORTED;
    std::unique_ptr<CURL, CurlFree> c(curl().easy_init());
    if (!c)
        return NETSDK_ERR_NETWORK;
    Capped body;
    body.cap = cap;
    baseOptions(c.get(), uri, left);
    curl().easy_setopt(c.get(), CURLOPT_HTTPGET, 1L);
    /* Digest only: a camera cannot talk us into sending the password in clear (Basic). */
    curl().easy_setopt(c.get(), CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST));
    curl().easy_setopt(c.get(), CURLOPT_USERNAME, s->user.c_str());
    curl().easy_setopt(c.get(), CURLOPT_PASSWORD, s->password.c_str());
    /* A declared length beyond the cap is refused before the body; an undeclared one as it comes. */
    curl().easy_setopt(c.get(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t(cap));
    curl().easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, collectCapped);
    curl().easy_setopt(c.get(), CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl().easy_perform(c.get());
    long status = 0;
    curl().easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
    if (body.tooBig || rc == CURLE_FILESIZE_EXCEEDED)
        return tooLarge(cap);
    HttpReply r;
    r.curl = rc;
    if (long e = curlError(r))
        return e;
    if (status == 401)
        return NETSDK_ERR_PASSWORD;
    if (status == 404)
        return NETSDK_ERR_NO_PICTURE;
    if (status != 200)
        return NETSDK_ERR_DEVICE_FAULT;
    picture = std::move(body.body);
    return 0;
}

} // namespace detail
} // namespace netsdk
