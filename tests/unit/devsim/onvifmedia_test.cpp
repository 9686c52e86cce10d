// The simulated camera's media service and its picture, without sockets: the profiles, the
// snapshot and stream addresses, the scopes it reports, and the test card under each fault.

#include "device.h"
#include "jpegcheck.h"
#include "onvifservice.h"
#include "onvifxml.h"
#include "testcard.h"
#include "testfiles.h"
#include "wsdiscovery.h"

#include <gtest/gtest.h>

#include <chrono>

using devsim::Device;
using devsim::DeviceSpec;
using devsim::HttpAuth;
using devsim::OnvifReply;
using devsim::OnvifService;
using devsim::XmlNode;

namespace
{

DeviceSpec cameraSpec()
{
    DeviceSpec d;
    d.ip = "127.0.7.1";
    d.mac = "00:12:34:56:78:9a";
    d.hostName = "cam-west";
    d.serial = "9f3c0a51d27e4b68";
    d.user = "admin";
    d.password = "secret";
    d.protocol = devsim::Protocol::Onvif;
    return d;
}

std::string envelope(const std::string &body)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
           "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>" +
           body + "</s:Body></s:Envelope>";
}

XmlNode bodyOf(const OnvifReply &r)
{
    XmlNode root;
    std::string error;
    EXPECT_TRUE(devsim::parseXml(r.body.data(), r.body.size(), &root, &error)) << error << "\n" << r.body;
    const XmlNode *body = root.child("Body");
    return body && !body->children.empty() ? body->children.front() : XmlNode();
}

std::string faultCode(const OnvifReply &r)
{
    const XmlNode b = bodyOf(r);
    if (b.name != "Fault")
        return std::string();
    const XmlNode *code = b.child("Code");
    std::string last;
    while (code && (code = code->child("Subcode")))
        last = code->textAt({"Value"});
    return last;
}

class Camera
{
public:
    explicit Camera(const DeviceSpec &s) : device(s, dir.path())
    {
        std::string error;
        EXPECT_TRUE(device.init(&error)) << error;
    }
    OnvifReply call(const std::string &body, HttpAuth auth = HttpAuth::Valid)
    {
        return service.handle("application/soap+xml", envelope(body), auth, device.ip(), 8080);
    }
    devsimtest::TempDir dir;
    Device device;
    OnvifService service{device, [](const std::string &) { return true; }};
};

TEST(OnvifMedia, ProfilesSourcesAndAddresses)
{
    Camera cam(cameraSpec());
    const XmlNode profiles = bodyOf(cam.call("<trt:GetProfiles/>"));
    ASSERT_EQ(profiles.name, "GetProfilesResponse");
    std::vector<std::string> tokens;
    for (const XmlNode &p : profiles.children) {
        tokens.push_back(p.attributes.at("token"));
        // Every profile runs on the one video source the camera reports.
        EXPECT_EQ(p.textAt({"VideoSourceConfiguration", "SourceToken"}), "VideoSource_1");
        EXPECT_EQ(p.textAt({"VideoEncoderConfiguration", "Encoding"}), "H264");
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"Profile_1", "Profile_2"}));
    const XmlNode sources = bodyOf(cam.call("<trt:GetVideoSources/>"));
    ASSERT_EQ(sources.children.size(), 1u);
    EXPECT_EQ(sources.children[0].attributes.at("token"), "VideoSource_1");
    EXPECT_EQ(sources.children[0].textAt({"Resolution", "Width"}), "1920");

    struct Case {
        const char *what;
        std::string body;
        HttpAuth auth;
        int status;
        const char *fault; ///< innermost subcode, or "" for an answer
        const char *uri;   ///< the answered MediaUri/Uri
    };
    const std::string rtsp =
        "<trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP"
        "</tt:Protocol></tt:Transport></trt:StreamSetup>";
    const Case cases[] = {
        {"snapshot of the main profile",
         "<trt:GetSnapshotUri><trt:ProfileToken>Profile_1</trt:ProfileToken></trt:GetSnapshotUri>",
         HttpAuth::Valid, 200, "", "http://127.0.7.1:8080/onvif/snapshot?profile=Profile_1"},
        {"snapshot of an unknown profile",
         "<trt:GetSnapshotUri><trt:ProfileToken>nope</trt:ProfileToken></trt:GetSnapshotUri>",
         HttpAuth::Valid, 400, "ter:NoProfile", ""},
        {"snapshot address without credentials",
         "<trt:GetSnapshotUri><trt:ProfileToken>Profile_1</trt:ProfileToken></trt:GetSnapshotUri>",
         HttpAuth::None, 401, "ter:NotAuthorized", ""},
        {"stream of the sub profile",
         "<trt:GetStreamUri>" + rtsp + "<trt:ProfileToken>Profile_2</trt:ProfileToken></trt:GetStreamUri>",
         HttpAuth::Valid, 200, "", "rtsp://127.0.7.1:554/Streaming/Channels/102"},
        {"multicast stream",
         "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Multicast</"
         "tt:Stream><tt:Transport><tt:Protocol>UDP"
         "</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>Profile_1</trt:ProfileToken></"
         "trt:GetStreamUri>",
         HttpAuth::Valid, 400, "ter:InvalidStreamSetup", ""},
        {"stream without a setup",
         "<trt:GetStreamUri><trt:ProfileToken>Profile_1</trt:ProfileToken></trt:GetStreamUri>",
         HttpAuth::Valid, 400, "ter:InvalidStreamSetup", ""},
        {"an operation the camera lacks", "<trt:GetOSDs/>", HttpAuth::Valid, 500, "ter:ActionNotSupported",
         ""},
    };
    for (const Case &c : cases) {
        const OnvifReply r = cam.call(c.body, c.auth);
        EXPECT_EQ(r.httpStatus, c.status) << c.what << "\n" << r.body;
        EXPECT_EQ(faultCode(r), c.fault) << c.what;
        if (*c.uri) {
            EXPECT_EQ(bodyOf(r).textAt({"MediaUri", "Uri"}), c.uri) << c.what;
        }
    }
}

