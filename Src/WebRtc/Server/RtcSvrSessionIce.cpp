// The full-ICE side of the RTC session: its ICE agent, the agent's messages
// (the winning socket, the local candidates) and the close request.
#include "WebRtc/Server/RtcSvrSession.h"

#include "FlumenLog.h"
#include "Tessel/SockDgram.h"
#include "Vimen/Vimen.h"
#include "WebRtc/Protocol/Ice/RtcIce.h"
#include "WebRtc/Server/RtcSvr.h"

#include <memory>

namespace Ostrel::Flumen {

// Sets up the session's ICE agent and takes the messages it sends back through the reactor. init
// calls init_ice in full ICE mode, before the session is added to the manager. handle_message
// later turns the long parameter back into a heap object, which its handler owns and frees. A
// selected peer goes through init_udp_sock to become the session's connection, candidates go to
// the owner through report, and a failed selection asks for the close.
bool CRtcSvrSession::init_ice()
{
    Vimen::initVimenComponents();
    m_ice = CRtcIce::create(GetID());
    if (!m_ice) {
        FLUMEN_LOG(logError, "[%p], ice resources create failed.\n", static_cast<void*>(this));
        return false;
    }
    RtcIceConfig config;
    CRtcSvr::instance().getConfig(RtcSvrConfigId::stunServerPort, &config.stunServerPort);
    CRtcSvr::instance().getConfig(RtcSvrConfigId::stunServerAddr, &config.stunServerAddr);
    // The session's own address counts only with both parts set: a port with an empty address
    // falls back to the configured pair.
    if (m_localPort >= 1 && !m_localIp.empty()) {
        config.listenPort = m_localPort;
        config.listenAddr = m_localIp;
    } else {
        std::vector<std::string> addrs;
        CRtcSvr::instance().getConfig(RtcSvrConfigId::iceListenAddrs, &addrs);
        CRtcSvr::instance().getConfig(RtcSvrConfigId::iceListenPort, &config.listenPort);
        // Without an address the agent has nowhere to bind: init refuses it.
        if (!addrs.empty()) config.listenAddr = addrs.front();
    }
    if (!m_ice->init(config)) {
        FLUMEN_LOG(logError, "[%p], vimen init failed.\n", static_cast<void*>(this));
        return false;
    }
    return true;
}

int CRtcSvrSession::handle_message(long, unsigned int msg, long param)
{
    switch (msg) {
    case RtcIceMessage::selected: return on_ice_selected(param);
    case RtcIceMessage::candidates: on_ice_candidates(param); return 0;
    case RtcSessionMessage::closeRequest: report(RtcSessionEvent::closeRequest, nullptr); return -1;
    default: return 0;
    }
}

int CRtcSvrSession::on_ice_selected(long param)
{
    // The message carries ownership, so the peer record is freed on each way out.
    std::unique_ptr<RtcIceSelectedPeer> peer(reinterpret_cast<RtcIceSelectedPeer*>(param));
    if (!peer) {
        FLUMEN_LOG(logError, "[%p], ice callback param is null \n", static_cast<void*>(this));
        report(RtcSessionEvent::closeRequest, nullptr);
        return -1;
    }
    // The socket is ours from here on, whatever happens next.
    std::shared_ptr<Tessel::CSockDgram> sock(static_cast<Tessel::CSockDgram*>(peer->socket));
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], create sock fail \n", static_cast<void*>(this));
        report(RtcSessionEvent::closeRequest, nullptr);
        return -1;
    }
    Tessel::CSockAddrStorage remote(peer->address.c_str(), static_cast<unsigned short>(peer->port));
    // A selection that arrives after destroy is refused here; the local shared pointer then lets
    // go of the socket.
    if (m_destroying || !remote.IsValid() || init_udp_sock(sock, remote) < 0) {
        FLUMEN_LOG(logError, "[%p], init udp sock failed\n", static_cast<void*>(this));
        report(RtcSessionEvent::closeRequest, nullptr);
        return -1;
    }
    // Counts as a sign of life, so the next session timer check does not close a connection just
    // made.
    m_dataReceived = true;
    return 0;
}

void CRtcSvrSession::on_ice_candidates(long param)
{
    std::unique_ptr<RtcIceCandidates> lines(reinterpret_cast<RtcIceCandidates*>(param));
    // Lives on the stack, so the owner may use the data only during the call. A null parameter is
    // reported as an empty set.
    RtcIceCandidates copy;
    if (lines)
        copy = *lines;
    else
        FLUMEN_LOG(logWarn, "[%p], candidate callback param is null \n", static_cast<void*>(this));
    report(RtcSessionEvent::iceCandidates, &copy);
}

} // namespace Ostrel::Flumen
