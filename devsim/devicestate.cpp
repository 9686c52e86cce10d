/*
 * devicestate.cpp - the simulated device's state: its identity, settings and what it keeps on disk,
 * its clock and the counts a test reads.
 */
#include "device.h"
#include "devicefields.h"

#include "cramfsreader.h"
#include "fileutil.h"
#include "packagecheck.h"
#include "producerinfo.h"

#include "netsdk/protocol.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <unistd.h>

namespace devsim
{

using namespace devicefields;

Device::Device(const DeviceSpec &spec, const std::string &stateRoot)
    : spec_(spec), dir_(stateRoot + "/" + (spec.stateName.empty() ? macDirName(spec.mac) : spec.stateName))
{
    // A real device keeps a random salt beside its key; ours is fixed by its identity, so a restarted
    // fleet announces the same salt (and a station's key cache stays warm across runs).
    netsdk::proto::Sha256 salt;
    const std::string seed = "devsim login salt\n" + spec_.mac + "\n" + spec_.serial;
    salt.update(reinterpret_cast<const uint8_t *>(seed.data()), seed.size());
    salt_ = salt.final();
    ip_ = spec_.ip;
    mask_ = spec_.mask;
    gateway_ = spec_.gateway;
    hostName_ = spec_.hostName;
    oemid_ = spec_.oemid;
    version_ = spec_.version;
    buildYear_ = spec_.buildYear;
    buildMonth_ = spec_.buildMonth;
    buildDay_ = spec_.buildDay;
    clockOffset_ = spec_.faults.clockSkewSeconds;
    resetSettingsLocked();
}

std::string Device::defaultLocationJson()
{
    Json::Value loc(Json::objectValue);
    loc["Language"] = "English";
    loc["VideoFormat"] = "PAL";
    loc["DateFormat"] = "YYMMDD";
    loc["DateSeparator"] = "-";
    loc["TimeFormat"] = "24";
    loc["DSTRule"] = "Off";
    loc["WorkDay"] = 62;
    return compact(loc);
}

void Device::resetSettingsLocked()
{
    locationJson_ = spec_.locationJson.empty() ? defaultLocationJson() : spec_.locationJson;
    showH265X_ = spec_.showH265X;
    timeZone_ = spec_.timeZone;
    posixTz_ = spec_.posixTz;
    clockDst_ = false;
}

bool Device::init(std::string *error)
{
    if (!makeDirs(dir_, error))
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    loadPersistedLocked();
    return persistLocked(error);
}

void Device::loadPersistedLocked()
{
    std::string text, error;
    if (!readWholeFile(dir_ + "/state.json", &text, &error))
        return;
    Json::Value s;
    if (!parseJson(text, &s) || !s.isObject() || s["mac"].asString() != spec_.mac)
        return;
    uint8_t b[4];
    if (s["ip"].isString() && parseIPv4(s["ip"].asString(), b) && b[0] == 127)
        ip_ = s["ip"].asString();
    if (s["pendingIp"].isString())
        pendingIp_ = s["pendingIp"].asString();
    if (s["oemid"].isString())
        oemid_ = s["oemid"].asString();
    if (s["location"].isObject())
        locationJson_ = compact(s["location"]);
    if (s["showH265X"].isBool())
        showH265X_ = s["showH265X"].asBool();
    if (s["timeZone"].isInt())
        timeZone_ = s["timeZone"].asInt();
    if (s["posixTz"].isString())
        posixTz_ = s["posixTz"].asString();
    if (s["dateTimeType"].isString())
        clockNtp_ = s["dateTimeType"].asString() == "NTP";
    const Json::Value &t = s["time"];
    if (t.isArray() && t.size() == 8) {
        timeRecord_.clear();
        for (const Json::Value &v : t)
            timeRecord_.push_back(v.asInt());
        timeCommand_ = s["timeCommand"].asUInt();
    }
    const Json::Value &c = s["counts"];
    if (c.isObject()) {
        counts_.login = c["login"].asInt();
        counts_.loginFailed = c["loginFailed"].asInt();
        counts_.reset = c["reset"].asInt();
        counts_.reboot = c["reboot"].asInt();
        counts_.ipChange = c["ipChange"].asInt();
        counts_.import = c["import"].asInt();
        counts_.upgrade = c["upgrade"].asInt();
        counts_.producerWrite = c["producerWrite"].asInt();
        counts_.timeWrite = c["timeWrite"].asInt();
        counts_.timeZoneWrite = c["timeZoneWrite"].asInt();
        counts_.locationWrite = c["locationWrite"].asInt();
        counts_.showH265XWrite = c["showH265XWrite"].asInt();
        counts_.appLinkRead = c["appLinkRead"].asInt();
        counts_.partInfoRead = c["partInfoRead"].asInt();
        counts_.onvifRequest = c["onvifRequest"].asInt();
        counts_.onvifAuthFailed = c["onvifAuthFailed"].asInt();
        counts_.command = c["command"].asInt();
        counts_.forgedFrame = c["forgedFrame"].asInt();
    }
}

bool Device::persistLocked(std::string *error)
{
    Json::Value s(Json::objectValue);
    s["mac"] = spec_.mac;
    s["serial"] = spec_.serial;
    s["hostName"] = hostName_;
    s["ip"] = ip_;
    s["mask"] = mask_;
    s["gateway"] = gateway_;
    if (!pendingIp_.empty())
        s["pendingIp"] = pendingIp_;
    s["hardware"] = spec_.hardware;
    s["version"] = version_;
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", buildYear_, buildMonth_, buildDay_);
    s["buildDate"] = date;
    s["oemid"] = oemid_;
    s["producerMac"] = producerMac_;
    Json::Value loc;
    if (parseJson(locationJson_, &loc))
        s["location"] = loc;
    s["showH265X"] = showH265X_;
    s["timeZone"] = timeZone_;
    if (spec_.speaksOnvif()) {
        s["posixTz"] = posixTz_;
        s["dateTimeType"] = clockNtp_ ? "NTP" : "Manual";
        s["daylightSavings"] = clockDst_;
        s["clockOffset"] = Json::Int64(clockOffset_);
    }
    if (!timeRecord_.empty()) {
        Json::Value t(Json::arrayValue);
        for (int32_t v : timeRecord_)
            t.append(v);
        s["time"] = t;
        s["timeCommand"] = timeCommand_;
    }
    if (!resetBytes_.empty())
        s["resetBytes"] = resetBytes_;
    Json::Value c(Json::objectValue);
    c["login"] = counts_.login;
    c["loginFailed"] = counts_.loginFailed;
    c["reset"] = counts_.reset;
    c["reboot"] = counts_.reboot;
    c["ipChange"] = counts_.ipChange;
    c["import"] = counts_.import;
    c["upgrade"] = counts_.upgrade;
    c["producerWrite"] = counts_.producerWrite;
    c["timeWrite"] = counts_.timeWrite;
    c["timeZoneWrite"] = counts_.timeZoneWrite;
    c["locationWrite"] = counts_.locationWrite;
    c["showH265XWrite"] = counts_.showH265XWrite;
    c["appLinkRead"] = counts_.appLinkRead;
    c["partInfoRead"] = counts_.partInfoRead;
    c["onvifRequest"] = counts_.onvifRequest;
    c["onvifAuthFailed"] = counts_.onvifAuthFailed;
    c["command"] = counts_.command;
    c["forgedFrame"] = counts_.forgedFrame;
    s["counts"] = c;
    if (!importedConfig_.empty()) {
        s["importedConfig"] = importedConfig_;
        s["importedConfigSize"] = Json::UInt64(importedSize_);
    }
    if (upgrade_.any) {
        Json::Value u(Json::objectValue);
        u["result"] = upgrade_.result;
        u["kind"] = upgrade_.kind;
        u["file"] = upgrade_.file;
        u["size"] = Json::UInt64(upgrade_.size);
        u["hardware"] = upgrade_.hardware;
        u["error"] = upgrade_.error;
        if (upgrade_.kind == "logo") {
            u["fsType"] = upgrade_.fsType;
            Json::Value files(Json::arrayValue);
            for (const auto &f : upgrade_.logoFiles)
                files.append(f);
            u["logoFiles"] = files;
        }
        s["lastUpgrade"] = u;
    }
    Json::StyledWriter w;
    std::string ignored;
    if (!writeFileAtomic(dir_ + "/state.json", w.write(s), error ? error : &ignored)) {
        std::fprintf(stderr, "devsim: %s\n", (error ? error : &ignored)->c_str());
        return false;
    }
    return true;
}

std::string Device::ip() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ip_;
}

