/*
 * serversockets.cpp - the server's sockets: listeners per device, the ONVIF HTTP face, sessions,
 * start, stop and reboots.
 */
#include "server.h"

#include "serverfd.h"
#include "session.h"
#include "wsdiscovery.h"

#include "netsdk/protocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace devsim
{

namespace proto = netsdk::proto;
using Clock = std::chrono::steady_clock;

static_assert(kErrNotSupported == NETSDK_ERR_NOT_SUPPORTED, "device and SDK agree on 'not supported'");
static_assert(kErrBadParam == NETSDK_ERR_PARAM, "device and SDK agree on 'bad request'");

namespace
{

// Connections one device serves at once (a real one serves a handful; the protocol asks for 8).
constexpr size_t kMaxSessionsPerDevice = 64;

} // namespace

using namespace serverfd;

Server::Server(std::vector<std::unique_ptr<Device>> devices, const ServerOptions &options) : options_(options)
{
    for (auto &d : devices) {
        auto slot = std::make_unique<Slot>();
        slot->device = std::move(d);
        if (slot->device->spec().speaksOnvif()) {
            Device *device = slot->device.get();
            slot->onvif = std::make_unique<OnvifService>(
                *device, [this](const std::string &ip) { return addressFree(ip); });
            slot->http = std::make_unique<OnvifHttp>(
                *slot->onvif, [this, device](const OnvifReply &reply) { afterOnvif(device, reply); });
        }
        slots_.push_back(std::move(slot));
    }
}

bool Server::addressFree(const std::string &ip)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &s : slots_)
        if (s->device->ip() == ip || s->moveTo == ip)
            return false;
    return true;
}

void Server::afterOnvif(Device *device, const OnvifReply &reply)
{
    // Called on the device's HTTP thread once the answer is out; the network thread does the rest.
    switch (reply.after) {
    case OnvifReply::After::Reboot:
        scheduleReboot(device, reply.moveTo);
        break;
    case OnvifReply::After::Restart:
        scheduleReboot(device, std::string(), reply.awayMs);
        break;
    case OnvifReply::After::Move: {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Slot *s = slotOf(device);
            if (!s)
                return;
            s->moveTo = reply.moveTo;
        }
        wake();
        break;
    }
    case OnvifReply::After::None:
        break;
    }
}

