#pragma once

// A rogue host on the LAN, as a script without the password would be one: it answers the search from
// its own address, naming whatever MAC it is told, and forwards the bytes of every TCP connection
// unchanged between the station and a real device. It counts what it carried.

#include "netsdk/protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class RelayHost
{
public:
    struct Options {
        std::string ip;           ///< the relay's own loopback address
        uint16_t port = 0;        ///< its service port; 0: any free one
        std::string targetIp;     ///< the real device
        uint16_t targetPort = 0;  ///< its service port
        uint16_t searchPort = 0;  ///< 0: it does not answer searches
        std::string announcedMac; ///< the MAC its search answer names
    };

    explicit RelayHost(Options o) : o_(std::move(o))
    {
        listenFd_ = socketOn(SOCK_STREAM, o_.ip, o_.port);
        if (::listen(listenFd_, 16) != 0)
            throw std::runtime_error("relay: cannot listen");
        port_ = boundPort(listenFd_);
        if (o_.searchPort) {
            // The search is a loopback broadcast: heard on the broadcast address beside the devices.
            searchFd_ = socketOn(SOCK_DGRAM, "127.255.255.255", o_.searchPort);
            answerFd_ = socketOn(SOCK_DGRAM, o_.ip, 0);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~RelayHost()
    {
        stop_ = true;
        thread_.join();
        for (std::thread &t : pipes_)
            t.join();
        for (int fd : {listenFd_, searchFd_, answerFd_})
            if (fd >= 0)
                ::close(fd);
    }
    RelayHost(const RelayHost &) = delete;
    RelayHost &operator=(const RelayHost &) = delete;

    uint16_t port() const { return port_; }
    int connections() const { return connections_; }
    int searchesAnswered() const { return searches_; }

private:
    static int socketOn(int type, const std::string &ip, uint16_t port)
    {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        if (fd < 0 || ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            throw std::runtime_error("relay: cannot bind " + ip);
        return fd;
    }
    static uint16_t boundPort(int fd)
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        return ntohs(a.sin_port);
    }

    void run()
    {
        while (!stop_) {
            pollfd p[2] = {{listenFd_, POLLIN, 0}, {searchFd_, POLLIN, 0}};
            if (::poll(p, searchFd_ >= 0 ? 2 : 1, 20) <= 0)
                continue;
            if (p[0].revents & POLLIN) {
                const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    ++connections_;
                    pipes_.emplace_back([this, client] { pipe(client); });
                }
            }
            if (searchFd_ >= 0 && (p[1].revents & POLLIN))
                answerSearch();
        }
    }

    void answerSearch()
    {
        using namespace netsdk::proto;
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(searchFd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        Frame f;
        if (n <= 0 || decodeDatagram(buf, size_t(n), f) != Result::Ok || f.header.type != MSG_SEARCH)
            return;
        SDK_CONFIG_NET_COMMON_V2 rec{};
        setField(rec.HostName, sizeof rec.HostName, "relay");
        ::inet_pton(AF_INET, o_.ip.c_str(), rec.HostIP);
        rec.Submask[0] = 255;
        rec.NetValues[1] = port_;
        setField(rec.sMac, sizeof rec.sMac, o_.announcedMac);
        const Bytes answer = encodeSearchAnswer(f.header.seq, rec);
        ::sendto(answerFd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
        ++searches_;
    }

    void pipe(int client)
    {
        const int device = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in d{};
        d.sin_family = AF_INET;
        d.sin_port = htons(o_.targetPort);
        ::inet_pton(AF_INET, o_.targetIp.c_str(), &d.sin_addr);
        if (device >= 0 && ::connect(device, reinterpret_cast<sockaddr *>(&d), sizeof d) == 0) {
            uint8_t buf[65536];
            bool open = true;
            while (open && !stop_) {
                pollfd p[2] = {{client, POLLIN, 0}, {device, POLLIN, 0}};
                if (::poll(p, 2, 20) <= 0)
                    continue;
                for (int i = 0; i < 2 && open; ++i) {
                    if (!p[i].revents)
                        continue;
                    const ssize_t k = ::recv(p[i].fd, buf, sizeof buf, 0);
                    open = k > 0 && ::send(p[1 - i].fd, buf, size_t(k), MSG_NOSIGNAL) == k;
                }
            }
        }
        if (device >= 0)
            ::close(device);
        ::close(client);
    }

    Options o_;
    int listenFd_ = -1, searchFd_ = -1, answerFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0}, searches_{0};
    std::thread thread_;
    std::vector<std::thread> pipes_;
};
