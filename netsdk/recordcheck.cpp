/*
 * recordcheck.cpp - text fields, MAC texts and the checks of the fixed records devices send.
 */
#include "wirebytes.h"

#include <cctype>

namespace netsdk
{
namespace proto
{

bool fieldTerminated(const char *field, size_t width)
{
    return std::memchr(field, 0, width) != nullptr;
}

std::string fieldText(const char *field, size_t width)
{
    const void *nul = std::memchr(field, 0, width);
    size_t n = nul ? size_t(static_cast<const char *>(nul) - field) : width;
    return std::string(field, n);
}

void setField(char *field, size_t width, const std::string &text)
{
    size_t n = std::min(text.size(), width - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, width - n);
}

bool isMacText(const std::string &mac)
{
    if (mac.size() != 17)
        return false;
    for (size_t i = 0; i < 17; ++i) {
        if (i % 3 == 2) {
            if (mac[i] != ':')
                return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(mac[i]))) {
            return false;
        }
    }
    return true;
}

bool macEqual(const std::string &a, const std::string &b)
{
    if (!isMacText(a) || !isMacText(b))
        return false;
    for (size_t i = 0; i < 17; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

Result checkSearchRecord(const SDK_CONFIG_NET_COMMON_V2 &rec)
{
    /* The cloud identifier may fill its 32 bytes with no terminator: devices send it that way, and
     * every reader bounds it by the field's width. */
    if (!fieldTerminated(rec.HostName, sizeof rec.HostName) || !fieldTerminated(rec.sMac, sizeof rec.sMac) ||
        !fieldTerminated(rec.sSoftWareVersion, sizeof rec.sSoftWareVersion))
        return Result::BadPayload;
    std::string mac = fieldText(rec.sMac, sizeof rec.sMac);
    if (!mac.empty() && !isMacText(mac))
        return Result::BadPayload;
    int32_t port = rec.NetValues[1];
    if (port < 1 || port > 65535)
        return Result::BadPayload;
    return Result::Ok;
}

Result checkDeviceInfo(const H264_DVR_DEVICEINFO &info)
{
    if (!fieldTerminated(info.sSoftWareVersion, sizeof info.sSoftWareVersion) ||
        !fieldTerminated(info.sSerialNumber, sizeof info.sSerialNumber) ||
        !fieldTerminated(info.sHardWare, sizeof info.sHardWare))
        return Result::BadPayload;
    return Result::Ok;
}

bool isConfigName(const std::string &name)
{
    if (name.empty() || name.size() >= kNameField)
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

} // namespace proto
} // namespace netsdk
