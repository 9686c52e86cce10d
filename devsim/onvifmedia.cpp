/*
 * onvifmedia.cpp - the simulated camera's media service: one video source, a main and a sub profile
 * (H.264), their snapshot and stream addresses. The snapshot is served by the HTTP layer; the stream
 * address is announced only (no RTSP server runs).
 */
#include "onvifanswer.h"

#include "device.h"
#include "testcard.h"

namespace devsim
{

using namespace onvifanswer;

namespace
{

const char kSourceToken[] = "VideoSource_1";
const char kSourceConfigToken[] = "VideoSourceConfig_1";
constexpr int kSourceWidth = 1920, kSourceHeight = 1080, kFrameRate = 25;

struct MediaProfile {
    const char *token, *name, *encoderToken;
    int width, height, bitrate;
    int rtspChannel; ///< the stream path's channel number
};
const MediaProfile kProfiles[] = {
    {"Profile_1", "MainStream", "VideoEncoder_1", 1920, 1080, 4096, 101},
    {"Profile_2", "SubStream", "VideoEncoder_2", 640, 360, 512, 102},
};

const MediaProfile *profileByToken(const std::string &token)
{
    for (const MediaProfile &p : kProfiles)
        if (token == p.token)
            return &p;
    return nullptr;
}

void writeSourceConfiguration(XmlWriter &w, const char *element)
{
    w.open(element);
    w.attribute("token", kSourceConfigToken);
    w.element("tt:Name", "VideoSourceConfig");
    w.element("tt:UseCount", num(int64_t(sizeof kProfiles / sizeof kProfiles[0])));
    w.element("tt:SourceToken", kSourceToken);
    w.open("tt:Bounds");
    w.attribute("x", "0");
    w.attribute("y", "0");
    w.attribute("width", num(kSourceWidth));
    w.attribute("height", num(kSourceHeight));
    w.close();
    w.close();
}

void writeEncoderConfiguration(XmlWriter &w, const char *element, const MediaProfile &p)
{
    w.open(element);
    w.attribute("token", p.encoderToken);
    w.element("tt:Name", p.name);
    w.element("tt:UseCount", "1");
    w.element("tt:Encoding", "H264");
    w.open("tt:Resolution");
    w.element("tt:Width", num(p.width));
    w.element("tt:Height", num(p.height));
    w.close();
    w.element("tt:Quality", "4");
    w.open("tt:RateControl");
    w.element("tt:FrameRateLimit", num(kFrameRate));
    w.element("tt:EncodingInterval", "1");
    w.element("tt:BitrateLimit", num(p.bitrate));
    w.close();
    w.open("tt:H264");
    w.element("tt:GovLength", num(2 * kFrameRate));
    w.element("tt:H264Profile", "Main");
    w.close();
    w.open("tt:Multicast");
    w.open("tt:Address");
    w.element("tt:Type", "IPv4");
    w.element("tt:IPv4Address", "0.0.0.0");
    w.close();
    w.element("tt:Port", "0");
    w.element("tt:TTL", "1");
    w.element("tt:AutoStart", "false");
    w.close();
    w.element("tt:SessionTimeout", "PT60S");
    w.close();
}

void writeProfile(XmlWriter &w, const char *element, const MediaProfile &p)
{
    w.open(element);
    w.attribute("token", p.token);
    w.attribute("fixed", "true");
    w.element("tt:Name", p.name);
    writeSourceConfiguration(w, "tt:VideoSourceConfiguration");
    writeEncoderConfiguration(w, "tt:VideoEncoderConfiguration", p);
    w.close();
}

void writeMediaUri(XmlWriter &w, const std::string &uri)
{
    w.open("trt:MediaUri");
    w.element("tt:Uri", uri);
    w.element("tt:InvalidAfterConnect", "false");
    w.element("tt:InvalidAfterReboot", "false");
    w.element("tt:Timeout", "PT0S");
    w.close();
}

OnvifReply noProfile(const std::string &token)
{
    return soapFault(true, {"ter:InvalidArgVal", "ter:NoProfile"}, "no profile \"" + token + "\"");
}

} // namespace

namespace onvifanswer
{

const char *mediaServicePath()
{
    return "/onvif/media_service";
}

const char *snapshotPath()
{
    return "/onvif/snapshot";
}

std::string mediaServiceUri(const std::string &ip, uint16_t port)
{
    return "http://" + ip + ":" + std::to_string(port) + mediaServicePath();
}

} // namespace onvifanswer

OnvifReply OnvifService::answerMedia(const SoapRequest &req, const std::string &ip, uint16_t port)
{
    const XmlNode &in = req.operation;
    const std::string &op = in.name;
    Answer a;
    XmlWriter &w = a.w;

    if (op == "GetProfiles") {
        w.open("trt:GetProfilesResponse");
        for (const MediaProfile &p : kProfiles)
            writeProfile(w, "trt:Profiles", p);
        w.close();
        return a.done();
    }
    if (op == "GetProfile") {
        const std::string token = in.textAt({"ProfileToken"});
        const MediaProfile *p = profileByToken(token);
        if (!p)
            return noProfile(token);
        w.open("trt:GetProfileResponse");
        writeProfile(w, "trt:Profile", *p);
        w.close();
        return a.done();
    }
    if (op == "GetVideoSources") {
        w.open("trt:GetVideoSourcesResponse");
        w.open("trt:VideoSources");
        w.attribute("token", kSourceToken);
        w.element("tt:Framerate", num(kFrameRate));
        w.open("tt:Resolution");
        w.element("tt:Width", num(kSourceWidth));
        w.element("tt:Height", num(kSourceHeight));
        w.close();
        w.close();
        w.close();
        return a.done();
    }
    if (op == "GetVideoSourceConfigurations") {
        w.open("trt:GetVideoSourceConfigurationsResponse");
        writeSourceConfiguration(w, "trt:Configurations");
        w.close();
        return a.done();
    }
    if (op == "GetVideoEncoderConfigurations") {
        w.open("trt:GetVideoEncoderConfigurationsResponse");
        for (const MediaProfile &p : kProfiles)
            writeEncoderConfiguration(w, "trt:Configurations", p);
        w.close();
        return a.done();
    }
    if (op == "GetSnapshotUri") {
        const std::string token = in.textAt({"ProfileToken"});
        if (!profileByToken(token))
            return noProfile(token);
        if (device_.spec().faults.snapshot == "none")
            return soapFault(false, {"ter:ActionNotSupported"}, "this device takes no snapshots");
        w.open("trt:GetSnapshotUriResponse");
        // A rogue camera points the station elsewhere (with its credentials, if it follows).
        const std::string host = device_.spec().faults.snapshot == "otherHost" ? "127.0.0.99" : ip;
        writeMediaUri(w,
                      "http://" + host + ":" + std::to_string(port) + snapshotPath() + "?profile=" + token);
        w.close();
        return a.done();
    }
    if (op == "GetStreamUri") {
        const std::string token = in.textAt({"ProfileToken"});
        const MediaProfile *p = profileByToken(token);
        if (!p)
            return noProfile(token);
        const std::string stream = in.textAt({"StreamSetup", "Stream"});
        const std::string transport = in.textAt({"StreamSetup", "Transport", "Protocol"});
        if ((stream != "RTP-Unicast" && stream != "RTP-Multicast") ||
            (transport != "RTSP" && transport != "UDP" && transport != "TCP" && transport != "HTTP"))
            return soapFault(true, {"ter:InvalidArgVal", "ter:InvalidStreamSetup"},
                             "unsupported stream setup");
        if (stream == "RTP-Multicast")
            return soapFault(true, {"ter:InvalidArgVal", "ter:InvalidStreamSetup"}, "no multicast streaming");
        w.open("trt:GetStreamUriResponse");
        writeMediaUri(w, "rtsp://" + ip + ":554/Streaming/Channels/" + std::to_string(p->rtspChannel));
        w.close();
        return a.done();
    }
    if (op == "GetServiceCapabilities") {
        w.open("trt:GetServiceCapabilitiesResponse");
        w.open("trt:Capabilities");
        w.attribute("SnapshotUri", device_.spec().faults.snapshot == "none" ? "false" : "true");
        w.attribute("Rotation", "false");
        w.open("trt:ProfileCapabilities");
        w.attribute("MaximumNumberOfProfiles", num(int64_t(sizeof kProfiles / sizeof kProfiles[0])));
        w.close();
        w.open("trt:StreamingCapabilities");
        w.attribute("RTPMulticast", "false");
        w.attribute("RTP_TCP", "true");
        w.attribute("RTP_RTSP_TCP", "true");
        w.close();
        w.close();
        w.close();
        return a.done();
    }
    return soapFault(false, {"ter:ActionNotSupported"}, op + " is not offered by this device");
}

} // namespace devsim
