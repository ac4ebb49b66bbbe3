// The private HTTP client function interface's numbers: what a C host
// passes in, fixed for every program compiled against it.
#include "Flumen/HttpStreamClientApi.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

TEST(NamedCodes, HttpClientApiCodes)
{
    const NamedCode table[] = {
        {HTTP_CLIENT_CONFIG_SERVER_INFO, 1},         {HTTP_CLIENT_CONFIG_AUTHORIZATION, 2},
        {HTTP_CLIENT_CONFIG_PROC, 3},                {HTTP_CLIENT_CONFIG_PACKET_TYPE, 4},
        {HTTP_CLIENT_CONFIG_KEEPALIVE_INTERVAL, 5},  {HTTP_CLIENT_CONFIG_ZLV_ENCRYPT, 6},
        {HTTP_CLIENT_CONFIG_APPEND_HEADER, 7},       {HTTP_CLIENT_CONFIG_PLAY_PARAM, 8},
        {HTTP_CLIENT_CONFIG_USE_PRIVATE_METHOD, 9},  {HTTP_CLIENT_CONFIG_TRANSPORT_INFO, 10},
        {HTTP_CLIENT_CONFIG_STREAM_INFO, 11},        {HTTP_CLIENT_CONFIG_OX_ENCRYPT3, 13},
        {HTTP_CLIENT_CONFIG_OX_ENCRYPT4, 14},        {HTTP_CLIENT_CONFIG_CROSS_FILE, 15},
        {HTTP_CLIENT_CONFIG_REALTIME_RECV, 16},      {HTTP_CLIENT_CONFIG_STREAM_VERIFY, 17},
        {HTTP_CLIENT_CONFIG_MSG_ENCRYPT, 18},        {HTTP_CLIENT_CONFIG_STREAM_ADAPTOR, 19},
        {HTTP_CLIENT_HEADER_CONNECT_TYPE_P2P, 0},    {HTTP_CLIENT_SOCK_TCP, 0},
        {HTTP_CLIENT_SOCK_TLS, 1},                   {HTTP_CLIENT_SOCK_QUIC, 2},
        {HTTP_CLIENT_SOCK_UDT, 3},                   {HTTP_CLIENT_EVENT_SWITCH_STREAM, 1},
        {sizeof(HttpClientServerInfo), 72},          {sizeof(HttpClientAuthInfo), 88},
        {sizeof(HttpClientProcInfo), 80},            {sizeof(HttpClientPlayInfo), 64},
        {sizeof(HttpClientTransportInfo), 72},       {sizeof(HttpClientStreamInfo), 88},
        {sizeof(HttpClientFrameInfo), 176},          {sizeof(HttpClientSwitchStreamEvent), 56},
    };
    EXPECT_CODES(table);
}

} // namespace