bool Device::forcedResult(const std::string &key, int32_t *code) const
{
    auto it = spec_.faults.results.find(key);
    if (it == spec_.faults.results.end())
        return false;
    *code = it->second;
    return true;
}

SDK_CONFIG_NET_COMMON_V2 Device::searchRecord(uint16_t servicePort) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    SDK_CONFIG_NET_COMMON_V2 r;
    std::memset(&r, 0, sizeof r);
    putField(r.HostName, sizeof r.HostName, hostName_);
    parseIPv4(ip_, r.HostIP);
    parseIPv4(mask_, r.Submask);
    parseIPv4(gateway_, r.Gateway);
    r.NetValues[0] = 0; // HTTP port unused on loopback
    r.NetValues[1] = servicePort;
    r.NetValues[2] = 80;
    r.NetByte = 1;
    putField(r.sMac, sizeof r.sMac, spec_.mac);
    if (spec_.serialInSearch)
        putField(r.sSn, sizeof r.sSn, spec_.serial);
    r.DeviceType = spec_.deviceType;
    putField(r.sSoftWareVersion, sizeof r.sSoftWareVersion, version_);
    r.BuildYear = buildYear_;
    r.BuildMonth = buildMonth_;
    r.BuildDay = buildDay_;
    return r;
}

H264_DVR_DEVICEINFO Device::deviceInfo() const
{
    H264_DVR_DEVICEINFO info;
    std::memset(&info, 0, sizeof info);
    std::lock_guard<std::mutex> lock(mutex_);
    putField(info.sSoftWareVersion, sizeof info.sSoftWareVersion, version_);
    info.BuildYear = buildYear_;
    info.BuildMonth = buildMonth_;
    info.BuildDay = buildDay_;
    putField(info.sSerialNumber, sizeof info.sSerialNumber, spec_.serial);
    putField(info.sHardWare, sizeof info.sHardWare, spec_.hardware);
    info.DeviceType = spec_.deviceType;
    return info;
}

