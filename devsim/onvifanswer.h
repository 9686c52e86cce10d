/*
 * onvifanswer.h - what the simulated device's ONVIF files share: the answer envelope, value parsing
 * and formatting, the service address and capabilities. Internal to the ONVIF face.
 */
#pragma once

#include "device.h"
#include "onvifservice.h"

#include <cstdint>
#include <string>

namespace devsim
{
namespace onvifanswer
{

constexpr int64_t kUploadValidSeconds = 600;

const char kDeviceIoNs[] = "http://www.onvif.org/ver10/deviceIO/wsdl";
const char kMediaNs[] = "http://www.onvif.org/ver10/media/wsdl";

// The media service's address and the snapshot's (onvifmedia.cpp).
std::string mediaServiceUri(const std::string &ip, uint16_t port);
const char *mediaServicePath();
const char *snapshotPath();

// Local names of the operations anyone may call (the ONVIF access class PRE_AUTH).
const char *const kPreAuth[] = {"GetSystemDateAndTime",   "GetCapabilities", "GetServices",
                                "GetServiceCapabilities", "GetHostname",     "GetWsdlUrl",
                                "GetEndpointReference"};

std::string lower(std::string s);

std::string trim(const std::string &s);

// A parameter of a header value such as `multipart/related; boundary="x"; start="<root>"`.
std::string headerParam(const std::string &value, const std::string &name);

std::string stripAngles(std::string s);

bool toBool(const std::string &text, bool *out);

bool toInt(const std::string &text, int lo, int hi, int *out);

std::string num(int64_t v);

std::string maskFromPrefix(int prefix);

int prefixFromMask(const std::string &mask);

// Writes the answer envelope around one body element.
class Answer
{
public:
    Answer()
    {
        w.open("env:Envelope", soapNamespaces());
        w.open("env:Body");
    }
    XmlWriter w;
    OnvifReply done()
    {
        OnvifReply r;
        r.body = w.finish();
        return r;
    }
};

void writeDateTime(XmlWriter &w, const char *element, int64_t seconds);

std::string serviceUri(const std::string &ip, uint16_t port);

// The device service's capabilities, as GetServices and GetServiceCapabilities report them.
void writeServiceCapabilities(XmlWriter &w, const DeviceSpec &spec);

std::string makeToken();

std::string isoDuration(int ms);

} // namespace onvifanswer
} // namespace devsim
