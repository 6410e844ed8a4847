#pragma once

#include "platform/net/Resolve.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The process at the other end of a loopback TCP connection, as the kernel knows it: the peer
// socket's owner and inode (NETLINK_SOCK_DIAG), and every process holding that socket with the
// executable each runs (/proc). Reading other users' processes needs root.
struct SocketPeer {
    uint32_t uid = 0;
    uint64_t inode = 0;
    std::vector<int> processIds;
    std::vector<std::string> executables; // one per process id, "" when it could not be read
};

// False with errno when the connection is not an IPv4 loopback TCP connection or the kernel does
// not know its other end (it closed meanwhile). The list of processes may be empty when the peer
// process has ended.
bool loopbackPeer(int socket, SocketPeer& out);

// The application's own socket behind a TCP connection the kernel redirected (nftables redirect),
// found by the exact end-points it holds (its source and the original destination, network order,
// as the kernel's connection tracking keeps them): its owner and inode, from the kernel alone
// (NETLINK_SOCK_DIAG), whatever the owner holds. SocketHolders names its process. False with errno
// when no socket holds those end-points or the application has closed it.
bool redirectedSocket(const Ipv4Endpoint& source, const Ipv4Endpoint& original, SocketPeer& out);

// The application's own socket behind a datagram the kernel redirected to a transparent socket
// (nftables tproxy): the one that would receive a datagram sent back to sender from the original
// destination (network order); its owner and inode, as for redirectedSocket.
bool redirectedDatagramSocket(const Ipv4Endpoint& sender, const Ipv4Endpoint& originalDestination,
                              SocketPeer& out);

// Fills only uid and inode; the cheap half of loopbackPeer.
bool loopbackPeerSocket(int socket, SocketPeer& out);

// The owner (uid and inode) of the UDP socket on this machine that a datagram from sender to
// receiver came from: the one socket that would receive a datagram sent back to sender from
// receiver (endpoints in network order). False with errno when sender is not a loopback address
// or no socket holds that end any more.
bool loopbackDatagramSender(const Ipv4Endpoint& sender, const Ipv4Endpoint& receiver, SocketPeer& out);

// The owner of every UDP socket on this machine that may send from the IPv4 sender (network
// order): bound to its port and to its address or a wildcard, IPv6 sockets included. Sockets that
// share a port (SO_REUSEADDR) can all send from it, while the kernel's look-up names only one. False
// with errno when the kernel's list could not be read.
bool udpSocketOwnersAt(const Ipv4Endpoint& sender, std::vector<uint32_t>& owners);

} // namespace platform
