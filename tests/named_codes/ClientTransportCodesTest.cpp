// The RTSP client engine's transports, its redirect verdicts, the cascade
// media modes, the UDT and tunnel connect statuses, the key adapter's
// refusal and the keep-alive timer's closed message.
#include "Corsa/SockConvert.h"
#include "Flumen/RtspClientSession.h"
#include "MediaAdapter/MikeyAdapter.h"
#include "Rtsp/Client/RtspClientDefs.h"
#include "Rtsp/Client/RtspClientSessionImpl.h"
#include "Rtsp/Client/RtspOverHttpClientSession.h"
#include "Rtsp/SessionAliveTimer.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

// The status sets here do not agree on what a sign means, so a result must be compared with the
// names of its own set and not tested as negative or zero.
TEST(NamedCodes, ClientTransportCodes)
{
    // For example, 0 is connected in OxtsConnectStatus but still connecting in the HTTP tunnel,
    // and -1 is connecting in the first but failed in the second. Likewise rtspTransUnset is 5, so
    // a transport field left at zero reads as UDP and not as unset.
    const NamedCode table[] = {
        {rtspTransUdp, 0},
        {rtspTransTcp, 1},
        {rtspTransMulticast, 2},
        {rtspTransUdpAlias, 3},
        {rtspTransHttpTunnel, 4},
        {rtspTransUnset, 5},
        {CRtspClientSessionImpl::redirectResetFailed, -1},
        {CRtspClientSessionImpl::redirectHandled, 0},
        {CRtspClientSessionImpl::redirectNotNeeded, 1},
        {GBMediaMode::none, 0},
        {GBMediaMode::clientLink, 1},
        {GBMediaMode::addressGiven, 2},
        {GBTcpMode::active, 0},
        {GBTcpMode::passive, 1},
        {Corsa::OxtsConnectStatus::connected, 0},
        {Corsa::OxtsConnectStatus::connecting, -1},
        {Corsa::OxtsConnectStatus::failed, -2},
        {CRtspOverHttpClientSession::tunnelConnectFailed, -1},
        {CRtspOverHttpClientSession::tunnelConnecting, 0},
        {CRtspOverHttpClientSession::tunnelConnected, 1},
        {CMikeyAdapter::parameterKeyRefused, -2},
        {CSessionAliveTimer::closedMessage, 1},
    };
    EXPECT_CODES(table);
}

} // namespace
