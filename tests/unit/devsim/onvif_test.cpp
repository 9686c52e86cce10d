// The ONVIF face of a simulated device, without sockets: requests as clients send them, the
// answers and what the device then stored.

#include "device.h"
#include "onvifservice.h"
#include "onvifxml.h"
#include "testfiles.h"
#include "wsdiscovery.h"
#include "wssecurity.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <ctime>

using namespace devsimtest;
using devsim::Device;
using devsim::DeviceSpec;
using devsim::HttpAuth;
using devsim::OnvifReply;
using devsim::OnvifService;
using devsim::XmlNode;

namespace
{

const char kTds[] = "http://www.onvif.org/ver10/device/wsdl";
const char kDigestType[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";

std::string b64(const std::string &bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    out.resize(
        size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]),
                               reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()))));
    return out;
}

std::string isoTime(int64_t t, const char *fraction = ".000")
{
    const std::time_t tt = std::time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return std::string(buf) + fraction + "Z";
}

struct Token {
    std::string user = "admin", password = "secret", created, nonce = "0123456789abcdef";
    std::string type = kDigestType;
    std::string digest; ///< empty: computed from the fields above
};

std::string securityHeader(const Token &t)
{
    std::string digest = t.digest;
    if (digest.empty()) {
        const std::string in = t.nonce + t.created + t.password;
        unsigned char md[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char *>(in.data()), in.size(), md);
        digest = b64(std::string(reinterpret_cast<char *>(md), sizeof md));
    }
    return "<wsse:Security "
           "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
           "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
           "<wsse:UsernameToken><wsse:Username>" +
           t.user + "</wsse:Username><wsse:Password Type=\"" + t.type + "\">" + digest +
           "</wsse:Password><wsse:Nonce>" + b64(t.nonce) + "</wsse:Nonce><wsu:Created>" + t.created +
           "</wsu:Created></wsse:UsernameToken></wsse:Security>";
}

std::string envelope(const std::string &body, const std::string &header = std::string())
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
           "<s:Header>" +
           header + "</s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}

DeviceSpec onvifSpec()
{
    DeviceSpec d;
    d.ip = "127.0.7.1";
    d.mac = "00:12:34:56:78:9a";
    d.serial = "9f3c0a51d27e4b68";
    d.user = "admin";
    d.password = "secret";
    d.hardware = "IPC-X1";
    d.model = "Cam One";
    d.protocol = devsim::Protocol::Onvif;
    d.upgradeMs = 100;
    d.rebootMs = 200;
    return d;
}

/// The operation element of an answer (or the Fault), parsed.
XmlNode bodyOf(const OnvifReply &r)
{
    XmlNode root;
    std::string error;
    EXPECT_TRUE(devsim::parseXml(r.body.data(), r.body.size(), &root, &error)) << error << "\n" << r.body;
    const XmlNode *body = root.child("Body");
    return body && !body->children.empty() ? body->children.front() : XmlNode();
}

/// The innermost fault subcode ("ter:NotAuthorized"); empty when the answer is no fault.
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

class OnvifTest : public ::testing::Test
{
protected:
    void make(const DeviceSpec &s)
    {
        device = std::make_unique<Device>(s, dir.path());
        std::string error;
        ASSERT_TRUE(device->init(&error)) << error;
        service =
            std::make_unique<OnvifService>(*device, [this](const std::string &ip) { return ip != taken; });
    }
    OnvifReply call(const std::string &body, const std::string &header = std::string(),
                    HttpAuth auth = HttpAuth::None)
    {
        return service->handle("application/soap+xml", envelope(body, header), auth, device->ip(), 8080);
    }
    /// A call with a fresh, valid token made on the device's own clock.
    OnvifReply authed(const std::string &body)
    {
        Token t;
        t.created = isoTime(device->clockNow());
        t.nonce = "request nonce " + std::to_string(++nonces);
        return call(body, securityHeader(t));
    }
    Json::Value state() { return parse(readFile(dir / "00123456789a/state.json")); }

    TempDir dir;
    std::unique_ptr<Device> device;
    std::unique_ptr<OnvifService> service;
    std::string taken = "127.0.7.200";
    int nonces = 0;
};

