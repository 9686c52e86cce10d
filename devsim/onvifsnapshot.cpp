/*
 * onvifsnapshot.cpp - the camera's snapshot over HTTP: the test card, behind the same HTTP Digest
 * check as the device service (a snapshot address carries no SOAP header to hold a token).
 */
#include "onvifanswer.h"
#include "onvifhttp.h"
#include "testcard.h"

#include <microhttpd.h>

#include <chrono>
#include <thread>

namespace devsim
{

OnvifReply OnvifHttp::snapshot(void *connection)
{
    auto *c = static_cast<MHD_Connection *>(connection);
    OnvifReply reply;
    reply.contentType = "text/plain";
    const HttpAuth auth = digestAuth(connection);
    if (auth != HttpAuth::Valid) {
        service_.device().noteOnvifRequest(auth == HttpAuth::Invalid);
        reply.httpStatus = 401;
        reply.digestChallenge = true;
        reply.staleNonce = auth == HttpAuth::Stale;
        reply.body = "authentication required\n";
        return reply;
    }
    service_.device().noteOnvifRequest(false);
    const char *profile = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "profile");
    const std::string token = profile ? profile : "Profile_1";
    if (token != "Profile_1" && token != "Profile_2") {
        reply.httpStatus = 404;
        reply.body = "no such profile\n";
        return reply;
    }
    const Snapshot shot = takeSnapshot(service_.device(), 0);
    // A slow camera holds its whole HTTP face, as a busy single-threaded camera does.
    if (shot.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(shot.delayMs));
    if (!shot.available) {
        reply.httpStatus = 404;
        reply.body = "no snapshot on this device\n";
        return reply;
    }
    if (shot.bytes.empty()) {
        reply.httpStatus = 500;
        reply.body = "the picture could not be made\n";
        return reply;
    }
    // A faulty camera labels its error page as a picture too: the client must look at the bytes.
    reply.contentType = "image/jpeg";
    reply.body = shot.bytes;
    return reply;
}

} // namespace devsim
