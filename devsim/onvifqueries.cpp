/*
 * onvifqueries.cpp - the simulated device's ONVIF device service: the operations that read (Get...).
 */
#include "onvifanswer.h"

#include "device.h"
#include "fileutil.h"
#include "wsdiscovery.h"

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

OnvifReply OnvifService::answerQuery(const SoapRequest &req, const std::string &ip, uint16_t port)
{
    const DeviceSpec &spec = device_.spec();
    const XmlNode &in = req.operation;
    const std::string &op = in.name;
    Answer a;
    XmlWriter &w = a.w;

    if (op == "GetSystemDateAndTime") {
        const Device::OnvifClock c = device_.onvifClock();
        int64_t east = 0;
        const bool haveZone = posixTzOffset(c.tz, &east);
        w.open("tds:GetSystemDateAndTimeResponse");
        w.open("tds:SystemDateAndTime");
        w.element("tt:DateTimeType", c.ntp ? "NTP" : "Manual");
        w.element("tt:DaylightSavings", c.dst ? "true" : "false");
        w.open("tt:TimeZone");
        w.element("tt:TZ", c.tz);
        w.close();
        writeDateTime(w, "tt:UTCDateTime", c.utc);
        if (haveZone)
            writeDateTime(w, "tt:LocalDateTime", c.utc + east);
        w.close();
        w.close();
        return a.done();
    }
    if (op == "GetDeviceInformation") {
        w.open("tds:GetDeviceInformationResponse");
        w.element("tds:Manufacturer", spec.manufacturer);
        w.element("tds:Model", spec.modelOrHardware());
        w.element("tds:FirmwareVersion", device_.version());
        w.element("tds:SerialNumber", spec.serial);
        w.element("tds:HardwareId", spec.hardware);
        w.close();
        return a.done();
    }
    if (op == "GetHostname") {
        w.open("tds:GetHostnameResponse");
        w.open("tds:HostnameInformation");
        w.element("tt:FromDHCP", "false");
        w.element("tt:Name", device_.netInfo().hostName);
        w.close();
        w.close();
        return a.done();
    }
    if (op == "GetScopes") {
        w.open("tds:GetScopesResponse");
        // The same scopes the discovery answer announces.
        for (const std::string &s : deviceScopes(device_)) {
            w.open("tds:Scopes");
            w.element("tt:ScopeDef", "Fixed");
            w.element("tt:ScopeItem", s);
            w.close();
        }
        w.close();
        return a.done();
    }
    if (op == "GetNetworkInterfaces") {
        const Device::NetInfo n = device_.netInfo();
        w.open("tds:GetNetworkInterfacesResponse");
        w.open("tds:NetworkInterfaces");
        w.attribute("token", "eth0");
        w.element("tt:Enabled", "true");
        w.open("tt:Info");
        w.element("tt:Name", "eth0");
        w.element("tt:HwAddress", spec.mac);
        w.element("tt:MTU", "1500");
        w.close();
        w.open("tt:IPv4");
        w.element("tt:Enabled", "true");
        w.open("tt:Config");
        w.open("tt:Manual");
        w.element("tt:Address", n.ip);
        w.element("tt:PrefixLength", num(prefixFromMask(n.mask)));
        w.close();
        w.element("tt:DHCP", "false");
        w.close();
        w.close();
        w.close();
        w.close();
        return a.done();
    }
    if (op == "GetNetworkDefaultGateway") {
        w.open("tds:GetNetworkDefaultGatewayResponse");
        w.open("tds:NetworkGateway");
        w.element("tt:IPv4Address", device_.netInfo().gateway);
        w.close();
        w.close();
        return a.done();
    }
    if (op == "GetCapabilities") {
        const std::string xaddr = serviceUri(ip, port);
        w.open("tds:GetCapabilitiesResponse");
        w.open("tds:Capabilities");
        w.open("tt:Device");
        w.element("tt:XAddr", xaddr);
        w.open("tt:Network");
        w.element("tt:IPFilter", "false");
        w.element("tt:ZeroConfiguration", "false");
        w.element("tt:IPVersion6", "false");
        w.element("tt:DynDNS", "false");
        w.close();
        w.open("tt:System");
        w.element("tt:DiscoveryResolve", "false");
        w.element("tt:DiscoveryBye", "false");
        w.element("tt:RemoteDiscovery", "false");
        w.element("tt:SystemBackup", "false");
        w.element("tt:SystemLogging", "false");
        w.element("tt:FirmwareUpgrade", "true");
        w.open("tt:SupportedVersions");
        w.element("tt:Major", "2");
        w.element("tt:Minor", "60");
        w.close();
        w.close();
        w.open("tt:Security");
        for (const char *f : {"TLS1.1", "TLS1.2", "OnboardKeyGeneration", "AccessPolicyConfig", "X.509Token",
                              "SAMLToken", "KerberosToken", "RELToken"})
            w.element(std::string("tt:") + f, "false");
        w.close();
        w.close();
        w.open("tt:Media");
        w.element("tt:XAddr", mediaServiceUri(ip, port));
        w.open("tt:StreamingCapabilities");
        w.element("tt:RTPMulticast", "false");
        w.element("tt:RTP_TCP", "true");
        w.element("tt:RTP_RTSP_TCP", "true");
        w.close();
        w.close();
        w.open("tt:Extension");
        w.open("tt:DeviceIO");
        w.element("tt:XAddr", xaddr);
        w.element("tt:VideoSources", "1");
        for (const char *f : {"VideoOutputs", "AudioSources", "AudioOutputs", "RelayOutputs"})
            w.element(std::string("tt:") + f, "0");
        w.close();
        w.close();
        w.close();
        w.close();
        return a.done();
    }
    if (op == "GetServices") {
        bool withCaps = false;
        toBool(in.textAt({"IncludeCapability"}), &withCaps);
        w.open("tds:GetServicesResponse");
        w.open("tds:Service");
        w.element("tds:Namespace", ns::kDevice);
        w.element("tds:XAddr", serviceUri(ip, port));
        if (withCaps) {
            w.open("tds:Capabilities");
            writeServiceCapabilities(w, spec);
            w.close();
        }
        w.open("tds:Version");
        w.element("tt:Major", "2");
        w.element("tt:Minor", "60");
        w.close();
        w.close();
        // The device-IO service shares the device service's address, as on many cameras; clients
        // that send SystemReboot to the device-IO address find the device there.
        w.open("tds:Service");
        w.element("tds:Namespace", kDeviceIoNs);
        w.element("tds:XAddr", serviceUri(ip, port));
        w.open("tds:Version");
        w.element("tt:Major", "2");
        w.element("tt:Minor", "60");
        w.close();
        w.close();
        w.open("tds:Service");
        w.element("tds:Namespace", kMediaNs);
        w.element("tds:XAddr", mediaServiceUri(ip, port));
        w.open("tds:Version");
        w.element("tt:Major", "2");
        w.element("tt:Minor", "60");
        w.close();
        w.close();
        w.close();
        return a.done();
    }
    if (op == "GetServiceCapabilities") {
        w.open("tds:GetServiceCapabilitiesResponse");
        writeServiceCapabilities(w, spec);
        w.close();
        return a.done();
    }
    return soapFault(false, {"ter:ActionNotSupported"}, op + " is not offered by this device");
}

} // namespace devsim