TEST(OnvifSecurity, DigestOfAKnownTokenComputedElsewhere)
{
    // Nonce 01..10, created 2026-12-11T08:00:00.000Z, password "secret": the digest from Python's
    // hashlib, so a mistake shared by the device and this test's helpers still shows.
    devsim::UsernameToken t;
    t.present = true;
    t.user = "admin";
    t.passwordType = kDigestType;
    t.nonce = "AQIDBAUGBwgJCgsMDQ4PEA==";
    t.created = "2026-12-11T08:00:00.000Z";
    t.password = "M295r0kzSh/d/skpAZqMB7ziFlQ=";
    int64_t created = 0;
    ASSERT_TRUE(devsim::parseXsDateTime(t.created, &created));
    devsim::TokenChecker checker;
    EXPECT_EQ(checker.check(t, "admin", "secret", created + 10), devsim::TokenCheck::Ok);
    EXPECT_EQ(checker.check(t, "admin", "secret", created + 10), devsim::TokenCheck::Replayed);
    devsim::TokenChecker fresh;
    EXPECT_EQ(fresh.check(t, "admin", "secret2", created), devsim::TokenCheck::BadPassword);
}

TEST(OnvifSecurity, XsDateTimeForms)
{
    struct Case {
        const char *text;
        bool ok;
        int64_t seconds;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"2026-12-11T08:00:00.123Z", true, 1796976000},
        {"2026-12-11T16:00:00+08:00", true, 1796976000},
        {"2026-12-11T03:00:00-05:00", true, 1796976000},
        {"2026-12-11T08:00:00", true, 1796976000}, // no zone: taken as UTC
        {"2026-12-11 08:00:00Z", false, 0},
        {"2026-13-11T08:00:00Z", false, 0},
        {"2026-12-11T08:00:00.Z", false, 0},
        {"2026-12-11T08:00:00Zjunk", false, 0},
        {"", false, 0},
    };
    for (const Case &c : cases) {
        int64_t s = -1;
        EXPECT_EQ(devsim::parseXsDateTime(c.text, &s), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(s, c.seconds) << c.text;
        }
    }
}

TEST_F(OnvifTest, AuthenticationByTokenAndClock)
{
    DeviceSpec s = onvifSpec();
    s.faults.clockSkewSeconds = 3 * 3600; // the device runs three hours ahead
    make(s);
    const int64_t station = std::time(nullptr);
    const int64_t deviceClock = device->clockNow();
    ASSERT_NEAR(double(deviceClock - station), 3 * 3600.0, 2.0);
    struct Case {
        const char *what;
        Token token;
        bool withToken;
        int status;
        const char *fault;
    };
    auto tok = [](int64_t created, const char *password = "secret", const char *user = "admin") {
        Token t;
        t.created = isoTime(created);
        t.password = password;
        t.user = user;
        return t;
    };
    Token clear = tok(deviceClock);
    clear.type =
        "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordText";
    clear.digest = "secret";
    Token badNonce = tok(deviceClock);
    badNonce.nonce = "";
    const Case cases[] = {
        {"created on the device's clock", tok(deviceClock), true, 200, ""},
        {"created on the station's clock (not corrected for the offset)", tok(station), true, 400,
         "ter:NotAuthorized"},
        {"inside the window", tok(deviceClock - 200), true, 200, ""},
        {"beyond the window", tok(deviceClock + 400), true, 400, "ter:NotAuthorized"},
        {"wrong password", tok(deviceClock, "wrong"), true, 400, "ter:NotAuthorized"},
        {"wrong user", tok(deviceClock, "secret", "root"), true, 400, "ter:NotAuthorized"},
        {"password in clear", clear, true, 400, "ter:NotAuthorized"},
        {"no nonce", badNonce, true, 400, "ter:NotAuthorized"},
        {"no credentials at all: challenge", Token(), false, 401, "ter:NotAuthorized"},
    };
    int n = 0;
    for (const Case &c : cases) {
        Token t = c.token;
        t.nonce += std::to_string(++n); // every case its own nonce
        const OnvifReply r =
            call("<tds:GetDeviceInformation/>", c.withToken ? securityHeader(t) : std::string());
        EXPECT_EQ(r.httpStatus, c.status) << c.what;
        EXPECT_EQ(faultCode(r), c.fault) << c.what;
        EXPECT_EQ(r.digestChallenge, c.status == 401) << c.what;
    }
    // Sent again, an accepted request is refused: its nonce was seen.
    Token again = tok(deviceClock);
    again.nonce = "replayed-nonce";
    EXPECT_EQ(call("<tds:GetDeviceInformation/>", securityHeader(again)).httpStatus, 200);
    EXPECT_EQ(faultCode(call("<tds:GetDeviceInformation/>", securityHeader(again))), "ter:NotAuthorized");
    EXPECT_EQ(state()["counts"]["onvifAuthFailed"].asInt(), 8); // seven refused cases and the replay
}

