#pragma once

#include <cstdint>
#include <sys/socket.h>

// The unicast UDP ports this process holds with sockets that asked to
// share (private to Tessel).
//
// A unicast port is this process's alone: the first socket on a port binds
// without address reuse, so it fails on a port another program holds (and
// skips nothing silently), and while it is bound no other program's socket
// gets the port, whether that one asks for reuse or not. A later socket of
// this process that asks to share the port (a connected socket beside a
// listener on that port, the peer's datagrams then reach it) binds with
// reuse set on it and on the holders for the moment of its bind, under the
// registry's lock; reuse is off again on all of them afterwards.
namespace Tessel::Detail {

// Binds fd to addr as above and records it under the port it got. 0, or -1
// with errno of the bind.
int bindSharedUnicast(int fd, const sockaddr* addr, socklen_t length);
// Drops fd from the record (before it is closed or handed away); nothing
// for an fd that was never recorded.
void forgetSharedUnicast(int fd);

} // namespace Tessel::Detail
