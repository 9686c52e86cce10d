#include "device/searchresults.h"

#include "device/devicerecord.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace SearchResults
{

uint64_t addressKey(const uint8_t ip[4])
{
    return uint64_t(ip[0]) << 24 | uint64_t(ip[1]) << 16 | uint64_t(ip[2]) << 8 | uint64_t(ip[3]);
}

std::vector<SDK_CONFIG_NET_COMMON_V2> select(const char *buffer, int bufferSize, int length)
{
    const int usable = std::clamp(length, 0, std::max(bufferSize, 0));
    const int count = std::min(usable / RecordSize, MaxRecords);

    // One answer per address, whatever the arrival order: the MAC that sorts last, and of one MAC
    // the later answer (a device that answers twice, or natively and over ONVIF). Answers naming one
    // MAC from different addresses all stay.
    std::map<uint64_t, std::pair<std::string, SDK_CONFIG_NET_COMMON_V2>> byKey;
    for (int i = 0; i < count; ++i) {
        SDK_CONFIG_NET_COMMON_V2 rec;
        std::memcpy(&rec, buffer + std::size_t(i) * RecordSize, sizeof rec);
        std::string mac = DeviceRecord::fixedText(rec.sMac);
        if (mac.empty())
            continue;
        const auto it = byKey.find(addressKey(rec.HostIP));
        if (it == byKey.end())
            byKey.emplace(addressKey(rec.HostIP), std::make_pair(std::move(mac), rec));
        else if (mac >= it->second.first)
            it->second = std::make_pair(std::move(mac), rec);
    }

    std::vector<SDK_CONFIG_NET_COMMON_V2> out;
    out.reserve(byKey.size());
    for (const auto &entry : byKey)
        out.push_back(entry.second.second);
    return out;
}

} // namespace SearchResults
