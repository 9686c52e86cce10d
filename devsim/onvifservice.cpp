/*
 * onvifservice.cpp - the simulated device's ONVIF device service: authentication, dispatch and uploads.
 */
#include "onvifanswer.h"

#include "device.h"
#include "fileutil.h"

#include "netsdk/netsdk.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace devsim
{

using namespace onvifanswer;

OnvifService::OnvifService(Device &device, std::function<bool(const std::string &)> addressFree)
    : device_(device), addressFree_(std::move(addressFree))
{
}

bool OnvifService::isPreAuth(const std::string &operation)
{
    for (const char *op : kPreAuth)
        if (operation == op)
            return true;
    return false;
}

const char *OnvifService::uploadPrefix()
{
    return "/onvif/firmware/";
}

OnvifReply OnvifService::handle(const std::string &contentType, const std::string &body, HttpAuth httpAuth,
                                const std::string &ip, uint16_t port)
{
    const DeviceSpec &spec = device_.spec();
    if (body.empty() && httpAuth != HttpAuth::Valid) {
        // HTTP clients open a Digest exchange with an empty POST and send the body once challenged.
        OnvifReply r = soapFault(true, {"ter:NotAuthorized"}, "Sender not Authorized");
        r.httpStatus = 401;
        r.digestChallenge = true;
        r.staleNonce = httpAuth == HttpAuth::Stale;
        return r;
    }
    std::vector<MimePart> parts;
    const std::string *soapText = &body;
    if (lower(contentType).rfind("multipart/related", 0) == 0) {
        if (!splitMultipart(contentType, body, &parts))
            return soapFault(true, {"ter:InvalidArgVal"}, "malformed multipart body");
        // The root part is the one "start" names, else the first.
        const std::string start = stripAngles(headerParam(contentType, "start"));
        soapText = &parts.front().body;
        for (const MimePart &p : parts)
            if (!start.empty() && p.contentId == start)
                soapText = &p.body;
    }
    SoapRequest req;
    std::string error;
    if (!parseSoap(soapText->data(), soapText->size(), &req, &error))
        return soapFault(true, {"ter:WellFormed"}, error);

    const std::string op = req.operation.name;
    if (!isPreAuth(op)) {
        // A device that wants HTTP Digest ignores a UsernameToken; the others take either.
        bool ok = httpAuth == HttpAuth::Valid;
        TokenCheck check = TokenCheck::Missing;
        if (!ok && !spec.httpDigest && req.token.present) {
            check = tokens_.check(req.token, spec.user, spec.password, device_.clockNow());
            ok = check == TokenCheck::Ok;
        }
        if (!ok) {
            device_.noteOnvifRequest(true);
            OnvifReply r = soapFault(true, {"ter:NotAuthorized"}, "Sender not Authorized");
            if (spec.httpDigest || (!req.token.present && httpAuth == HttpAuth::None) ||
                httpAuth == HttpAuth::Stale || httpAuth == HttpAuth::Invalid) {
                r.httpStatus = 401;
                r.digestChallenge = true;
                r.staleNonce = httpAuth == HttpAuth::Stale;
            }
            if (check != TokenCheck::Missing)
                std::fprintf(stderr, "devsim %s: ONVIF %s refused: %s\n", spec.mac.c_str(), op.c_str(),
                             tokenCheckName(check));
            return r;
        }
    }
    device_.noteOnvifRequest(false);
    for (const std::string &f : spec.faults.soapFault)
        if (f == "*" || f == op)
            return soapFault(false, {"ter:Action"}, "the device failed to carry out " + op);
    return dispatch(req, parts, ip, port);
}
OnvifReply OnvifService::dispatch(const SoapRequest &req, const std::vector<MimePart> &parts,
                                  const std::string &ip, uint16_t port)
{
    if (req.operation.ns == kMediaNs)
        return answerMedia(req, ip, port);
    if (req.operation.ns != ns::kDevice)
        return soapFault(false, {"ter:ActionNotSupported"}, "no such service on this device");
    if (req.operation.name.compare(0, 3, "Get") == 0)
        return answerQuery(req, ip, port);
    return answerCommand(req, parts, ip, port);
}

bool OnvifService::uploadExpected(const std::string &path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = uploads_.find(path);
    return it != uploads_.end() && it->second >= device_.clockNow();
}

OnvifReply OnvifService::finishUpload(const std::string &path, const std::string &scratchPath)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!uploads_.erase(path)) {
            OnvifReply r;
            r.httpStatus = 404;
            r.contentType = "text/plain";
            r.body = "no upload expected here\n";
            ::unlink(scratchPath.c_str());
            return r;
        }
    }
    return burnAndRestart(scratchPath);
}

OnvifReply OnvifService::burnAndRestart(const std::string &packagePath)
{
    std::string error;
    const int32_t code = device_.burnPackage(packagePath, &error);
    OnvifReply r;
    r.contentType = "text/plain";
    if (code != 0) {
        std::fprintf(stderr, "devsim %s: package refused (%d): %s\n", device_.mac().c_str(), code,
                     error.c_str());
        // A package the device will not burn is the sender's fault; the text says why.
        r.httpStatus = 415;
        r.body = "package refused: " + error + "\n";
        return r;
    }
    r.body = "package accepted\n";
    r.after = OnvifReply::After::Restart;
    r.awayMs = device_.spec().upgradeMs + device_.spec().rebootMs;
    return r;
}

} // namespace devsim
