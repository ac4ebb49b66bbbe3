// Socket types, as sessions read them from their connection and hand them
// to the session reports.
#include "Tessel/Sock.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using Tessel::CSock;

TEST(NamedCodes, SocketTypes)
{
    const NamedCode table[] = {
        {CSock::SOCK_TYPE_TCP, 1},   {CSock::SOCK_TYPE_UDP, 2},       {CSock::SOCK_TYPE_SSL, 3},
        {CSock::SOCK_TYPE_UDT, 5},   {CSock::SOCK_TYPE_UNSET, 7},     {CSock::SOCK_TYPE_SSL_ASYNC, 8},
        {CSock::SOCK_TYPE_QUIC, 9},  {CSock::SOCK_TYPE_KWRT, 10},
    };
    EXPECT_CODES(table);
}

} // namespace
