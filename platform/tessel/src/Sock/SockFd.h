#pragma once

// Descriptor helpers shared by the socket classes (private to Tessel).

struct sockaddr;

namespace Tessel::Detail {

// Moves fd to a number >= 3 (close-on-exec) and makes it non-blocking;
// returns the new fd or -1 (the old one is closed in every case of failure).
int prepareFd(int fd);
// socket(2) with the rules above.
int openSocket(int family, int type, int protocol);
void closeFd(int fd);
// Waits up to timeoutMs (<0 forever) for POLLIN (forWrite false) or POLLOUT.
// 1 ready, 0 time-out, -1 error.
int waitFd(int fd, bool forWrite, long timeoutMs);

} // namespace Tessel::Detail