TEST_F(OnvifTest, PreAuthOperationsNeedNoCredentialsAndTellTheClock)
{
    DeviceSpec s = onvifSpec();
    s.faults.clockSkewSeconds = -7200;
    s.posixTz = "CET-1CEST,M3.5.0,M10.5.0/3";
    make(s);
    for (const char *op : {"GetSystemDateAndTime", "GetCapabilities", "GetServices", "GetHostname"}) {
        const OnvifReply r = call("<tds:" + std::string(op) + "/>");
        EXPECT_EQ(r.httpStatus, 200) << op << "\n" << r.body;
        EXPECT_EQ(bodyOf(r).name, std::string(op) + "Response") << op;
    }
    const XmlNode t = bodyOf(call("<tds:GetSystemDateAndTime/>"));
    const XmlNode *utc = t.find({"SystemDateAndTime", "UTCDateTime"});
    ASSERT_NE(utc, nullptr);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ",
                  std::stoi(utc->textAt({"Date", "Year"})), std::stoi(utc->textAt({"Date", "Month"})),
                  std::stoi(utc->textAt({"Date", "Day"})), std::stoi(utc->textAt({"Time", "Hour"})),
                  std::stoi(utc->textAt({"Time", "Minute"})), std::stoi(utc->textAt({"Time", "Second"})));
    int64_t reported = 0;
    ASSERT_TRUE(devsim::parseXsDateTime(text, &reported));
    EXPECT_NEAR(double(reported - std::time(nullptr)), -7200.0, 2.0);
    EXPECT_EQ(t.textAt({"SystemDateAndTime", "TimeZone", "TZ"}), "CET-1CEST,M3.5.0,M10.5.0/3");
    // Everything else asks who is calling.
    EXPECT_EQ(call("<tds:SystemReboot/>").httpStatus, 401);
    // An HTTP client opening a Digest exchange (an empty POST) is challenged here too.
    EXPECT_TRUE(
        service->handle("application/soap+xml", "", HttpAuth::None, device->ip(), 8080).digestChallenge);
    EXPECT_EQ(state()["counts"]["reboot"].asInt(), 0);
}

