// Socket types, as sessions read them from their connection and hand them
// to the session reports; the TLS handshake's steps and connect states, the
// TLS acceptor's option values, and what a probe of a shared port answers.
#include "Tessel/Sock.h"
#include "Tessel/SockStream.h"
#include "Tessel/SslAsyncAcceptor.h"
#include "Tessel/SslAsyncStream.h"
#include "WebApp/IWebApp.h"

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

TEST(NamedCodes, TlsAndPortSharingCodes)
{
    using Tessel::CSockStream;
    using Tessel::CSslAsyncAcceptor;
    using Tessel::CSslAsyncStream;
    using WebApp::IWebApp;
    const NamedCode table[] = {
        {CSock::handshakeIdle, 0},
        {CSock::handshakeWantsInput, 1},
        {CSock::handshakeWantsOutput, 2},
        {CSock::handshakeFailed, -1},
        {CSockStream::connectDone, 0},
        {CSockStream::connectPending, -1},
        {CSockStream::connectFailed, -2},
        {CSslAsyncStream::tlsConnectDone, 0},
        {CSslAsyncStream::tlsConnectPending, -2},
        {CSslAsyncStream::tlsConnectFailed, -1},
        {CSslAsyncAcceptor::certX509, 2},
        {CSslAsyncAcceptor::banSslv2, 1},
        {CSslAsyncAcceptor::banSslv3, 2},
        {CSslAsyncAcceptor::banTlsv1, 4},
        {CSslAsyncAcceptor::banTlsv1_1, 8},
        {CSslAsyncAcceptor::banTlsv1_2, 16},
        {CSslAsyncAcceptor::banTlsv1_3, 32},
        {IWebApp::probeMine, 0},
        {IWebApp::probeNotMine, -1},
        {IWebApp::probeNeedMore, -2},
    };
    EXPECT_CODES(table);
}

} // namespace
