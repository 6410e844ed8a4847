#pragma once

#include "platform/net/Resolve.h"

#include <cstdint>
#include <functional>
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

// The application behind a TCP connection the kernel redirected to this accepted socket (nftables
// redirect): its own socket, found by the exact tuple it holds (its source and the original
// destination, from the kernel's connection tracking where it can be asked), and every process holding that
// socket. False with errno when the kernel knows no original destination for it or the application's socket
// is gone. Reading other users' processes needs root. Looking through every process costs a read of each
// descriptor on the machine: the process likelyHolderOf names for the socket's owner (say, the one behind
// that user's last connection) is looked at first, and when it holds the socket it is the one process named.
bool redirectedPeer(int accepted, SocketPeer& out,
                    const std::function<int(uint32_t uid)>& likelyHolderOf = {});

// The application behind a datagram the kernel redirected to a transparent socket (nftables
// tproxy): its own socket, the one that would receive a datagram sent back to sender from the
// original destination (endpoints in network order), and every process holding it, the likely
// holder looked at first as for redirectedPeer. False with errno when no socket holds that end any
// more. Reading other users' processes needs root.
bool redirectedDatagramSender(const Ipv4Endpoint& sender, const Ipv4Endpoint& originalDestination,
                              SocketPeer& out, const std::function<int(uint32_t uid)>& likelyHolderOf = {});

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