TEST(OnvifMedia, DeviceServiceListsTheMediaServiceAndTheAnnouncedScopes)
{
    Camera cam(cameraSpec());
    const XmlNode caps = bodyOf(cam.call("<tds:GetCapabilities/>", HttpAuth::None));
    EXPECT_EQ(caps.textAt({"Capabilities", "Media", "XAddr"}), "http://127.0.7.1:8080/onvif/media_service");
    const XmlNode services =
        bodyOf(cam.call("<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability>"
                        "</tds:GetServices>",
                        HttpAuth::None));
    bool media = false;
    for (const XmlNode &s : services.children)
        if (s.textAt({"Namespace"}) == "http://www.onvif.org/ver10/media/wsdl")
            media = s.textAt({"XAddr"}) == "http://127.0.7.1:8080/onvif/media_service";
    EXPECT_TRUE(media);
    // What GetScopes reports is what the discovery answer announces, Profile S among them.
    std::vector<std::string> scopes;
    for (const XmlNode &s : bodyOf(cam.call("<tds:GetScopes/>")).children)
        scopes.push_back(s.textAt({"ScopeItem"}));
    EXPECT_EQ(scopes, devsim::deviceScopes(cam.device));
    for (const char *want :
         {"onvif://www.onvif.org/Profile/Streaming", "onvif://www.onvif.org/type/Network_Video_Transmitter",
          "onvif://www.onvif.org/location/"}) {
        bool found = false;
        for (const std::string &s : scopes)
            found = found || s.rfind(want, 0) == 0;
        EXPECT_TRUE(found) << want;
    }
}

// Whether any pixel of a rectangle is near white (the test card's text).
bool hasText(const jpegcheck::Picture &p, int x0, int y0, int x1, int y1)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (p.at(x, y)[0] > 200 && p.at(x, y)[1] > 200 && p.at(x, y)[2] > 200)
                return true;
    return false;
}

TEST(TestCard, EveryFaultGivesItsPicture)
{
    struct Case {
        const char *fault;
        bool available, decodes;
        size_t minBytes, maxBytes;
    };
    const Case cases[] = {
        {"", true, true, 2000, 200000},
        {"notJpeg", true, false, 1, 1000},
        {"tooLarge", true, true, devsim::kOversizeSnapshot, devsim::kOversizeSnapshot + 70000},
        {"none", false, false, 0, 0},
    };
    for (const Case &c : cases) {
        DeviceSpec s = cameraSpec();
        s.faults.snapshot = c.fault;
        Camera cam(s);
        const devsim::Snapshot shot = devsim::takeSnapshot(cam.device, 0);
        EXPECT_EQ(shot.available, c.available) << c.fault;
        EXPECT_GE(shot.bytes.size(), c.minBytes) << c.fault;
        EXPECT_LE(shot.bytes.size(), c.maxBytes) << c.fault;
        const jpegcheck::Picture p = jpegcheck::decode(shot.bytes);
        EXPECT_EQ(p.ok, c.decodes) << c.fault << ": " << p.error;
        if (p.ok) {
            EXPECT_EQ(p.width, 640);
            EXPECT_EQ(p.height, 360);
            // Colour bars above (the first grey, the last blue), text on black below.
            EXPECT_GT(p.at(40, 90)[0], 150);
            EXPECT_LT(p.at(620, 90)[0], 60);
            EXPECT_GT(p.at(620, 90)[2], 150);
            EXPECT_TRUE(hasText(p, 0, 180, 640, 360));
            EXPECT_FALSE(hasText(p, 400, 300, 640, 360)) << "nothing is drawn in the bottom right corner";
        }
    }
}

TEST(TestCard, ShowsWhichDeviceAndVersion)
{
    devsim::TestCardText a{"cam-west", "00:12:34:56:78:9a", "V1.0.0", "2026-12-14 01:00:00 UTC", 0};
    devsim::TestCardText b = a;
    b.firmware = "V1.0.1"; // a flash changed only the version: the picture must change
    devsim::TestCardText c = a;
    c.hostName = "cam-east";
    const std::string ja = devsim::testCardJpeg(a, 640, 360);
    EXPECT_NE(ja, devsim::testCardJpeg(b, 640, 360));
    EXPECT_NE(ja, devsim::testCardJpeg(c, 640, 360));
    EXPECT_EQ(ja, devsim::testCardJpeg(a, 640, 360));
    const jpegcheck::Picture big = jpegcheck::decode(devsim::testCardJpeg(a, 1920, 1080));
    ASSERT_TRUE(big.ok) << big.error;
    EXPECT_EQ(big.width, 1920);
    EXPECT_TRUE(devsim::testCardJpeg(a, 10, 10).empty());
    EXPECT_TRUE(devsim::testCardJpeg(a, 640, 100000).empty());
}

TEST(TestCard, NoneFaultAlsoRefusesTheSnapshotAddress)
{
    DeviceSpec s = cameraSpec();
    s.faults.snapshot = "none";
    s.faults.snapshotDelayMs = 1500;
    Camera cam(s);
    const OnvifReply r =
        cam.call("<trt:GetSnapshotUri><trt:ProfileToken>Profile_1</trt:ProfileToken></trt:GetSnapshotUri>");
    EXPECT_EQ(faultCode(r), "ter:ActionNotSupported");
    EXPECT_EQ(devsim::takeSnapshot(cam.device, 0).delayMs, 1500);
}

} // namespace
