/*
 * onvifcommands.cpp - the simulated device's ONVIF device service: the operations that change the
 * device (clock, reboot, defaults, network, firmware).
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

OnvifReply OnvifService::answerCommand(const SoapRequest &req, const std::vector<MimePart> &parts,
                                       const std::string &ip, uint16_t port)
{
    const DeviceSpec &spec = device_.spec();
    const XmlNode &in = req.operation;
    const std::string &op = in.name;
    Answer a;
    XmlWriter &w = a.w;

    if (op == "SetSystemDateAndTime") {
        const std::string type = in.textAt({"DateTimeType"});
        if (type != "Manual" && type != "NTP")
            return soapFault(true, {"ter:InvalidArgVal"}, "DateTimeType must be Manual or NTP");
        bool dst = false;
        if (!toBool(in.textAt({"DaylightSavings"}), &dst))
            return soapFault(true, {"ter:InvalidArgVal"}, "DaylightSavings must be a boolean");
        std::string tz;
        if (const XmlNode *zone = in.find({"TimeZone"})) {
            tz = zone->textAt({"TZ"});
            int64_t east;
            if (!posixTzOffset(tz, &east))
                return soapFault(true, {"ter:InvalidArgVal", "ter:InvalidTimeZone"}, "not a POSIX time zone");
        }
        int64_t utc = 0;
        const XmlNode *dt = in.find({"UTCDateTime"});
        if (type == "Manual") {
            int y, mo, d, h, mi, s;
            if (!dt || !toInt(dt->textAt({"Date", "Year"}), 1970, 2099, &y) ||
                !toInt(dt->textAt({"Date", "Month"}), 1, 12, &mo) ||
                !toInt(dt->textAt({"Date", "Day"}), 1, 31, &d) ||
                !toInt(dt->textAt({"Time", "Hour"}), 0, 23, &h) ||
                !toInt(dt->textAt({"Time", "Minute"}), 0, 59, &mi) ||
                !toInt(dt->textAt({"Time", "Second"}), 0, 60, &s))
                return soapFault(true, {"ter:InvalidArgVal", "ter:InvalidDateTime"},
                                 "not a valid UTC date and time");
            char text[32];
            std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, mo, d, h, mi, s);
            int64_t check;
            // 31 February and the like: the calendar round trip must give the same day.
            if (!parseXsDateTime(text, &check) || formatXsDateTime(check).compare(0, 10, text, 10) != 0)
                return soapFault(true, {"ter:InvalidArgVal", "ter:InvalidDateTime"}, "no such date");
            utc = check;
        }
        device_.setOnvifClock(type == "NTP", type == "Manual", utc, tz, dst);
        w.open("tds:SetSystemDateAndTimeResponse");
        w.close();
        return a.done();
    }
    if (op == "SystemReboot") {
        std::string moveTo;
        const int32_t code = device_.reboot(&moveTo);
        if (code != 0 && code != kNoAnswer)
            return soapFault(false, {"ter:Action"}, "the device refused to restart");
        w.open("tds:SystemRebootResponse");
        w.element("tds:Message", "Rebooting in " + std::to_string((spec.rebootMs + 999) / 1000) + " seconds");
        w.close();
        OnvifReply r = a.done();
        r.after = OnvifReply::After::Reboot;
        r.moveTo = moveTo;
        return r;
    }
    if (op == "SetSystemFactoryDefault") {
        const std::string kind = in.textAt({"FactoryDefault"});
        if (kind == "Hard")
            // A hard reset would drop the address too; this device lives on loopback and keeps it.
            return soapFault(false, {"ter:ActionNotSupported"}, "hard factory default is not offered");
        if (kind != "Soft")
            return soapFault(true, {"ter:InvalidArgVal"}, "FactoryDefault must be Hard or Soft");
        device_.softFactoryDefault();
        w.open("tds:SetSystemFactoryDefaultResponse");
        w.close();
        return a.done();
    }
    if (op == "SetNetworkDefaultGateway") {
        const std::string gw = in.textAt({"IPv4Address"});
        uint8_t b[4];
        if (!parseIPv4(gw, b))
            return soapFault(true, {"ter:InvalidArgVal", "ter:InvalidGatewayAddress"}, "not an IPv4 address");
        device_.setGateway(gw);
        w.open("tds:SetNetworkDefaultGatewayResponse");
        w.close();
        return a.done();
    }
    if (op == "SetNetworkInterfaces") {
        if (in.textAt({"InterfaceToken"}) != "eth0")
            return soapFault(true, {"ter:InvalidArgVal", "ter:InvalidNetworkInterface"}, "no such interface");
        const XmlNode *v4 = in.find({"NetworkInterface", "IPv4"});
        bool dhcp = false;
        if (v4 && v4->child("DHCP") && !toBool(v4->textAt({"DHCP"}), &dhcp))
            return soapFault(true, {"ter:InvalidArgVal"}, "DHCP must be a boolean");
        if (dhcp)
            return soapFault(false, {"ter:ActionNotSupported"}, "this device has a fixed address only");
        const std::string address = v4 ? v4->textAt({"Manual", "Address"}) : std::string();
        int prefix = 0;
        uint8_t b[4];
        if (!parseIPv4(address, b) || !toInt(v4->textAt({"Manual", "PrefixLength"}), 1, 32, &prefix))
            return soapFault(true, {"ter:InvalidArgVal", "ter:InvalidIPv4Address"}, "not an IPv4 address");
        if (b[0] != 127)
            return soapFault(true, {"ter:InvalidArgVal", "ter:InvalidIPv4Address"},
                             "this device lives on loopback and cannot take the address");
        const Device::NetInfo now = device_.netInfo();
        if (address != now.ip && !addressFree_(address))
            return soapFault(true, {"ter:InvalidArgVal", "ter:InvalidIPv4Address"}, "the address is in use");
        SDK_NET_BLOCK block;
        std::memset(&block, 0, sizeof block);
        std::memcpy(block.HostIP, b, 4);
        parseIPv4(maskFromPrefix(prefix), block.Submask);
        parseIPv4(now.gateway, block.Gateway);
        std::string moveTo;
        const int32_t code = device_.netSet(block, &moveTo);
        const bool pending = code == NETSDK_ERR_NEED_REBOOT;
        if (code < 0 && !pending && code != kNoAnswer)
            return soapFault(false, {"ter:Action"}, "the device refused the address");
        w.open("tds:SetNetworkInterfacesResponse");
        w.element("tds:RebootNeeded", pending ? "true" : "false");
        w.close();
        OnvifReply r = a.done();
        if (!moveTo.empty()) {
            r.after = OnvifReply::After::Move;
            r.moveTo = moveTo;
        }
        return r;
    }
    if (op == "StartFirmwareUpgrade") {
        if (!spec.httpUpgrade)
            return soapFault(false, {"ter:ActionNotSupported"},
                             "this device takes firmware by UpgradeSystemFirmware");
        const std::string token = makeToken();
        if (token.empty())
            return soapFault(false, {"ter:Action"}, "no random source");
        const std::string path = uploadPrefix() + token;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const int64_t now = device_.clockNow();
            for (auto it = uploads_.begin(); it != uploads_.end();)
                it = it->second < now ? uploads_.erase(it) : std::next(it);
            uploads_[path] = now + kUploadValidSeconds;
        }
        w.open("tds:StartFirmwareUpgradeResponse");
        w.element("tds:UploadUri", "http://" + ip + ":" + std::to_string(port) + path);
        w.element("tds:UploadDelay", "PT0S");
        w.element("tds:ExpectedDownTime", isoDuration(spec.upgradeMs + spec.rebootMs));
        w.close();
        return a.done();
    }
    if (op == "UpgradeSystemFirmware") {
        // The package travels as an MTOM attachment that Firmware's xop:Include names.
        const XmlNode *fw = in.child("Firmware");
        const XmlNode *inc = fw ? fw->child("Include", ns::kXop) : nullptr;
        const MimePart *package = nullptr;
        if (inc) {
            auto href = inc->attributes.find("href");
            const std::string cid =
                href == inc->attributes.end()
                    ? std::string()
                    : stripAngles(href->second.rfind("cid:", 0) == 0 ? href->second.substr(4) : href->second);
            for (const MimePart &p : parts)
                if (!cid.empty() && (p.contentId == cid))
                    package = &p;
        }
        if (!package)
            return soapFault(true, {"ter:InvalidArgVal"}, "no firmware attachment");
        const std::string scratch = device_.newUpgradeScratchPath();
        std::string error;
        if (!writeFileAtomic(scratch, package->body, &error))
            return soapFault(false, {"ter:Action"}, error);
        OnvifReply r = burnAndRestart(scratch);
        if (r.httpStatus != 200)
            return soapFault(false, {"ter:InvalidFirmware"}, r.body);
        w.open("tds:UpgradeSystemFirmwareResponse");
        w.element("tds:Message", "Upgrading; back in " + isoDuration(r.awayMs));
        w.close();
        OnvifReply ok = a.done();
        ok.after = r.after;
        ok.awayMs = r.awayMs;
        return ok;
    }
    return soapFault(false, {"ter:ActionNotSupported"}, op + " is not offered by this device");
}

} // namespace devsim
