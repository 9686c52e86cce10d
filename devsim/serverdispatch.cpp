/*
 * serverdispatch.cpp - the server's dispatch: search and address change over UDP, WS-Discovery probes,
 * and the loop that hands each socket's events on.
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

using namespace serverfd;

namespace
{

// keeps only a few answers per sender. The shared socket stands in if that address cannot be bound.
void sendFromDevice(int sharedFd, const std::string &deviceIp, const proto::Bytes &b, const sockaddr_in &to)
{
    sockaddr_in own{};
    own.sin_family = AF_INET;
    int fd = -1;
    if (inet_pton(AF_INET, deviceIp.c_str(), &own.sin_addr) == 1)
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&own), sizeof own) == 0) {
        ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        ::close(fd);
        return;
    }
    if (fd >= 0)
        ::close(fd);
    ::sendto(sharedFd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

} // namespace

void Server::handleUdp()
{
    uint8_t buf[2048];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(udpFd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0)
            return;
        if (!isLoopback(from))
            continue;
        proto::Frame f;
        if (proto::decodeDatagram(buf, size_t(n), f) != proto::Result::Ok)
            continue;
        auto reply = [&](const proto::Bytes &b) {
            ::sendto(udpFd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
        };
        if (f.header.type == proto::MSG_SEARCH) {
            int answered = 0;
            for (auto &s : slots_) {
                bool away;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    away = s->away;
                }
                if (away || s->device->spec().faults.searchSilent || !s->device->spec().speaksSdk())
                    continue;
                sendFromDevice(
                    udpFd_, s->device->ip(),
                    proto::encodeSearchAnswer(f.header.seq, s->device->searchRecord(options_.servicePort)),
                    from);
                // Real devices answer at slightly different moments; a large fleet answering in
                // one instant would overrun a searcher's receive buffer.
                if (++answered % 32 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            continue;
        }
        if (f.header.type != proto::MSG_NET_SET)
            continue;
        proto::NetSet m;
        if (proto::decodeNetSet(f, m) != proto::Result::Ok)
            continue;
        const std::string mac = proto::fieldText(m.block.sMac, sizeof m.block.sMac);
        for (auto &s : slots_) {
            if (!proto::macEqual(mac, s->device->mac()) || !s->device->spec().speaksSdk())
                continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (s->away)
                    break;
            }
            std::string moveTo;
            if (m.command != NETSDK_CFG_NET_COMMON) {
                reply(proto::encodeNetSetAnswer(f.header.seq, kErrNotSupported, s->device->mac()));
                break;
            }
            int32_t status = s->device->netSet(m.block, &moveTo);
            int newFd = -1;
            if (!moveTo.empty()) {
                std::string error;
                newFd = bindListener(moveTo, &error);
                if (newFd < 0) {
                    std::fprintf(stderr, "devsim %s: %s\n", mac.c_str(), error.c_str());
                    status = kErrBadParam;
                }
            }
            if (status != kNoAnswer)
                reply(proto::encodeNetSetAnswer(f.header.seq, status, s->device->mac()));
            if (newFd >= 0) {
                closeFd(s->listenFd);
                s->listenFd = newFd;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    closeSessionsOf(s->device.get());
                }
                s->device->addressChanged(moveTo);
                if (s->onvif) {
                    stopOnvif(*s);
                    std::string error;
                    if (!startOnvif(*s, &error))
                        std::fprintf(stderr, "devsim %s: %s\n", mac.c_str(), error.c_str());
                }
                std::printf("moved %s to %s:%u\n", s->device->mac().c_str(), moveTo.c_str(),
                            unsigned(options_.servicePort));
                std::fflush(stdout);
            }
            break;
        }
    }
}

void Server::handleDiscovery()
{
    static thread_local std::vector<char> buf(65536);
    for (;;) {
        sockaddr_in from{};
        iovec iov{buf.data(), buf.size()};
        char control[256];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(discoveryFd_, &msg, 0);
        if (n < 0)
            return;
        if (!isLoopback(from))
            continue;
        in_addr to{};
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                to = reinterpret_cast<in_pktinfo *>(CMSG_DATA(c))->ipi_addr;
        Probe probe;
        std::string error;
        if (!parseProbe(buf.data(), size_t(n), &probe, &error))
            continue;
        // A probe to the group (or a broadcast) asks every device; one sent to a device's own
        // address asks that device only.
        const uint32_t dest = ntohl(to.s_addr);
        const bool everyone = (dest >> 28) == 14 || (dest & 0xff) == 0xff || dest == 0;
        char destText[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &to, destText, sizeof destText);
        int answered = 0;
        for (auto &s : slots_) {
            if (!s->onvif)
                continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (s->away)
                    continue;
            }
            const Device &d = *s->device;
            const std::string ip = d.ip();
            if (d.spec().faults.searchSilent || (!everyone && ip != destText) ||
                (everyone && d.spec().faults.multicastSilent) || !probeMatches(probe, deviceScopes(d)))
                continue;
            const std::string xaddr =
                "http://" + ip + ":" + std::to_string(options_.onvifPort) + "/onvif/device_service";
            const std::string text = probeMatchesMessage(probe, d, xaddr);
            sendFromDevice(discoveryFd_, ip, proto::Bytes(text.begin(), text.end()), from);
            if (++answered % 32 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void Server::run()
{
    std::vector<pollfd> fds;
    std::vector<Slot *> owners;
    while (!stopping_) {
        fds.clear();
        owners.clear();
        fds.push_back({wakePipe_[0], POLLIN, 0});
        fds.push_back({udpFd_, POLLIN, 0});
        fds.push_back({discoveryFd_, POLLIN, 0});
        int timeout = 500;
        const auto now = Clock::now();
        std::vector<Slot *> goingAway;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto &s : slots_) {
                if (s->away) {
                    closeFd(s->listenFd);
                    if ((s->http && s->http->running()) || s->silentFd >= 0)
                        goingAway.push_back(s.get());
                    const auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(s->backAt - now).count();
                    timeout = int(std::max<int64_t>(0, std::min<int64_t>(timeout, left)));
                    continue;
                }
                if (s->listenFd >= 0) {
                    fds.push_back({s->listenFd, POLLIN, 0});
                    owners.push_back(s.get());
                }
            }
        }
        // Outside the lock: stopping a daemon waits for its thread, which may be waiting for the
        // lock to report another answer.
        for (Slot *s : goingAway)
            stopOnvif(*s);
        const int rc = ::poll(fds.data(), fds.size(), timeout);
        if (rc < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
            }
        }
        if (stopping_)
            break;
        if (fds[1].revents & POLLIN)
            handleUdp();
        if (fds[2].revents & POLLIN)
            handleDiscovery();
        for (size_t i = 3; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN)
                acceptOn(*owners[i - 3]);
        // ONVIF address changes, once their answer is out.
        for (auto &s : slots_) {
            std::string to;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (s->moveTo.empty() || s->away)
                    continue;
                to = s->moveTo;
            }
            std::string error;
            int newFd = -1;
            if (s->device->spec().speaksSdk() && (newFd = bindListener(to, &error)) < 0) {
                std::fprintf(stderr, "devsim %s: %s\n", s->device->mac().c_str(), error.c_str());
            } else {
                closeFd(s->listenFd);
                s->listenFd = newFd;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    closeSessionsOf(s->device.get());
                }
                stopOnvif(*s);
                s->device->addressChanged(to);
                if (!startOnvif(*s, &error))
                    std::fprintf(stderr, "devsim %s: %s\n", s->device->mac().c_str(), error.c_str());
                std::printf("moved %s to %s:%u\n", s->device->mac().c_str(), to.c_str(),
                            unsigned(s->onvif ? options_.onvifPort : options_.servicePort));
                std::fflush(stdout);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            s->moveTo.clear();
        }
        // Devices coming back from a reboot.
        for (auto &s : slots_) {
            std::string ip;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!s->away || Clock::now() < s->backAt)
                    continue;
                ip = s->moveOnReturn.empty() ? s->device->ip() : s->moveOnReturn;
            }
            std::string error;
            const int fd = s->device->spec().speaksSdk() ? bindListener(ip, &error) : -2;
            std::lock_guard<std::mutex> lock(mutex_);
            if (fd == -1) {
                s->backAt = Clock::now() + std::chrono::seconds(1);
                std::fprintf(stderr, "devsim %s: back from reboot failed: %s\n", s->device->mac().c_str(),
                             error.c_str());
                continue;
            }
            s->listenFd = fd < 0 ? -1 : fd;
            s->away = false;
            if (!s->moveOnReturn.empty())
                s->device->addressChanged(ip);
            s->moveOnReturn.clear();
            if (s->onvif && !startOnvif(*s, &error))
                std::fprintf(stderr, "devsim %s: ONVIF back from reboot failed: %s\n",
                             s->device->mac().c_str(), error.c_str());
            std::printf("back %s %s:%u\n", s->device->mac().c_str(), ip.c_str(),
                        unsigned(s->device->spec().speaksSdk() ? options_.servicePort : options_.onvifPort));
            std::fflush(stdout);
        }
        reapSessions(false);
    }
}

} // namespace devsim
