/*
 * serverfd.h - socket helpers the server's files share. Internal to the server.
 */
#pragma once

#include <netinet/in.h>
#include <unistd.h>

namespace devsim
{
namespace serverfd
{

inline void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

inline bool isLoopback(const sockaddr_in &a)
{
    return (ntohl(a.sin_addr.s_addr) >> 24) == 127;
}

// Sends one datagram from the device's own address, as a real device's answer comes: the searcher

} // namespace serverfd
} // namespace devsim
