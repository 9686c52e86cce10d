/*
 * onvifanswer.cpp - the ONVIF face's shared pieces: value parsing and formatting, the answer's parts,
 * SOAP faults, multipart bodies and POSIX time zones.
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
namespace onvifanswer
{

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string trim(const std::string &s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    const size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string headerParam(const std::string &value, const std::string &name)
{
    size_t pos = 0;
    while ((pos = value.find(';', pos)) != std::string::npos) {
        ++pos;
        const size_t eq = value.find('=', pos);
        if (eq == std::string::npos)
            return std::string();
        if (lower(trim(value.substr(pos, eq - pos))) != name)
            continue;
        size_t v = eq + 1;
        while (v < value.size() && value[v] == ' ')
            ++v;
        if (v < value.size() && value[v] == '"') {
            const size_t end = value.find('"', v + 1);
            return end == std::string::npos ? std::string() : value.substr(v + 1, end - v - 1);
        }
        const size_t end = value.find(';', v);
        return trim(value.substr(v, end == std::string::npos ? std::string::npos : end - v));
    }
    return std::string();
}

std::string stripAngles(std::string s)
{
    s = trim(s);
    if (s.size() >= 2 && s.front() == '<' && s.back() == '>')
        s = s.substr(1, s.size() - 2);
    return s;
}

bool toBool(const std::string &text, bool *out)
{
    if (text == "true" || text == "1")
        *out = true;
    else if (text == "false" || text == "0")
        *out = false;
    else
        return false;
    return true;
}

bool toInt(const std::string &text, int lo, int hi, int *out)
{
    if (text.empty() || text.size() > 9)
        return false;
    int v = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

std::string num(int64_t v)
{
    return std::to_string(v);
}

std::string maskFromPrefix(int prefix)
{
    const uint32_t m = prefix == 0 ? 0 : 0xffffffffu << (32 - prefix);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", m >> 24, (m >> 16) & 0xff, (m >> 8) & 0xff, m & 0xff);
    return buf;
}

int prefixFromMask(const std::string &mask)
{
    uint8_t b[4];
    if (!parseIPv4(mask, b))
        return 8;
    const uint32_t m = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    int n = 0;
    while (n < 32 && (m & (0x80000000u >> n)))
        ++n;
    return n;
}

void writeDateTime(XmlWriter &w, const char *element, int64_t seconds)
{
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    w.open(element);
    w.open("tt:Time");
    w.element("tt:Hour", num(tm.tm_hour));
    w.element("tt:Minute", num(tm.tm_min));
    w.element("tt:Second", num(tm.tm_sec));
    w.close();
    w.open("tt:Date");
    w.element("tt:Year", num(tm.tm_year + 1900));
    w.element("tt:Month", num(tm.tm_mon + 1));
    w.element("tt:Day", num(tm.tm_mday));
    w.close();
    w.close();
}

std::string serviceUri(const std::string &ip, uint16_t port)
{
    return "http://" + ip + ":" + std::to_string(port) + "/onvif/device_service";
}

void writeServiceCapabilities(XmlWriter &w, const DeviceSpec &spec)
{
    w.open("tds:Capabilities");
    w.open("tds:Network");
    w.attribute("IPFilter", "false");
    w.attribute("ZeroConfiguration", "false");
    w.attribute("IPVersion6", "false");
    w.attribute("DynDNS", "false");
    w.close();
    w.open("tds:Security");
    w.attribute("UsernameToken", spec.httpDigest ? "false" : "true");
    w.attribute("HttpDigest", "true");
    w.close();
    w.open("tds:System");
    w.attribute("FirmwareUpgrade", "true");
    w.attribute("HttpFirmwareUpgrade", spec.httpUpgrade ? "true" : "false");
    w.attribute("HttpSystemBackup", "false");
    w.attribute("HttpSystemLogging", "false");
    w.attribute("HttpSupportInformation", "false");
    w.close();
    w.close();
}

std::string makeToken()
{
    unsigned char raw[16];
    if (RAND_bytes(raw, sizeof raw) != 1)
        return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string isoDuration(int ms)
{
    return "PT" + std::to_string((std::max(ms, 0) + 999) / 1000) + "S";
}

} // namespace onvifanswer

using namespace onvifanswer;

bool posixTzOffset(const std::string &tz, int64_t *eastSeconds)
{
    // std offset [dst [offset] [,rule]]: the standard name is 3+ letters or <...>, the offset
    // [+-]hh[:mm[:ss]] counts hours west of Greenwich. A ':' prefix names a zone file, which a
    // camera does not have.
    if (tz.empty() || tz.size() > 128)
        return false;
    size_t i = 0;
    if (tz[0] == '<') {
        const size_t end = tz.find('>');
        if (end == std::string::npos || end < 4)
            return false;
        i = end + 1;
    } else {
        while (i < tz.size() && std::isalpha(static_cast<unsigned char>(tz[i])))
            ++i;
        if (i < 3)
            return false;
    }
    int sign = 1;
    if (i < tz.size() && (tz[i] == '+' || tz[i] == '-'))
        sign = tz[i++] == '-' ? -1 : 1;
    int parts[3] = {0, 0, 0};
    for (int p = 0; p < 3; ++p) {
        const size_t start = i;
        int v = 0;
        while (i < tz.size() && std::isdigit(static_cast<unsigned char>(tz[i])) && i - start < 2)
            v = v * 10 + (tz[i++] - '0');
        if (i == start)
            return false;
        parts[p] = v;
        if (i >= tz.size() || tz[i] != ':')
            break;
        ++i;
    }
    if (parts[0] > 24 || parts[1] > 59 || parts[2] > 59)
        return false;
    // What follows (a DST name, its offset and rules) must at least be printable and plain.
    for (size_t k = i; k < tz.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(tz[k]);
        if (!std::isalnum(c) && !std::strchr("<>+-:,./", c))
            return false;
    }
    *eastSeconds = -int64_t(sign) * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
}

bool splitMultipart(const std::string &contentType, const std::string &body, std::vector<MimePart> *parts)
{
    parts->clear();
    const std::string boundary = headerParam(contentType, "boundary");
    if (boundary.empty() || boundary.size() > 200)
        return false;
    const std::string delim = "--" + boundary;
    size_t pos = body.find(delim);
    if (pos == std::string::npos)
        return false;
    for (;;) {
        pos += delim.size();
        if (body.compare(pos, 2, "--") == 0)
            return !parts->empty();
        if (body.compare(pos, 2, "\r\n") != 0)
            return false;
        pos += 2;
        const size_t headEnd = body.find("\r\n\r\n", pos);
        if (headEnd == std::string::npos)
            return false;
        MimePart part;
        size_t line = pos;
        while (line < headEnd) {
            size_t eol = body.find("\r\n", line);
            if (eol == std::string::npos || eol > headEnd)
                eol = headEnd;
            const std::string h = body.substr(line, eol - line);
            const size_t colon = h.find(':');
            if (colon != std::string::npos) {
                const std::string name = lower(trim(h.substr(0, colon)));
                const std::string value = trim(h.substr(colon + 1));
                if (name == "content-id")
                    part.contentId = stripAngles(value);
                else if (name == "content-type")
                    part.contentType = value;
            }
            line = eol + 2;
        }
        const size_t dataStart = headEnd + 4;
        const size_t next = body.find("\r\n" + delim, dataStart);
        if (next == std::string::npos)
            return false;
        part.body = body.substr(dataStart, next - dataStart);
        parts->push_back(std::move(part));
        if (parts->size() > 16)
            return false;
        pos = next + 2;
    }
}

OnvifReply soapFault(bool sender, const std::vector<std::string> &subcodes, const std::string &reason)
{
    XmlWriter w;
    w.open("env:Envelope", soapNamespaces());
    w.open("env:Body");
    w.open("env:Fault");
    w.open("env:Code");
    w.element("env:Value", sender ? "env:Sender" : "env:Receiver");
    for (const std::string &s : subcodes) {
        w.open("env:Subcode");
        w.element("env:Value", s);
    }
    for (size_t i = 0; i < subcodes.size(); ++i)
        w.close();
    w.close();
    w.open("env:Reason");
    w.open("env:Text");
    w.attribute("xml:lang", "en");
    w.text(reason);
    w.close();
    w.close();
    OnvifReply r;
    r.body = w.finish();
    // SOAP 1.2 over HTTP: a sender's fault is 400, the receiver's own 500.
    r.httpStatus = sender ? 400 : 500;
    return r;
}

} // namespace devsim
