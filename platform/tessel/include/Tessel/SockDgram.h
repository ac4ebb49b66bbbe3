#pragma once

#include "Tessel/Sock.h"

#include <cstddef>
#include <cstdint>

namespace Tessel {

// UDP socket (type 2), IPv4 or IPv6. Opening on a multicast group address
// binds the group's port and joins the group; with reuse the group's port is
// shared with the group's other receivers on this machine. So is the port of
// a socket opened with `multicast` (a group's sender bound to a wildcard on
// the group's port). Any other bind (a wildcard or an address of this
// machine) is exclusive: it fails on a port another program holds, and no
// other program gets a port it holds. With reuse it may share the port with
// this process's own sockets opened with reuse (a connected socket beside a
// listener on that port). Reopening a closed object makes a new descriptor.
class CSockDgram : public CSock {
public:
    CSockDgram();
    ~CSockDgram() override;

    int Close() override;
    int Detach() override;

    int Open(const CSockAddr& local, bool reuse = false, bool multicast = false);
    int Open(const char* ip, unsigned short port, bool reuse = false, bool multicast = false);
    // Connects the socket to one peer (Send then needs no address).
    int SetRemote(const CSockAddr& remote);

    // > 0 bytes of one datagram, 0 nothing now, < 0 error.
    int Recv(void* buf, size_t len);
    int Recv(void* buf, size_t len, CSockAddrStorage& from);
    int Send(const void* buf, size_t len) override;
    int SendTo(const void* buf, size_t len, const CSockAddr& to);

    // One datagram of a batch.
    struct Datagram {
        const void* data;
        size_t size;
    };
    // Datagrams in order to the connected peer (to == nullptr) or to `to`,
    // handed to the kernel a batch at a time (sendmmsg, at most
    // batchLimit messages a call, a run of equal datagrams contiguous in
    // memory one segmented message) where it can, one send each where it cannot. How
    // many went: all of them, fewer when the socket buffer filled (the rest
    // not sent: the caller drops them, as UDP would); -1 when the first one
    // failed with an error other than a full buffer.
    static constexpr size_t batchLimit = 64;
    int SendBatch(const Datagram* datagrams, size_t count, const CSockAddr* to = nullptr);
    // Whether SendBatch uses the kernel's batch call; off, it sends one
    // datagram a call (the path taken where the kernel has none). Process-wide.
    static void SetBatchCall(bool on);
    static bool BatchCall();
    // Whether datagrams of one size lying one after the other in memory go
    // as one segmented send (the last of a run may be shorter); off where
    // the kernel refuses it (found at the first refusal). Process-wide.
    static void SetSegmentedSend(bool on);
    static bool SegmentedSend();

    int SetMulticastTTL(int ttl);
    // Outgoing multicast interface: IPv4 address in host byte order.
    int SetMulticastIf(uint32_t ifAddrHostOrder);
    int SetMulticastLoop(bool on);
    // Joins a group on an open socket (ifAddrHostOrder 0 = any interface).
    int JoinGroup(const CSockAddr& group, uint32_t ifAddrHostOrder = 0);

    int Attach(int fd, bool needClose = true) override;
};

} // namespace Tessel