TEST_F(OnvifTest, DeviceThatWantsHttpDigestIgnoresTheToken)
{
    DeviceSpec s = onvifSpec();
    s.httpDigest = true;
    make(s);
    struct Case {
        const char *what;
        bool token;
        HttpAuth auth;
        int status;
        bool stale;
    };
    const Case cases[] = {
        {"valid token alone", true, HttpAuth::None, 401, false},
        {"valid digest", false, HttpAuth::Valid, 200, false},
        {"wrong digest", false, HttpAuth::Invalid, 401, false},
        {"expired digest nonce", false, HttpAuth::Stale, 401, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        Token t;
        t.created = isoTime(device->clockNow());
        t.nonce += std::to_string(++n);
        const OnvifReply r =
            call("<tds:GetDeviceInformation/>", c.token ? securityHeader(t) : std::string(), c.auth);
        EXPECT_EQ(r.httpStatus, c.status) << c.what;
        EXPECT_EQ(r.digestChallenge, c.status == 401) << c.what;
        EXPECT_EQ(r.staleNonce, c.stale) << c.what;
    }
    // HTTP clients open a Digest exchange with an empty POST: it gets the challenge, not a fault.
    const OnvifReply opening =
        service->handle("application/soap+xml", "", HttpAuth::None, device->ip(), 8080);
    EXPECT_EQ(opening.httpStatus, 401);
    EXPECT_TRUE(opening.digestChallenge);
}

TEST_F(OnvifTest, IdentityAndNetwork)
{
    make(onvifSpec());
    const XmlNode info = bodyOf(authed("<tds:GetDeviceInformation/>"));
    EXPECT_EQ(info.textAt({"Manufacturer"}), "General");
    EXPECT_EQ(info.textAt({"Model"}), "Cam One");
    EXPECT_EQ(info.textAt({"FirmwareVersion"}), onvifSpec().version);
    EXPECT_EQ(info.textAt({"SerialNumber"}), "9f3c0a51d27e4b68");
    EXPECT_EQ(info.textAt({"HardwareId"}), "IPC-X1");
    const XmlNode net = bodyOf(authed("<tds:GetNetworkInterfaces/>"));
    EXPECT_EQ(net.textAt({"NetworkInterfaces", "Info", "HwAddress"}), "00:12:34:56:78:9a");
    EXPECT_EQ(net.textAt({"NetworkInterfaces", "IPv4", "Config", "Manual", "Address"}), "127.0.7.1");
    EXPECT_EQ(net.textAt({"NetworkInterfaces", "IPv4", "Config", "Manual", "PrefixLength"}), "8");
    EXPECT_EQ(bodyOf(authed("<tds:GetNetworkDefaultGateway/>")).textAt({"NetworkGateway", "IPv4Address"}),
              "127.0.0.1");
}

TEST_F(OnvifTest, ValuesAreEscapedInAnswers)
{
    DeviceSpec s = onvifSpec();
    s.model = "A&B <cam> \"x\"";
    s.hostName = "</tt:Name><evil/>";
    make(s);
    EXPECT_EQ(bodyOf(authed("<tds:GetDeviceInformation/>")).textAt({"Model"}), "A&B <cam> \"x\"");
    EXPECT_EQ(bodyOf(call("<tds:GetHostname/>")).textAt({"HostnameInformation", "Name"}),
              "</tt:Name><evil/>");
}

TEST_F(OnvifTest, Jobs)
{
    make(onvifSpec());
    struct Case {
        const char *what;
        std::string body;
        int status;
        const char *fault;
        OnvifReply::After after;
        std::string moveTo;
    };
    const auto none = OnvifReply::After::None;
    const std::string manual2030 =
        "<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType>"
        "<tds:DaylightSavings>false</tds:DaylightSavings>"
        "<tds:TimeZone><tt:TZ>EST5EDT,M3.2.0,M11.1.0</tt:TZ></tds:TimeZone>"
        "<tds:UTCDateTime><tt:Date><tt:Year>2030</tt:Year><tt:Month>1</tt:Month>"
        "<tt:Day>2</tt:Day></tt:Date><tt:Time><tt:Hour>3</tt:Hour><tt:Minute>4</tt:Minute>"
        "<tt:Second>5</tt:Second></tt:Time></tds:UTCDateTime></tds:SetSystemDateAndTime>";
    auto setTime = [](const std::string &tz, const std::string &date) {
        return "<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType>"
               "<tds:DaylightSavings>false</tds:DaylightSavings><tds:TimeZone><tt:TZ>" +
               tz + "</tt:TZ></tds:TimeZone><tds:UTCDateTime><tt:Date>" + date +
               "</tt:Date><tt:Time><tt:Hour>0</tt:Hour><tt:Minute>0</tt:Minute><tt:Second>0</tt:Second></"
               "tt:Time>"
               "</tds:UTCDateTime></tds:SetSystemDateAndTime>";
    };
    auto setIp = [](const std::string &ip, const std::string &prefix) {
        return "<tds:SetNetworkInterfaces><tds:InterfaceToken>eth0</tds:InterfaceToken><tds:NetworkInterface>"
               "<tt:Enabled>true</tt:Enabled><tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Manual><tt:Address>" +
               ip + "</tt:Address><tt:PrefixLength>" + prefix +
               "</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP></tt:IPv4></tds:NetworkInterface>"
               "</tds:SetNetworkInterfaces>";
    };
    const std::string date = "<tt:Year>2031</tt:Year><tt:Month>2</tt:Month><tt:Day>28</tt:Day>";
    const Case cases[] = {
        {"clock and zone", manual2030, 200, "", none, ""},
        {"zone file name is no POSIX TZ", setTime("Europe/Berlin", date), 400, "ter:InvalidTimeZone", none,
         ""},
        {"no such day", setTime("UTC0", "<tt:Year>2031</tt:Year><tt:Month>2</tt:Month><tt:Day>31</tt:Day>"),
         400, "ter:InvalidDateTime", none, ""},
        {"hour out of range",
         "<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType><tds:DaylightSavings>false"
         "</tds:DaylightSavings><tds:UTCDateTime><tt:Date>" +
             date +
             "</tt:Date><tt:Time><tt:Hour>24</tt:Hour><tt:Minute>0</tt:Minute><tt:Second>0</tt:Second>"
             "</tt:Time></tds:UTCDateTime></tds:SetSystemDateAndTime>",
         400, "ter:InvalidDateTime", none, ""},
        {"gateway",
         "<tds:SetNetworkDefaultGateway><tds:IPv4Address>127.0.0.254</tds:IPv4Address>"
         "</tds:SetNetworkDefaultGateway>",
         200, "", none, ""},
        {"address off loopback", setIp("10.0.0.5", "8"), 400, "ter:InvalidIPv4Address", none, ""},
        {"address of another device", setIp(taken, "8"), 400, "ter:InvalidIPv4Address", none, ""},
        {"prefix out of range", setIp("127.0.9.9", "33"), 400, "ter:InvalidIPv4Address", none, ""},
        {"new address", setIp("127.0.9.9", "16"), 200, "", OnvifReply::After::Move, "127.0.9.9"},
        {"hard factory default",
         "<tds:SetSystemFactoryDefault><tds:FactoryDefault>Hard</tds:FactoryDefault>"
         "</tds:SetSystemFactoryDefault>",
         500, "ter:ActionNotSupported", none, ""},
        {"soft factory default",
         "<tds:SetSystemFactoryDefault><tds:FactoryDefault>Soft</tds:FactoryDefault>"
         "</tds:SetSystemFactoryDefault>",
         200, "", none, ""},
        {"reboot", "<tds:SystemReboot/>", 200, "", OnvifReply::After::Reboot, ""},
        {"operation the device lacks", "<tds:GetUsers/>", 500, "ter:ActionNotSupported", none, ""},
        {"another service's operation", "<tptz:GetNodes xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"/>",
         500, "ter:ActionNotSupported", none, ""},
    };
    for (const Case &c : cases) {
        const OnvifReply r = authed(c.body);
        EXPECT_EQ(r.httpStatus, c.status) << c.what << "\n" << r.body;
        EXPECT_EQ(faultCode(r), c.fault) << c.what;
        EXPECT_EQ(int(r.after), int(c.after)) << c.what;
        EXPECT_EQ(r.moveTo, c.moveTo) << c.what;
        if (std::string(c.what) == "clock and zone") {
            // Read back before the reset below puts the zone back.
            const XmlNode t = bodyOf(call("<tds:GetSystemDateAndTime/>"));
            EXPECT_EQ(t.textAt({"SystemDateAndTime", "UTCDateTime", "Date", "Year"}), "2030") << t.text;
            EXPECT_EQ(t.textAt({"SystemDateAndTime", "TimeZone", "TZ"}), "EST5EDT,M3.2.0,M11.1.0");
            EXPECT_EQ(state()["posixTz"].asString(), "EST5EDT,M3.2.0,M11.1.0");
        }
    }
    const Json::Value st = state();
    EXPECT_EQ(st["gateway"].asString(), "127.0.0.254");
    EXPECT_EQ(st["mask"].asString(), "255.255.0.0");
    EXPECT_EQ(st["counts"]["ipChange"].asInt(), 1);
    EXPECT_EQ(st["counts"]["reset"].asInt(), 1);
    EXPECT_EQ(st["counts"]["reboot"].asInt(), 1);
    EXPECT_EQ(st["posixTz"].asString(), onvifSpec().posixTz); // the soft reset's doing
    EXPECT_EQ(st["counts"]["timeWrite"].asInt(), 1);          // refused writes change nothing
}

TEST_F(OnvifTest, SoapFaultFaultRefusesAndChangesNothing)
{
    DeviceSpec s = onvifSpec();
    s.faults.soapFault = {"SystemReboot"};
    make(s);
    const OnvifReply r = authed("<tds:SystemReboot/>");
    EXPECT_EQ(r.httpStatus, 500);
    EXPECT_EQ(faultCode(r), "ter:Action");
    EXPECT_EQ(int(r.after), int(OnvifReply::After::None));
    EXPECT_EQ(state()["counts"]["reboot"].asInt(), 0);
    EXPECT_EQ(authed("<tds:GetDeviceInformation/>").httpStatus, 200); // only the named operation fails
}

std::string nested(int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<a>";
    for (int i = 0; i < depth; ++i)
        s += "</a>";
    return s;
}

TEST_F(OnvifTest, MalformedRequestsAreRefused)
{
    make(onvifSpec());
    struct Case {
        const char *what;
        std::string text;
    };
    const Case cases[] = {
        {"not XML", "hello"},
        {"SOAP 1.1",
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
         "<tds:GetSystemDateAndTime xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"/></s:Body>"
         "</s:Envelope>"},
        {"no body", "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"/>"},
        {"document type with entities",
         "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><tds:GetHostname "
         "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">&b;</tds:GetHostname></s:Body></s:Envelope>"},
        {"too deep", envelope(nested(40))},
    };
    for (const Case &c : cases) {
        const OnvifReply r =
            service->handle("application/soap+xml", c.text, HttpAuth::None, device->ip(), 8080);
        EXPECT_EQ(r.httpStatus, 400) << c.what << "\n" << r.body;
        EXPECT_EQ(faultCode(r), "ter:WellFormed") << c.what;
    }
}

class OnvifFirmwareTest : public OnvifTest
{
protected:
    std::string package(const std::string &hardware, const std::string &version)
    {
        const std::string desc = "{\"Hardware\":\"" + hardware + "\",\"Version\":\"" + version +
                                 "\",\"BuildDate\":\"2026-11-30\",\"UpgradeCommand\":[{\"Command\":\"Burn\","
                                 "\"FileName\":\"romfs.img\"}]}";
        const std::string path = dir / ("pkg-" + version + ".zip");
        EXPECT_TRUE(makeZip(path, {{"InstallDesc", desc}, {"romfs.img", std::string(4096, 'r')}}));
        return readFile(path);
    }
    /// StartFirmwareUpgrade, then the upload as the HTTP layer hands it over.
    OnvifReply upload(const std::string &bytes, std::string *path = nullptr)
    {
        const XmlNode start = bodyOf(authed("<tds:StartFirmwareUpgrade/>"));
        const std::string uri = start.textAt({"UploadUri"});
        const std::string prefix = "http://" + device->ip() + ":8080";
        EXPECT_EQ(uri.compare(0, prefix.size(), prefix), 0) << uri;
        const std::string p = uri.substr(prefix.size());
        if (path)
            *path = p;
        EXPECT_TRUE(service->uploadExpected(p));
        const std::string scratch = device->newUpgradeScratchPath();
        writeFile(scratch, bytes);
        return service->finishUpload(p, scratch);
    }
};

TEST_F(OnvifFirmwareTest, UploadThenRestartWithThePackagesVersion)
{
    make(onvifSpec());
    const XmlNode start = bodyOf(authed("<tds:StartFirmwareUpgrade/>"));
    EXPECT_EQ(start.textAt({"ExpectedDownTime"}), "PT1S"); // upgradeMs + rebootMs, rounded up
    struct Case {
        const char *what;
        std::string hardware;
        int status;
        const char *versionAfter;
    };
    const Case cases[] = {
        {"package for another hardware", "HI3520D-NVR", 415, nullptr},
        {"package for this hardware", "IPC-X1", 200, "V9.1"},
        {"package for this model", "Cam One", 200, "V9.1"},
    };
    for (const Case &c : cases) {
        std::string path;
        const OnvifReply r = upload(package(c.hardware, "V9.1"), &path);
        EXPECT_EQ(r.httpStatus, c.status) << c.what << ": " << r.body;
        EXPECT_EQ(device->version(), c.versionAfter ? c.versionAfter : onvifSpec().version) << c.what;
        EXPECT_EQ(int(r.after), int(c.status == 200 ? OnvifReply::After::Restart : OnvifReply::After::None));
        EXPECT_EQ(r.awayMs, c.status == 200 ? 300 : 0) << c.what;
        // An upload URI serves one upload.
        EXPECT_FALSE(service->uploadExpected(path)) << c.what;
        EXPECT_EQ(service->finishUpload(path, device->newUpgradeScratchPath()).httpStatus, 404) << c.what;
    }
    EXPECT_EQ(bodyOf(authed("<tds:GetDeviceInformation/>")).textAt({"FirmwareVersion"}), "V9.1");
    EXPECT_EQ(state()["lastUpgrade"]["result"].asInt(), 0);
    EXPECT_EQ(state()["buildDate"].asString(), "2026-11-30");
}

TEST_F(OnvifFirmwareTest, KeepVersionFaultAcceptsAndStaysOld)
{
    DeviceSpec s = onvifSpec();
    s.faults.keepVersion = true;
    make(s);
    EXPECT_EQ(upload(package("IPC-X1", "V9.1")).httpStatus, 200);
    EXPECT_EQ(device->version(), s.version);
}

TEST_F(OnvifFirmwareTest, OlderDeviceTakesThePackageInTheRequest)
{
    DeviceSpec s = onvifSpec();
    s.httpUpgrade = false;
    make(s);
    EXPECT_EQ(faultCode(authed("<tds:StartFirmwareUpgrade/>")), "ter:ActionNotSupported");
    Token t;
    t.created = isoTime(device->clockNow());
    const std::string soap =
        envelope("<tds:UpgradeSystemFirmware><tds:Firmware><xop:Include "
                 "xmlns:xop=\"http://www.w3.org/2004/08/xop/include\" href=\"cid:fw@devsim\"/>"
                 "</tds:Firmware></tds:UpgradeSystemFirmware>",
                 securityHeader(t));
    const std::string type =
        "multipart/related; type=\"application/xop+xml\"; boundary=\"b1\"; start=\"<root>\"";
    auto mtom = [&](const std::string &pkg) {
        return "--b1\r\nContent-Type: application/xop+xml\r\nContent-ID: <root>\r\n\r\n" + soap +
               "\r\n--b1\r\nContent-Type: application/octet-stream\r\nContent-ID: <fw@devsim>\r\n\r\n" + pkg +
               "\r\n--b1--\r\n";
    };
    const OnvifReply wrong =
        service->handle(type, mtom(package("OTHER", "V9.2")), HttpAuth::None, device->ip(), 8080);
    EXPECT_EQ(faultCode(wrong), "ter:InvalidFirmware") << wrong.body;
    EXPECT_EQ(device->version(), s.version);
    t.nonce = "second nonce";
    t.created = isoTime(device->clockNow());
    const std::string soap2 =
        envelope("<tds:UpgradeSystemFirmware><tds:Firmware><xop:Include "
                 "xmlns:xop=\"http://www.w3.org/2004/08/xop/include\" href=\"cid:fw@devsim\"/>"
                 "</tds:Firmware></tds:UpgradeSystemFirmware>",
                 securityHeader(t));
    const std::string body =
        "--b1\r\nContent-Type: application/xop+xml\r\nContent-ID: <root>\r\n\r\n" + soap2 +
        "\r\n--b1\r\nContent-Type: application/octet-stream\r\nContent-ID: <fw@devsim>\r\n\r\n" +
        package("IPC-X1", "V9.2") + "\r\n--b1--\r\n";
    const OnvifReply ok = service->handle(type, body, HttpAuth::None, device->ip(), 8080);
    EXPECT_EQ(ok.httpStatus, 200) << ok.body;
    EXPECT_EQ(int(ok.after), int(OnvifReply::After::Restart));
    EXPECT_EQ(device->version(), "V9.2");
}

TEST(OnvifDiscovery, ProbesAsClientsSendThem)
{
    TempDir dir;
    Device device(onvifSpec(), dir.path());
    const std::vector<std::string> scopes = devsim::deviceScopes(device);
    const std::string head =
        "<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Header><wsa:MessageID "
        "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">urn:uuid:42</wsa:MessageID>"
        "</Header><Body><Probe xmlns=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
        "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" "
        "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">";
    const std::string tail = "</Probe></Body></Envelope>";
    struct Case {
        const char *what;
        std::string text;
        bool parses;
        bool matches;
    };
    const Case cases[] = {
        {"video transmitter, empty scopes",
         head + "<Types>dn:NetworkVideoTransmitter</Types><Scopes/>" + tail, true, true},
        {"device type", head + "<Types>tds:Device</Types>" + tail, true, true},
        {"no types", head + tail, true, true},
        {"type of another namespace", head + "<Types>tds:NetworkVideoTransmitter</Types>" + tail, true,
         false},
        {"printer", head + "<Types xmlns:p=\"urn:printers\">p:Printer</Types>" + tail, true, false},
        {"undeclared prefix", head + "<Types>x:NetworkVideoTransmitter</Types>" + tail, false, false},
        {"hardware scope", head + "<Scopes>onvif://www.onvif.org/hardware/Cam%20One</Scopes>" + tail, true,
         true},
        {"scope prefix on a segment", head + "<Scopes>onvif://www.onvif.org/hardware</Scopes>" + tail, true,
         true},
        {"scope prefix inside a segment", head + "<Scopes>onvif://www.onvif.org/hard</Scopes>" + tail, true,
         false},
        {"other hardware", head + "<Scopes>onvif://www.onvif.org/hardware/X</Scopes>" + tail, true, false},
        {"an answer, not a probe",
         "<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Body><ProbeMatches "
         "xmlns=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"/></Body></Envelope>",
         false, false},
    };
    for (const Case &c : cases) {
        devsim::Probe p;
        std::string error;
        EXPECT_EQ(devsim::parseProbe(c.text.data(), c.text.size(), &p, &error), c.parses)
            << c.what << ": " << error;
        if (c.parses) {
            EXPECT_EQ(devsim::probeMatches(p, scopes), c.matches) << c.what;
        }
    }
    // The answer relates to the probe and names the device's service and identity.
    devsim::Probe p;
    std::string error;
    const std::string probe = head + tail;
    ASSERT_TRUE(devsim::parseProbe(probe.data(), probe.size(), &p, &error));
    const std::string answer =
        devsim::probeMatchesMessage(p, device, "http://127.0.7.1:8080/onvif/device_service");
    XmlNode root;
    ASSERT_TRUE(devsim::parseXml(answer.data(), answer.size(), &root, &error)) << error;
    EXPECT_EQ(root.textAt({"Header", "RelatesTo"}), "urn:uuid:42");
    const XmlNode *m = root.find({"Body", "ProbeMatches", "ProbeMatch"});
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->textAt({"XAddrs"}), "http://127.0.7.1:8080/onvif/device_service");
    EXPECT_EQ(m->textAt({"EndpointReference", "Address"}), "urn:uuid:5f5a69c2-e0ae-504f-829b-00123456789a");
    EXPECT_NE(m->textAt({"Scopes"}).find("onvif://www.onvif.org/hardware/Cam%20One"), std::string::npos);
    EXPECT_NE(m->textAt({"Scopes"}).find("onvif://www.onvif.org/name/General"), std::string::npos);
}

TEST(OnvifTimeZone, PosixTzForms)
{
    struct Case {
        const char *tz;
        bool ok;
        int64_t east;
    };
    const Case cases[] = {
        {"CST-8", true, 8 * 3600},
        {"UTC0", true, 0},
        {"EST5EDT,M3.2.0,M11.1.0", true, -5 * 3600},
        {"<+0545>-5:45", true, 5 * 3600 + 45 * 60},
        {"IST-5:30", true, 5 * 3600 + 30 * 60},
        {"Europe/Berlin", false, 0},
        {":Europe/Berlin", false, 0},
        {"CST", false, 0},
        {"C-8", false, 0},
        {"CST-25", false, 0},
        {"CST-8 ; rm", false, 0},
    };
    for (const Case &c : cases) {
        int64_t east = -1;
        EXPECT_EQ(devsim::posixTzOffset(c.tz, &east), c.ok) << c.tz;
        if (c.ok) {
            EXPECT_EQ(east, c.east) << c.tz;
        }
    }
}

} // namespace