bool Server::startOnvif(Slot &slot, std::string *error)
{
    if (!slot.onvif)
        return true;
    const std::string ip = slot.device->ip();
    if (slot.device->spec().faults.silent) {
        // Connections complete in the kernel's backlog and then wait for an answer that never comes.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(options_.onvifPort);
        inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        slot.silentFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(slot.silentFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (slot.silentFd < 0 || ::bind(slot.silentFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(slot.silentFd, 64) != 0) {
            *error = "cannot listen on " + ip + ":" + std::to_string(options_.onvifPort);
            closeFd(slot.silentFd);
            return false;
        }
        return true;
    }
    return slot.http->start(ip, options_.onvifPort, error);
}

void Server::stopOnvif(Slot &slot)
{
    if (slot.http)
        slot.http->stop();
    closeFd(slot.silentFd);
}

Server::~Server()
{
    stop();
}

Server::Slot *Server::slotOf(Device *device)
{
    for (auto &s : slots_)
        if (s->device.get() == device)
            return s.get();
    return nullptr;
}

bool Server::setUpgrading(Device *device, bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Slot *s = slotOf(device);
    if (!s)
        return false;
    if (on && s->upgrading)
        return false;
    s->upgrading = on;
    return true;
}

int Server::bindListener(const std::string &ip, std::string *error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(options_.servicePort);
    if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1 || !isLoopback(a)) {
        ::close(fd);
        *error = ip + " is not a loopback address";
        return -1;
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
        *error = "cannot listen on " + ip + ":" + std::to_string(options_.servicePort) + ": " +
                 std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool Server::start(std::string *error)
{
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = "pipe failed";
        return false;
    }
    udpFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    ::setsockopt(udpFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(udpFd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(options_.searchPort);
    // Probes arrive on loopback and on broadcast addresses; only loopback senders get an answer.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (udpFd_ < 0 || ::bind(udpFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        *error = "cannot bind the search port " + std::to_string(options_.searchPort) + ": " +
                 std::strerror(errno);
        return false;
    }
    bool anyOnvif = false;
    for (auto &s : slots_) {
        if (s->device->spec().speaksSdk()) {
            s->listenFd = bindListener(s->device->ip(), error);
            if (s->listenFd < 0)
                return false;
        }
        if (!startOnvif(*s, error))
            return false;
        anyOnvif = anyOnvif || s->onvif;
    }
    if (anyOnvif) {
        discoveryFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::setsockopt(discoveryFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(discoveryFd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
        sockaddr_in d{};
        d.sin_family = AF_INET;
        d.sin_port = htons(options_.discoveryPort);
        d.sin_addr.s_addr = htonl(INADDR_ANY);
        if (discoveryFd_ < 0 || ::bind(discoveryFd_, reinterpret_cast<sockaddr *>(&d), sizeof d) != 0) {
            // Another discovery service of this host holds the port: the fleet still serves, it is
            // found by address only.
            std::fprintf(
                stderr, "devsim: cannot bind the WS-Discovery port %u (%s); ONVIF devices answer no probes\n",
                unsigned(options_.discoveryPort), std::strerror(errno));
            closeFd(discoveryFd_);
        }
        // The group on the loopback interface only: probes from this host, never from a network.
        ip_mreq m{};
        inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
        inet_pton(AF_INET, "127.0.0.1", &m.imr_interface);
        multicastJoined_ =
            discoveryFd_ >= 0 && ::setsockopt(discoveryFd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
        if (discoveryFd_ >= 0 && !multicastJoined_)
            std::fprintf(stderr,
                         "devsim: WS-Discovery hears unicast probes only (no multicast on loopback)\n");
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

void Server::wake()
{
    const char c = 1;
    if (::write(wakePipe_[1], &c, 1) < 0) {
        // the pipe is full: the loop is awake already
    }
}

void Server::stop()
{
    if (stopping_.exchange(true))
        return;
    if (thread_.joinable()) {
        wake();
        thread_.join();
    }
    std::list<std::shared_ptr<Session>> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        all.swap(sessions_);
    }
    for (auto &s : all)
        s->interrupt();
    for (auto &s : all)
        s->join();
    all.clear();
    for (auto &s : slots_) {
        closeFd(s->listenFd);
        stopOnvif(*s);
    }
    closeFd(udpFd_);
    closeFd(discoveryFd_);
    closeFd(wakePipe_[0]);
    closeFd(wakePipe_[1]);
}

void Server::closeSessionsOf(Device *device)
{
    // Caller holds mutex_.
    for (auto &s : sessions_)
        if (s->device() == device)
            s->interrupt();
}

void Server::scheduleReboot(Device *device, const std::string &moveTo, int awayMs)
{
    if (awayMs < 0)
        awayMs = device->spec().rebootMs;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot *s = slotOf(device);
        if (!s)
            return;
        // The listener itself is closed by the network thread, the only one that touches it.
        s->away = true;
        s->backAt = Clock::now() + std::chrono::milliseconds(awayMs);
        s->moveOnReturn = moveTo;
        closeSessionsOf(device);
    }
    std::printf("reboot %s away for %d ms\n", device->mac().c_str(), awayMs);
    std::fflush(stdout);
    wake();
}

void Server::reapSessions(bool all)
{
    std::list<std::shared_ptr<Session>> done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (all || (*it)->finished()) {
                done.push_back(*it);
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &s : done)
        s->join();
}

void Server::acceptOn(Slot &slot)
{
    for (;;) {
        const int fd = ::accept4(slot.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::shared_ptr<Session> session;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            size_t open = 0;
            for (const auto &s : sessions_)
                open += (s->device() == slot.device.get() && !s->finished()) ? 1 : 0;
            // Down for a reboot since the poll, or out of connections: the peer sees a closed line.
            if (slot.away || open >= kMaxSessionsPerDevice) {
                ::close(fd);
                continue;
            }
            session = std::make_shared<Session>(*this, *slot.device, fd);
            sessions_.push_back(session);
        }
        session->start();
    }
}

} // namespace devsim
