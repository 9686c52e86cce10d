#pragma once

#include <QList>
#include <QString>

/// The burning PC's MAC address: the first running interface, in the platform's order, that is
/// not loopback and has a non-zero hardware address ("AA:BB:CC:DD:EE:FF"); empty if none.
class StationMac
{
public:
    struct Interface {
        QString hardwareAddress;
        bool running = false;
        bool loopback = false;
    };

    static QString lookUp();
    static QString pick(const QList<Interface> &interfaces);
    /// The station's interfaces in the platform's order (by interface index), hardware addresses
    /// as upper-case hex pairs joined by ':' (empty for an interface without one).
    static QList<Interface> interfaces();
    /// The IPv4 addresses (host byte order) of the interfaces that are up.
    static QList<quint32> ipv4Addresses();
};