void Device::takeVersionLocked(const PackageCheck &check)
{
    // The package's own "Version" and "BuildDate" when it names them; otherwise a version that
    // still differs from the old one, so that a verifier can tell a burn from no burn.
    version_ = check.version.empty() ? version_ + "-" + std::to_string(counts_.upgrade) : check.version;
    int y = 0, m = 0, d = 0;
    if (!check.buildDate.empty() && std::sscanf(check.buildDate.c_str(), "%d-%d-%d", &y, &m, &d) == 3 &&
        y >= 1970 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= 31) {
        buildYear_ = y;
        buildMonth_ = m;
        buildDay_ = d;
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    buildYear_ = utc.tm_year + 1900;
    buildMonth_ = utc.tm_mon + 1;
    buildDay_ = utc.tm_mday;
}

int64_t Device::clockNow() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return int64_t(std::time(nullptr)) + clockOffset_;
}

Device::OnvifClock Device::onvifClock() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    OnvifClock c;
    c.utc = int64_t(std::time(nullptr)) + clockOffset_;
    c.tz = posixTz_;
    c.ntp = clockNtp_;
    c.dst = clockDst_;
    return c;
}

void Device::setOnvifClock(bool ntp, bool setUtc, int64_t utc, const std::string &tz, bool dst)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.timeWrite;
    clockNtp_ = ntp;
    clockDst_ = dst;
    if (!tz.empty())
        posixTz_ = tz;
    if (setUtc) {
        clockOffset_ = utc - int64_t(std::time(nullptr));
        // Kept beside the SDK's time record: the last time set, as 8 integers (UTC).
        const std::time_t t = std::time_t(utc);
        std::tm tm{};
        gmtime_r(&t, &tm);
        timeRecord_ = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday,
                       tm.tm_hour,        tm.tm_min,     tm.tm_sec,  0};
        timeCommand_ = 0;
    }
    persistLocked();
}

void Device::softFactoryDefault()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.reset;
    resetSettingsLocked();
    clockNtp_ = false;
    persistLocked();
}

void Device::setGateway(const std::string &gateway)
{
    std::lock_guard<std::mutex> lock(mutex_);
    gateway_ = gateway;
    persistLocked();
}

Device::NetInfo Device::netInfo() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return NetInfo{ip_, mask_, gateway_, hostName_};
}

std::string Device::version() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return version_;
}

void Device::noteCommand()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.command;
    persistLocked();
}

void Device::noteForgedFrame()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.forgedFrame;
    persistLocked();
}

void Device::noteOnvifRequest(bool authFailed)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.onvifRequest;
    if (authFailed)
        ++counts_.onvifAuthFailed;
    persistLocked();
}

void Device::upgradeAborted(const std::string &why, const std::string &scratchPath)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.upgrade;
    upgrade_ = Upgrade();
    upgrade_.any = true;
    upgrade_.result = -2;
    upgrade_.kind = "aborted";
    upgrade_.error = why;
    ::unlink(scratchPath.c_str());
    persistLocked();
}

} // namespace devsim
