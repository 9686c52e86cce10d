#include "device/stationmac.h"

// The interfaces come from getifaddrs rather than the toolkit's network module: that module and the
// dozen libraries it loads (Kerberos, proxy resolution) would cost every start for two lists.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

namespace
{

/// getifaddrs' list, freed with its owner.
class IfAddrs
{
public:
    IfAddrs()
    {
        if (getifaddrs(&m_list) != 0)
            m_list = nullptr;
    }
    ~IfAddrs()
    {
        if (m_list)
            freeifaddrs(m_list);
    }
    IfAddrs(const IfAddrs &) = delete;
    IfAddrs &operator=(const IfAddrs &) = delete;
    const ifaddrs *first() const { return m_list; }

private:
    ifaddrs *m_list = nullptr;
};

} // namespace

QString StationMac::pick(const QList<Interface> &interfaces)
{
    for (const Interface &i : interfaces) {
        if (!i.running || i.loopback)
            continue;
        QString digits = i.hardwareAddress;
        digits.remove(QLatin1Char(':'));
        digits.remove(QLatin1Char('0'));
        if (!digits.isEmpty())
            return i.hardwareAddress;
    }
    return QString();
}

QString StationMac::lookUp()
{
    return pick(interfaces());
}

QList<StationMac::Interface> StationMac::interfaces()
{
    QList<Interface> list;
    const IfAddrs all;
    // One link-layer entry per interface, in index order; the addresses follow in other entries.
    for (const ifaddrs *a = all.first(); a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto *link = reinterpret_cast<const sockaddr_ll *>(a->ifa_addr);
        Interface i;
        QStringList pairs;
        for (int b = 0; b < link->sll_halen; ++b)
            pairs << QStringLiteral("%1").arg(link->sll_addr[b], 2, 16, QLatin1Char('0')).toUpper();
        i.hardwareAddress = pairs.join(QLatin1Char(':'));
        i.running = (a->ifa_flags & IFF_RUNNING) != 0;
        i.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        list.append(i);
    }
    return list;
}

QList<quint32> StationMac::ipv4Addresses()
{
    QList<quint32> addresses;
    const IfAddrs all;
    for (const ifaddrs *a = all.first(); a; a = a->ifa_next) {
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && (a->ifa_flags & IFF_UP))
            addresses.append(ntohl(reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr));
    }
    return addresses;
}
